#pragma once
// Every host-call opcode: the reserved line-A words (0xAAxx, 0xADxx, 0xAExx) that the emulator
// writes into QL memory and whose native handlers the decode table runs. One table, so that no
// two owners can claim the same word and every owner names it the same way.
#include <cstdint>

namespace tarvel {

// The directory driver (QDOS device drivers linked in by the InitROM call).
inline constexpr uint16_t kHostCallInitRom = 0xAAA0;      // ROM initialisation: link the drivers
inline constexpr uint16_t kHostCallDirIo = 0xAAA1;        // directory driver stubs, in stub order
inline constexpr uint16_t kHostCallDirOpen = 0xAAA2;
inline constexpr uint16_t kHostCallDirClose = 0xAAA3;
inline constexpr uint16_t kHostCallDirSlave = 0xAAA4;
inline constexpr uint16_t kHostCallDirFormat = 0xAAA5;
inline constexpr uint16_t kHostCallConsoleHook = 0xAAA6;  // the console driver's I/O entry
// The RAM disk's own directory driver, in stub order.
inline constexpr uint16_t kHostCallRamIo = 0xAAC1;
inline constexpr uint16_t kHostCallRamOpen = 0xAAC2;
inline constexpr uint16_t kHostCallRamClose = 0xAAC3;
inline constexpr uint16_t kHostCallRamSlave = 0xAAC4;
inline constexpr uint16_t kHostCallRamFormat = 0xAAC5;
// The simple devices: I/O, open and close of each, in stub order.
inline constexpr uint16_t kHostCallTcpIo = 0xAAAD;  // TCP_ and SCK_ channels
inline constexpr uint16_t kHostCallSerIo = 0xAAB0;  // SER1-SER4
inline constexpr uint16_t kHostCallParIo = 0xAAB8;  // PAR1-PAR2
// The QLSSS sampled-sound device: store a frame, open, commit, stop, queue state.
inline constexpr uint16_t kHostCallSampledSoundFirst = 0xAAE0;
inline constexpr int kHostCallSampledSoundCount = 5;

// ROM patches of the machine and the chips.
inline constexpr uint16_t kHostCallIpc0 = 0xADC0;  // the ROM's IPC command routine
inline constexpr uint16_t kHostCallIpc1 = 0xADC1;  // receive a reply byte
inline constexpr uint16_t kHostCallIpc2 = 0xADC2;  // send a command or parameter
inline constexpr uint16_t kHostCallMdvRead = 0xADC3;  // the ROM's microdrive routines
inline constexpr uint16_t kHostCallMdvWrite = 0xADC4;
inline constexpr uint16_t kHostCallMdvVerify = 0xADC5;
inline constexpr uint16_t kHostCallMdvSectorHeader = 0xADC6;
inline constexpr uint16_t kHostCallFastStartup = 0xADC7;   // skip the power-on memory test
inline constexpr uint16_t kHostCallKeyboard = 0xADC8;      // keyboard translation
inline constexpr uint16_t kHostCallIpcMinerva = 0xADC9;    // Minerva's single IPC entry
inline constexpr uint16_t kHostCallMouseInstall = 0xADCA;  // the mouse driver
inline constexpr uint16_t kHostCallMousePoll = 0xADCB;
inline constexpr uint16_t kHostCallMouseRead = 0xADCC;
inline constexpr uint16_t kHostCallMouseSetting = 0xADCD;
// Written after the memory top: a program that runs off the end of memory continues at 0.
inline constexpr uint16_t kHostCallEndOfMemory = 0xADCE;
// SMSQ's reset hook, written over its drop to user mode (followed by the marker 0xDFFF).
inline constexpr uint16_t kHostCallSmsqReset = 0xADCF;
inline constexpr uint16_t kHostCallExpansionRomStep = 0xADD0;

// The accelerated ROM routines, 0xAE01 to 0xAE0E.
constexpr uint16_t HostCallRomRoutine(int n) { return static_cast<uint16_t>(0xAE00 + n); }
// Written over the SuperBASIC keyword BAUD: the rate goes to the serial ports.
inline constexpr uint16_t kHostCallBaudKeyword = 0xAE20;

}  // namespace tarvel
