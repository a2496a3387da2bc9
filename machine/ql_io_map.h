#pragma once
// The QL's I/O map as the machine builds it for a session: which owner answers each I/O
// address for the configured machine.
//
//   0x00018          Q60 display mode (Q60 card, not on a One Per Desk)
//   0x18000-0x18003  ZX8302: real-time clock; transmit control, IPC link (writes)
//   0x18020-0x18023  ZX8302: IPC and microdrive status, interrupts, microdrive data, transmit data
//   0x18043          Aurora mode register (Aurora card)
//   0x18063          ZX8301 display control
//   0x18100-0x1FFFF  QLSSS sample window (writes, while the sampled-sound device has it open)
//   0x1C000 up       SMSQ's registers while an SMSQ image is loaded or runs (Gold Card 0x1C060,
//                    0x1C064; the Aurora shadow area 0x400000-0x41FFFF)
//   0x40000-0x47FFF  One Per Desk keyboard and permanent RAM (One Per Desk only)
//   0xC0000-0xDFFFF  QSound interface (QSound fitted, not on a One Per Desk)
//   anything else    the hardware extension plug-ins, in load order; unclaimed reads give 0
// Only addresses on pages the memory map marks as I/O ever reach the map.
#include <cstdint>

#include "cpu/memory.h"
#include "machine/display/display_registers.h"
#include "machine/io_map.h"

namespace tarvel {

inline constexpr uint32_t kSampleWindowFirst = 0x18100;
inline constexpr uint32_t kSampleWindowLast = 0x1FFFF;
inline constexpr uint32_t kSmsqRegistersFirst = 0x1C000;
inline constexpr uint32_t kQSoundFirst = 0xC0000;
inline constexpr uint32_t kQSoundLast = 0xDFFFF;

// The owners of a session's I/O registers; a missing owner leaves its addresses to the next.
struct QlIoBoard {
  bool opd = false;  // "Machine=OPD"
  VideoCard videoCard = VideoCard::None;
  bool qsound = false;  // "Expansion1" is QSound
  IIoRegisters* zx8302 = nullptr;
  CDisplayIoRegisters* display = nullptr;
  IIoRegisters* opdRegisters = nullptr;
  IIoRegisters* sampleWindow = nullptr;
  IIoRegisters* qsoundRegisters = nullptr;
  // The SMSQ support: the Gold Card registers and the Aurora shadow area from 0x1C000 up,
  // written while an SMSQ image is loaded or runs; plain memory to reads while SMSQ runs.
  IIoRegisters* smsq = nullptr;
  // The hardware extension plug-ins: every address nobody else answers.
  IIoRegisters* extensions = nullptr;
};

// Clears the map and registers the board's owners in the order they are asked.
void MapQlIo(CIoMap& map, const QlIoBoard& board);

}  // namespace tarvel
