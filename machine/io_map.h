#pragma once
// The board's I/O address map: which chip or card answers a byte access to an I/O page.
//
// The bus hands every byte access to an I/O page to the map (word and long accesses arrive as
// bytes, split by the bus). Chips and cards register the address ranges of their registers;
// the map sends each access to the register blocks over its address in the order they were
// registered, and the first that answers wins. What no block answers goes to the unclaimed
// handler (the hardware extension plug-ins); with none, reads give 0 and writes are ignored.
//
// The lookup is two direct table steps, never a search: a table of 256-byte blocks over the
// 16 MB space, and for the few blocks that hold registers of several owners a table of
// single addresses. Each entry names the list of blocks registered over the address.
#include <array>
#include <cstdint>
#include <vector>

#include "cpu/memory.h"

namespace tarvel {

// A chip's or a card's registers in the I/O map. Each call says whether the block answered
// the address; one it leaves alone goes on to the next block registered over it.
class IIoRegisters {
 public:
  virtual ~IIoRegisters() = default;
  virtual bool ReadRegister(uint32_t address, uint8_t& value) = 0;
  virtual bool WriteRegister(uint32_t address, uint8_t value) = 0;
};

class CIoMap final : public IIoBus {
 public:
  CIoMap();
  CIoMap(const CIoMap&) = delete;
  CIoMap& operator=(const CIoMap&) = delete;

  // The registers answer addresses first..last (QL addresses, within the 24-bit space), after
  // any block registered over them before.
  void Map(uint32_t first, uint32_t last, IIoRegisters& registers);
  // What no block answers; nullptr: reads give 0, writes are ignored.
  void SetUnclaimed(IIoRegisters* registers) { unclaimed_ = registers; }
  // Forgets every range (the unclaimed handler stays).
  void Clear();

  // IIoBus: the bus's byte accesses to I/O pages.
  uint8_t IoReadByte(uint32_t address) override;
  void IoWriteByte(uint32_t address, uint8_t value) override;

  // The blocks registered over an address, in the order they are asked (tests, debugger).
  std::vector<IIoRegisters*> OwnersOf(uint32_t address) const;

 private:
  static constexpr int kBlockShift = 8;
  static constexpr uint32_t kBlockCount = (1u << 24) >> kBlockShift;
  static constexpr uint16_t kFineBit = 0x8000;  // the block entry names a table of addresses
  static constexpr int kMaxOwners = 4;           // blocks registered over one address

  struct Owners {
    int count = 0;
    std::array<IIoRegisters*, kMaxOwners> blocks{};
  };

  uint16_t EntryAt(uint32_t address) const {
    uint16_t entry = blocks_[(address & 0xFFFFFF) >> kBlockShift];
    if (entry & kFineBit) entry = fine_[entry & ~kFineBit][address & 0xFF];
    return entry;
  }
  uint16_t Extended(uint16_t entry, IIoRegisters& registers);

  std::vector<uint16_t> blocks_;  // per 256-byte block: an owners entry, or kFineBit | table
  std::vector<std::array<uint16_t, 256>> fine_;
  std::vector<Owners> owners_;    // entry 0: nobody
  IIoRegisters* unclaimed_ = nullptr;
};

}  // namespace tarvel
