#pragma once
// What the simple device drivers (SER, PAR, TCP) need of QDOS itself: their linkage into the
// list of device drivers, and channel blocks from the common heap. Each call runs the ROM's
// own 68k code to its return with a budget of 20000 instructions and gives back every
// register the caller did not ask for.
#include <cstdint>

namespace tarvel {

inline constexpr int kQdosCallBudget = 20000;

// Writes the three stub words (I/O, open, close = firstOpcode ...) at stubAddress and links a
// simple device driver whose entry points they are.
void InstallSimpleDriver(uint32_t stubAddress, uint16_t firstOpcode);

// A channel block of `size` bytes from the common heap (MM.ALCHP); 0 and the QDOS error when
// none was given.
uint32_t AllocateChannelBlock(uint32_t size, int32_t& error);
// Gives a channel block back (MM.RECHP).
void ReleaseChannelBlock(uint32_t block);

// Returns from a driver entry point as an RTS would.
void ReturnFromDriverCall();

}  // namespace tarvel
