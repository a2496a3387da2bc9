/*
 * Passes the directory driver's slot notes on to the display's full redraw and per-slot drive
 * light.
 */
#include "filesys/slot_pane_link.h"

#include "filesys/mdv_display.h"

namespace tarvel {

void NotifySlotsChanged() { MdvDisplay().RedrawAll(); }
void NotifyDriveActive(int slot) { MdvDisplay().LightUp(slot); }

}  // namespace tarvel
