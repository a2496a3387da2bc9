#pragma once
// The sector cache every QDOS disk shares: 60 buffers of 512 bytes.
//
// A disk keeps its map resident in a run of reserved buffers; its other sectors come and go,
// the least recently used first. Changed sectors are written lazily: by the disk when it has
// been left alone long enough, when a buffer is wanted for another sector, and whenever a
// file is flushed or closed. Everything runs on the emulation thread, so there are no locks.
#include <array>
#include <cstdint>
#include <functional>

namespace tarvel {

class CSectorPool {
 public:
  static constexpr int kBuffers = 60;
  static constexpr int kMapReservation = 10;
  static constexpr uint32_t kSectorBytes = 512;

  // The disk a buffer belongs to: it reads and writes its logical sectors.
  class IOwner {
   public:
    virtual ~IOwner() = default;
    virtual int32_t ReadLogical(uint32_t sector, uint8_t* data) = 0;
    virtual int32_t WriteLogical(uint32_t sector, const uint8_t* data) = 0;
  };

  // Reserves kMapReservation consecutive free buffers for the owner's map: the index of the
  // first, or -1 when there is no such run.
  int ReserveMap(IOwner& owner);
  // The buffer of reserved run `first` + i; it holds the owner's logical sector i.
  uint8_t* MapBuffer(int first, int i) { return buffers_[first + i].data.data(); }
  void SetMapSector(int first, int i, uint32_t sector);

  // The buffer holding the owner's sector, read from the medium when it is not here yet.
  int32_t Load(IOwner& owner, uint32_t sector, uint8_t*& data);
  // The same for a sector whose old contents do not matter: no read, the buffer is cleared.
  int32_t Claim(IOwner& owner, uint32_t sector, uint8_t*& data);
  // The buffer of a pointer that Load, Claim or MapBuffer gave.
  void MarkDirty(const uint8_t* data);

  // Writes the owner's least recently used changed buffer; false when none is left.
  int32_t WriteOldest(IOwner& owner, bool& wrote);
  // Writes the owner's changed buffers that pass the filter (by logical sector), the reserved
  // ones last; all of them without a filter.
  int32_t WriteDirty(IOwner& owner, const std::function<bool(uint32_t sector)>& which = {});
  bool HasDirty(const IOwner& owner) const;
  // Forgets the owner's cached sectors other than its map (after they were written).
  void Invalidate(IOwner& owner);
  // Gives every buffer of the owner back, the map included. Changed buffers are lost: write
  // them first.
  void Release(IOwner& owner);

 private:
  struct Buffer {
    IOwner* owner = nullptr;
    uint32_t sector = 0;
    uint64_t stamp = 0;
    bool dirty = false;
    bool reserved = false;
    std::array<uint8_t, kSectorBytes> data{};
  };
  int Find(const IOwner& owner, uint32_t sector) const;
  // A buffer for a new sector: a free one, else the least recently used unreserved one
  // (written first when it changed). -1 and the write's result when that failed.
  int Victim(int32_t& result);
  int32_t WriteBuffer(Buffer& buffer);

  std::array<Buffer, kBuffers> buffers_{};
  uint64_t clock_ = 0;
};

}  // namespace tarvel
