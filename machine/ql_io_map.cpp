/*
 * Builds a session's I/O map from a board description: the map is cleared, the extensions become
 * the answer for every unclaimed address, then each owner present gets its ranges. Owners left
 * null are skipped, and the Q60 mode register and QSound are never mapped on a One Per Desk.
 */
#include "machine/ql_io_map.h"

#include "machine/chips/zx8302.h"
#include "machine/opd_registers.h"

namespace tarvel {

void MapQlIo(CIoMap& map, const QlIoBoard& board) {
  map.Clear();
  map.SetUnclaimed(board.extensions);
  // Both the flag and the registers are needed; otherwise the window's addresses fall to the
  // extensions.
  if (board.opd && board.opdRegisters) {
    map.Map(COpdRegisters::OPD_WINDOW_FIRST, COpdRegisters::OPD_WINDOW_LAST, *board.opdRegisters);
  }
  if (board.zx8302) {
    map.Map(CZX8302::PC_CLOCK, CZX8302::PC_CLOCK + 3, *board.zx8302);
    map.Map(CZX8302::PC_IPCRD, CZX8302::PC_IPCRD + 3, *board.zx8302);
  }
  if (board.display) {
    // On a One Per Desk the display object is told its Aurora mode register is not writable.
    board.display->SetAuroraModeWritable(!board.opd);
    map.Map(CDisplayIoRegisters::MC_STAT, CDisplayIoRegisters::MC_STAT, *board.display);
    if (board.videoCard == VideoCard::Aurora) {
      map.Map(CDisplayIoRegisters::AURORA_MODE, CDisplayIoRegisters::AURORA_MODE, *board.display);
    }
    if (board.videoCard == VideoCard::Q60 && !board.opd) {
      map.Map(CDisplayIoRegisters::Q60_MODE, CDisplayIoRegisters::Q60_MODE, *board.display);
    }
  }
  if (board.sampleWindow) map.Map(kSampleWindowFirst, kSampleWindowLast, *board.sampleWindow);
  if (board.qsound && !board.opd && board.qsoundRegisters) {
    map.Map(kQSoundFirst, kQSoundLast, *board.qsoundRegisters);
  }
  // The SMSQ range runs to 0xFFFFFF, the top of the 24-bit address space.
  if (board.smsq) map.Map(kSmsqRegistersFirst, 0xFFFFFF, *board.smsq);
}

}  // namespace tarvel
