#pragma once
// What the slot pane shows for each slot, from the directory driver's slots.
#include <functional>

#include "filesys/mdv_display.h"
#include "filesys/native_drivers.h"

namespace tarvel {

class CDriveSlotContents final : public ISlotContents {
 public:
  explicit CDriveSlotContents(CNativeDrivers& drivers) : drivers_(drivers) {}
  // Slot 0-7: whether a drive is mounted, its label, the host floppy letter.
  SlotContent Slot(int slot) const override;
  // The slot (0-7) of the microdrive selected through the ZX8302, as the machine tells it; -1
  // without a machine.
  int SelectedMicrodrive() const override { return selected_ ? selected_() : -1; }
  void SetSelectedMicrodriveQuery(std::function<int()> selected) { selected_ = std::move(selected); }

 private:
  CNativeDrivers& drivers_;
  std::function<int()> selected_;
};

}  // namespace tarvel
