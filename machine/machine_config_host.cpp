/*
 * Carries the configuration's slot and package requests over to the QL front end. The
 * configuration counts slots from 1; package members and package slots are passed to the front end
 * counted from 0, while slot lines keep the configuration's number.
 */
#include "machine/machine_config_host.h"

#include "support/log.h"
#include "support/ascii.h"

namespace tarvel {

void CMachineConfigHost::ApplySlot(int slot, const std::string& value, const std::string& archive_path) {
  // "PAK:" alone names the package that carried the settings.
  if (AsciiUpper(value) == "PAK:" && !archive_path.empty()) {
    ql_.ApplySlotLine(slot, value + archive_path);
  } else {
    ql_.ApplySlotLine(slot, value);
  }
}

bool CMachineConfigHost::TakePackageMember(int slot, const std::string& member, std::vector<uint8_t>& data) {
  return ql_.TakePackageMember(slot - 1, member, data);
}

void CMachineConfigHost::FinishPackageSlot(int slot, const std::string& directory, const std::string& name,
                                           const std::string& medium_name) {
  ql_.FinishPackageSlot(slot - 1, directory, name, medium_name);
}

int32_t LoadPackage(CConfig& config, IQlFrontEnd& ql, const std::string& path) {
  std::string settings;
  // Front-end slot 0 is configuration slot 1; on an error the return comes before any settings are
  // read, so the configuration is left untouched.
  if (const int32_t error = ql.OpenPackage(0, path, settings); error != 0) return error;
  if (!settings.empty()) config.LoadPackageSettings(settings, path);
  return 0;
}

}  // namespace tarvel
