/*
 * Test helpers that pass a CConfig through in-memory text and stand in for the drive layer.
 * WriteToString and ReadFromString wrap a CStringWriter and a CStringReader around WriteConfig and
 * ReadConfig, so tests can feed lines and compare written text without touching files.
 * FakeConfigHost implements IConfigHost by adding each call to a counter or a list of
 * "slot:value|…" strings. It answers slot descriptions, package confirmations and package members
 * from maps and a flag that a test fills in before the call.
 */
#pragma once
// Helpers for the configuration tests: reading text into a record with the message boxes
// recorded, and a drive-layer double.
#include <map>
#include <string>
#include <vector>

#include "common/recording_message_host.h"
#include "config/config.h"

namespace tarvel::test {

inline std::string WriteToString(CConfig& config) {
  CStringWriter writer;
  config.WriteConfig(writer);
  return writer.Text();
}

// silent and archive_path go to ReadConfig unchanged; by default boxes are raised and no archive
// path is given.
inline void ReadFromString(CConfig& config, const std::string& text, bool silent = false,
                           const char* archive_path = nullptr) {
  CStringReader reader(text);
  config.ReadConfig(reader, archive_path, silent);
}

// Records what the configuration asks of the drive layer and answers package requests.
class FakeConfigHost : public IConfigHost {
 public:
  void StopEmulation() override { ++stops; }
  void ApplySlot(int slot, const std::string& value, const std::string& archive_path) override {
    applied.push_back(std::to_string(slot) + ":" + value + "|" + archive_path);
  }
  std::optional<std::string> DescribeSlot(int slot) override {
    const auto found = descriptions.find(slot);
    // A slot missing from descriptions gets an empty string, not an empty optional.
    if (found == descriptions.end()) return std::string();
    return found->second;
  }
  bool ConfirmPackageAccess(const std::string& request) override {
    confirmations.push_back(request);
    return allow_package_access;
  }
  bool TakePackageMember(int slot, const std::string& member, std::vector<uint8_t>& data) override {
    taken.push_back(std::to_string(slot) + ":" + member);
    const auto found = members.find(member);
    // The request is recorded in taken before the look-up, so misses are recorded too; a miss
    // leaves data untouched.
    if (found == members.end()) return false;
    data = found->second;
    return true;
  }
  void FinishPackageSlot(int slot, const std::string& directory, const std::string& name,
                         const std::string& medium_name) override {
    finished.push_back(std::to_string(slot) + ":" + directory + "|" + name + "|" + medium_name);
  }
  void SpeedChanged(uint32_t speed) override { speeds.push_back(speed); }
  void ConfigLoaded() override { ++loads; }

  int stops = 0;
  std::vector<std::string> applied;
  std::map<int, std::string> descriptions;
  std::vector<std::string> confirmations;
  bool allow_package_access = false;
  std::map<std::string, std::vector<uint8_t>> members;
  std::vector<std::string> taken;
  std::vector<std::string> finished;
  std::vector<uint32_t> speeds;
  int loads = 0;
};

}  // namespace tarvel::test
