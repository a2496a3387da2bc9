#pragma once
// The configuration's requests carried out on a machine: "SLOT" lines mount media in the drive
// slots, the slots describe themselves for saving, and a QLPAK package hands over the ROMs it
// carries and takes its folder. The window and the headless runner share it; what a package
// may reach beyond itself is theirs to decide (ConfirmPackageAccess).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "machine/ql_front_end.h"

namespace tarvel {

class CMachineConfigHost : public IConfigHost {
 public:
  explicit CMachineConfigHost(IQlFrontEnd& ql) : ql_(ql) {}

  void ApplySlot(int slot, const std::string& value, const std::string& archive_path) override;
  std::optional<std::string> DescribeSlot(int slot) override { return ql_.DescribeSlot(slot); }
  bool TakePackageMember(int slot, const std::string& member, std::vector<uint8_t>& data) override;
  void FinishPackageSlot(int slot, const std::string& directory, const std::string& name,
                         const std::string& medium_name) override;

 protected:
  IQlFrontEnd& ql_;
};

// Opens a QLPAK package: it goes into slot 1 and its own settings, when it carries any, are
// read with the package as their archive. 0, or why the package could not be mounted (the
// settings then stay as they were).
int32_t LoadPackage(CConfig& config, IQlFrontEnd& ql, const std::string& path);

}  // namespace tarvel
