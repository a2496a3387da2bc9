#pragma once
// The directory driver's notes to the slot pane: a slot's contents changed, a slot was used.
// (Kept apart from the pane's header, which the driver's configuration side cannot include.)
namespace tarvel {

void NotifySlotsChanged();
void NotifyDriveActive(int slot);

}  // namespace tarvel
