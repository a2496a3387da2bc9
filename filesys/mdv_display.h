#pragma once
// The slot pane as the drives see it. Below the QL display the window shows the eight drive
// slots with the medium each one holds and an activity light per slot that glows while the
// slot's microdrive motor runs. The drive layer and the microdrive emulation tell the pane
// about mounts, unmounts and activity through INativeMdvDisplay; the pane asks the drive layer
// what each slot holds through ISlotContents. Both are plain interfaces so that the drive code
// stays free of the window toolkit and runs headless.
#include <string>

#include "config/config.h"  // kSlotCount

namespace tarvel {

// What one slot shows.
struct SlotContent {
  bool hasDrive = false;
  std::string mediumName;  // the drive's medium name (up to 255 characters); empty without drive
  char floppyLetter = 0;   // 'A' or 'B' when the slot is bound to a host floppy drive, else 0
};

class ISlotContents {
 public:
  virtual ~ISlotContents() = default;
  // Slot 0-7.
  virtual SlotContent Slot(int slot) const = 0;
  // The slot of the microdrive the ROM's driver has selected now (its motor runs), or -1.
  virtual int SelectedMicrodrive() const = 0;
};

// Every slot empty, no microdrive selected: what the pane shows before the drives exist.
class CEmptySlots final : public ISlotContents {
 public:
  SlotContent Slot(int slot) const override {
    (void)slot;
    return {};
  }
  int SelectedMicrodrive() const override { return -1; }
};

class INativeMdvDisplay {
 public:
  virtual ~INativeMdvDisplay() = default;
  // A slot's contents changed (mount, unmount, floppy binding): redraw every slot.
  virtual void RedrawAll() = 0;
  // Advance the activity lights: with tick set (the microdrive motor state was looked at) the
  // selected microdrive's light brightens and the others fade; the changed lights are redrawn.
  virtual void RedrawLights(bool tick) = 0;
  // A drive was used (an open or I/O call), or a microdrive motor started: the slot's (0-7)
  // light goes to full brightness at once. At "QL" speed the microdrive emulation leaves this
  // to the ticks, so the light follows the motor as it runs.
  virtual void LightUp(int slot) = 0;
};

// The pane that the drives talk to: the window registers its pane while it exists. Without a
// registered pane (headless runs, tests) the calls go nowhere.
void SetMdvDisplay(INativeMdvDisplay* display);
INativeMdvDisplay& MdvDisplay();

}  // namespace tarvel
