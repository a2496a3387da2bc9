/*
 * Builds a slot's display content from its drive's label and any native floppy, given as a letter:
 * floppy 1 becomes 'B'.
 */
#include "filesys/drive_slot_contents.h"

namespace tarvel {

SlotContent CDriveSlotContents::Slot(int slot) const {
  SlotContent content;
  if (CDrive* drive = drivers_.Drive(slot)) {
    content.hasDrive = true;
    content.mediumName = drive->Label;
  }
  const int floppy = drivers_.NativeFloppy(slot);
  if (floppy >= 0) content.floppyLetter = static_cast<char>('A' + floppy);
  return content;
}

}  // namespace tarvel
