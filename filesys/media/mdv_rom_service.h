#pragma once
// The QL ROM's four microdrive sector routines (MD.READ, MD.WRITE, MD.VERIN, MD.SECTR), served
// from a cartridge image for its own microdrive driver ("MdvImageDriver=QDOS").
//
// The ROM's driver calls them with JSR and expects its answers in registers and in the return
// address it returns to: MD.READ and MD.VERIN skip 2 bytes on success, MD.SECTR 4 (2 for a
// header that is not one), MD.WRITE always returns to the next instruction.
#include <cstdint>

namespace tarvel {

class CDrive;
class IDriveContext;

enum class MicrodriveRoutine { Read = 0, Write = 1, Verify = 2, SectorHeader = 3 };

// Serves the routine on the drive of the microdrive being worked (the selected one), with the
// 68k registers of the call in `context` and A7 pointing at the return address; it returns
// as an RTS would, to the address the answer calls for. A slot without a cartridge answers
// MD.READ and MD.VERIN with success and zeros. False when the ROM's own code must run instead
// (a raw tape, or a cartridge the emulator's own driver serves), and nothing was done.
bool ServeMicrodriveRoutine(IDriveContext& context, CDrive* drive, MicrodriveRoutine routine, int slot);

}  // namespace tarvel
