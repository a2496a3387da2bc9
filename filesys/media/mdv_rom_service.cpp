/*
 * Serves the ROM's microdrive sector routines from a cartridge image. ServeMicrodriveRoutine
 * declines drives the ROM's driver does not serve through a CMdvDrive, answers an empty slot's
 * reads and verifies with zeros, and otherwise asks the cartridge, putting its answer into
 * registers and memory. Every served call ends in Return, which pops the return address like an
 * RTS and jumps past it by the skip the answer calls for.
 */
#include "filesys/media/mdv_rom_service.h"

#include <array>

#include "cpu/memory.h"
#include "filesys/drive.h"
#include "filesys/media/mdv_drive.h"

namespace tarvel {
namespace {

constexpr uint32_t kSectorBytes = kMdvSectorBytes;

// The 512 bytes at A1, inside the image (outside: none, and the call is served with zeros).
std::array<uint8_t, kSectorBytes> TakeBlock(IDriveContext& context) {
  // Zero-filled, so a block outside the image is served as zeros; A1 still advances by 512, as
  // (A1)+ would.
  std::array<uint8_t, kSectorBytes> data{};
  const uint32_t a1 = context.A(1);
  if (context.InImage(a1, kSectorBytes)) {
    const auto memory = context.Memory();
    std::copy_n(memory.begin() + a1, kSectorBytes, data.begin());
  }
  context.A(1) = a1 + kSectorBytes;
  return data;
}

// A7 points at the return address pushed by the JSR; skip 2 jumps over the instruction the success
// path bypasses.
void Return(IDriveContext& context, uint32_t skip) {
  uint32_t address = 0;
  context.ReadLong(context.A(7), address);
  context.A(7) += 4;
  JumpTo(address + skip);
}

}  // namespace

bool ServeMicrodriveRoutine(IDriveContext& context, CDrive* drive, MicrodriveRoutine routine, int slot) {
  auto* cartridge = dynamic_cast<CMdvDrive*>(drive);
  // A null drive falls through to the empty-slot answer below; any other drive must be a CMdvDrive
  // served by the ROM driver.
  if (drive && !(cartridge && cartridge->ServedByRomDriver())) return false;
  if (!cartridge) {
    // No cartridge: reads and verifies see an empty sector; the rest is the ROM's business.
    if (routine != MicrodriveRoutine::Read && routine != MicrodriveRoutine::Verify) return false;
    context.A(1) += kSectorBytes;
    context.D(1) = context.D(2) = 0;
    Return(context, 2);
    return true;
  }
  // Filled only by RomRead and RomVerify.
  uint8_t file = 0, block = 0;
  switch (routine) {
    case MicrodriveRoutine::SectorHeader: {
      std::array<uint8_t, kMdvSectorHeaderBytes> header{};
      if (!cartridge->RomSectorHeader(header)) {
        Return(context, 0);
        break;
      }
      // The header goes to (A1)+, and into the slot's medium record, which QDOS compares.
      const uint32_t a1 = context.A(1);
      for (uint32_t i = 0; i < header.size(); ++i) context.WriteByte(a1 + i, header[i]);
      context.A(1) = a1 + static_cast<uint32_t>(header.size());
      MediumEntry& medium = context.Medium(slot);
      std::copy(header.begin(), header.end(), medium.begin());
      // Byte 1 is the sector number; the medium name starts at byte 2.
      context.D(7) = header[1];
      Return(context, 4);
      break;
    }
    case MicrodriveRoutine::Read: {
      std::array<uint8_t, kSectorBytes> data{};
      const int32_t result = cartridge->RomRead(data, file, block);
      const uint32_t a1 = context.A(1);
      uint32_t skipped = 0;
      // Only the RAM part of the 512 bytes is written: with skipped = 16, data[16...] lands at A1
      // + 16, yet A1 still advances by the full 512.
      std::span<uint8_t> window = context.RamWindow(a1, kSectorBytes, skipped);
      std::copy_n(data.begin() + skipped, window.size(), window.begin());
      if (!window.empty()) context.MemoryWritten(a1 + skipped, static_cast<uint32_t>(window.size()));
      context.A(1) = a1 + kSectorBytes;
      context.D(1) = file;
      context.D(2) = block;
      Return(context, result == 0 ? 2 : 0);
      break;
    }
    case MicrodriveRoutine::Write: {
      // The file and block numbers are the word the caller pushed before the call.
      uint8_t owner[2] = {};
      // The return address takes A7 to A7 + 3, so bytes 4 and 5 are the word pushed before the
      // JSR.
      context.ReadByte(context.A(7) + 4, owner[0]);
      context.ReadByte(context.A(7) + 5, owner[1]);
      const std::array<uint8_t, kSectorBytes> data = TakeBlock(context);
      cartridge->RomWrite(data, owner[0], owner[1]);
      Return(context, 0);
      break;
    }
    case MicrodriveRoutine::Verify: {
      const std::array<uint8_t, kSectorBytes> data = TakeBlock(context);
      const bool same = cartridge->RomVerify(data, file, block);
      context.D(1) = file;
      context.D(2) = block;
      Return(context, same ? 2 : 0);
      break;
    }
  }
  return true;
}

}  // namespace tarvel
