#pragma once
// What the slot pane shows for each slot, from the directory driver's slots.
#include "filesys/mdv_display.h"
#include "filesys/native_drivers.h"

namespace tarvel {

class CDriveSlotContents final : public ISlotContents {
 public:
  explicit CDriveSlotContents(CNativeDrivers& drivers) : drivers_(drivers) {}
  // Slot 0-7: whether a drive is mounted, its label, the host floppy letter.
  SlotContent Slot(int slot) const override;
  // The ROM's own microdrive driver is not followed here: no microdrive is shown selected.
  int SelectedMicrodrive() const override { return -1; }

 private:
  CNativeDrivers& drivers_;
};

}  // namespace tarvel
