/*
 * Sends byte accesses on I/O pages to the register blocks mapped over each address, trying them in
 * registration order until one answers, then the unclaimed handler. Each 256-byte block has an
 * entry that either indexes owners_, a list of owner lists where equal lists share one index, or,
 * with kFineBit set, names a per-address table in fine_ whose entries index owners_.
 */
#include "machine/io_map.h"

#include <algorithm>
#include <cassert>

namespace tarvel {

// Clear runs first so that entry 0, the empty owner list, exists before any lookup.
CIoMap::CIoMap() { Clear(); }

void CIoMap::Clear() {
  blocks_.assign(kBlockCount, 0);
  fine_.clear();
  // Entry 0 is the only list left, so every block entry must point at it.
  owners_.assign(1, Owners{});
}

// The entry for "the owners of entry, then registers": an existing one when that list is known.
uint16_t CIoMap::Extended(uint16_t entry, IIoRegisters& registers) {
  // A copy, since the push_back below can reallocate owners_.
  Owners wanted = owners_[entry];
  for (int i = 0; i < wanted.count; ++i) {
    if (wanted.blocks[i] == &registers) return entry;  // mapped twice: asked once
  }
  assert(wanted.count < kMaxOwners && "too many register blocks over one I/O address");
  // Without asserts a fifth owner is dropped and the address keeps its four.
  if (wanted.count >= kMaxOwners) return entry;
  wanted.blocks[wanted.count++] = &registers;
  // An equal list is reused, so blocks mapped A then B all share one [A, B] entry.
  for (size_t i = 0; i < owners_.size(); ++i) {
    if (owners_[i].count == wanted.count && owners_[i].blocks == wanted.blocks) return static_cast<uint16_t>(i);
  }
  owners_.push_back(wanted);
  return static_cast<uint16_t>(owners_.size() - 1);
}

void CIoMap::Map(uint32_t first, uint32_t last, IIoRegisters& registers) {
  first &= 0xFFFFFF;
  last = std::min<uint32_t>(last, 0xFFFFFF);
  if (last < first) return;
  // Whole blocks share one entry; the memo keeps a wide range from searching the list for
  // every block.
  std::vector<int32_t> memo(owners_.size() + kMaxOwners, -1);
  auto extend = [&](uint16_t entry) {
    if (entry < memo.size() && memo[entry] >= 0) return static_cast<uint16_t>(memo[entry]);
    const uint16_t result = Extended(entry, registers);
    if (entry < memo.size()) memo[entry] = result;
    return result;
  };
  uint32_t address = first;
  while (address <= last) {
    const uint32_t block = address >> kBlockShift;
    const uint32_t blockStart = block << kBlockShift;
    const uint32_t blockEnd = blockStart + (1u << kBlockShift) - 1;
    uint16_t& entry = blocks_[block];
    // A whole unsplit block changes one entry. A partial one, e.g. 0x18020..0x1803F, splits block
    // 0x180 into a table seeded with its old entry.
    if (address == blockStart && last >= blockEnd && !(entry & kFineBit)) {
      entry = extend(entry);
    } else {
      if (!(entry & kFineBit)) {
        std::array<uint16_t, 256> table;
        table.fill(entry);
        fine_.push_back(table);
        entry = static_cast<uint16_t>(kFineBit | (fine_.size() - 1));
      }
      std::array<uint16_t, 256>& table = fine_[entry & ~kFineBit];
      const uint32_t end = std::min(last, blockEnd);
      for (uint32_t a = address; a <= end; ++a) table[a & 0xFF] = extend(table[a & 0xFF]);
    }
    if (blockEnd >= last) break;
    address = blockEnd + 1;
  }
}

uint8_t CIoMap::IoReadByte(uint32_t address) {
  const Owners& owners = owners_[EntryAt(address)];
  uint8_t value = 0;
  for (int i = 0; i < owners.count; ++i) {
    if (owners.blocks[i]->ReadRegister(address, value)) return value;
  }
  // Owners that declined may have written to value; the unclaimed handler starts from 0.
  value = 0;
  if (unclaimed_ && unclaimed_->ReadRegister(address, value)) return value;
  return 0;
}

void CIoMap::IoWriteByte(uint32_t address, uint8_t value) {
  const Owners& owners = owners_[EntryAt(address)];
  for (int i = 0; i < owners.count; ++i) {
    if (owners.blocks[i]->WriteRegister(address, value)) return;
  }
  if (unclaimed_) unclaimed_->WriteRegister(address, value);
}

std::vector<IIoRegisters*> CIoMap::OwnersOf(uint32_t address) const {
  const Owners& owners = owners_[EntryAt(address)];
  return std::vector<IIoRegisters*>(owners.blocks.begin(), owners.blocks.begin() + owners.count);
}

}  // namespace tarvel
