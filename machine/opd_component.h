#pragma once
// The One Per Desk's permanent RAM: 2 KB of battery-backed memory at 0xC4000 in the OPD's own
// map, which the emulator places at QL address 0x44000. The machine keeps it between sessions
// in the file "OpdCmos.bin" in the program's data folder (the folder of the log file).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "machine/component.h"

namespace tarvel {

inline constexpr uint32_t kOpdPermanentRamAddress = 0x44000;
inline constexpr uint32_t kOpdPermanentRamSize = 2048;
inline constexpr const char* kOpdPermanentRamFileName = "OpdCmos.bin";

// Reads up to kOpdPermanentRamSize bytes of the file into `ram`; a missing, short or unreadable
// file leaves the rest unchanged. Only regular files are read.
void LoadOpdPermanentRam(std::span<uint8_t> ram, const std::filesystem::path& file);
// Writes the bytes to the file (through a temporary file and a rename, so an interrupted write
// never leaves a half-written file). Errors are ignored: the QL carries on without them.
void SaveOpdPermanentRam(std::span<const uint8_t> ram, const std::filesystem::path& file);

class COpdComponent : public IComponent {
 public:
  // What the component needs from the machine around it.
  struct Hooks {
    std::function<bool()> isOpd;                      // "Machine=OPD"
    std::function<std::span<uint8_t>()> memory;      // the QL memory image (empty: no session)
    std::function<void()> switchToQlSpeed;           // the OPD only runs at "QL" speed
    std::function<void()> clearOpdCounters;          // OPD keyboard and tape counters
  };

  explicit COpdComponent(Hooks hooks);

  void Attach(CComponentList& list) override { (void)list; }
  int32_t Start() override;
  int32_t Stop() override;

  // "Erase permanent RAM on next boot": the next Start deletes the file and clears the RAM.
  void RequestErase() { eraseRequested_ = true; }
  bool EraseRequested() const { return eraseRequested_; }

  // The folder of the file; empty (the default) means the log's folder.
  void SetDataFolder(const std::filesystem::path& folder) { dataFolder_ = folder; }
  std::filesystem::path FilePath() const;

 private:
  std::span<uint8_t> PermanentRam() const;

  Hooks hooks_;
  bool eraseRequested_ = false;
  bool started_ = false;
  std::filesystem::path dataFolder_;
};

}  // namespace tarvel
