/*
 * Keeps a fixed set of sector buffers shared by all disk owners, told apart by owner pointer and
 * logical sector. Load and Claim hand out pointers into buffers, and MarkDirty finds a buffer
 * again from such a pointer. Each use takes a stamp from a rising counter, which sets
 * least-recently-used order. Victim chooses buffers to reuse and never takes reserved map buffers.
 * Dirty buffers reach the owner through WriteLogical, from WriteOldest, WriteDirty or eviction.
 */
#include "filesys/qdos_disk/sector_pool.h"

#include <algorithm>

namespace tarvel {

int CSectorPool::ReserveMap(IOwner& owner) {
  // First fit: the first run of kMapReservation free buffers wins. With buffers 0-3 taken, the run
  // starts at 4; the last possible start is kBuffers - kMapReservation.
  for (int first = 0; first + kMapReservation <= kBuffers; ++first) {
    bool free = true;
    for (int i = first; i < first + kMapReservation && free; ++i) free = buffers_[i].owner == nullptr;
    if (!free) continue;
    for (int i = first; i < first + kMapReservation; ++i) {
      Buffer& buffer = buffers_[i];
      buffer = Buffer{};
      buffer.owner = &owner;
      buffer.reserved = true;
      // Until SetMapSector runs, Find cannot match this buffer for an ordinary sector number.
      buffer.sector = UINT32_MAX;  // not a sector until SetMapSector
    }
    return first;
  }
  return -1;
}

void CSectorPool::SetMapSector(int first, int i, uint32_t sector) { buffers_[first + i].sector = sector; }

int CSectorPool::Find(const IOwner& owner, uint32_t sector) const {
  for (int i = 0; i < kBuffers; ++i) {
    if (buffers_[i].owner == &owner && buffers_[i].sector == sector) return i;
  }
  return -1;
}

int32_t CSectorPool::WriteBuffer(Buffer& buffer) {
  const int32_t result = buffer.owner->WriteLogical(buffer.sector, buffer.data.data());
  // A failed write leaves the buffer dirty, so a later write tries again.
  if (result == 0) buffer.dirty = false;
  return result;
}

int CSectorPool::Victim(int32_t& result) {
  result = 0;
  int best = -1;
  for (int i = 0; i < kBuffers; ++i) {
    const Buffer& buffer = buffers_[i];
    // A free buffer is taken at once, without looking further.
    if (buffer.owner == nullptr) return i;
    if (buffer.reserved) continue;
    // Clean buffers go before changed ones, then the least recently used.
    if (best < 0 || (buffers_[best].dirty && !buffer.dirty) ||
        (buffers_[best].dirty == buffer.dirty && buffer.stamp < buffers_[best].stamp)) {
      best = i;
    }
  }
  if (best >= 0 && buffers_[best].dirty) {
    result = WriteBuffer(buffers_[best]);
    // On a failed write -1 is returned, and the buffer stays dirty and owned.
    if (result != 0) return -1;
  }
  return best;
}

int32_t CSectorPool::Load(IOwner& owner, uint32_t sector, uint8_t*& data) {
  int index = Find(owner, sector);
  if (index < 0) {
    int32_t result = 0;
    index = Victim(result);
    if (index < 0) return result;
    Buffer& buffer = buffers_[index];
    buffer = Buffer{};
    // The owner is set only after a successful read, so a failed read leaves the buffer free.
    result = owner.ReadLogical(sector, buffer.data.data());
    if (result != 0) return result;
    buffer.owner = &owner;
    buffer.sector = sector;
  }
  // A hit refreshes the stamp as well, keeping busy sectors away from eviction.
  buffers_[index].stamp = ++clock_;
  data = buffers_[index].data.data();
  return 0;
}

int32_t CSectorPool::Claim(IOwner& owner, uint32_t sector, uint8_t*& data) {
  int index = Find(owner, sector);
  if (index < 0) {
    int32_t result = 0;
    index = Victim(result);
    if (index < 0) return result;
    buffers_[index] = Buffer{};
    buffers_[index].owner = &owner;
    buffers_[index].sector = sector;
  } else {
    // The old contents are zeroed but the dirty flag is left alone; callers mark a claimed buffer
    // dirty themselves.
    buffers_[index].data.fill(0);
  }
  buffers_[index].stamp = ++clock_;
  data = buffers_[index].data.data();
  return 0;
}

void CSectorPool::MarkDirty(const uint8_t* data) {
  for (Buffer& buffer : buffers_) {
    // Any pointer inside a buffer's data finds it; a pointer into no buffer changes nothing.
    if (data >= buffer.data.data() && data < buffer.data.data() + kSectorBytes) {
      buffer.dirty = true;
      buffer.stamp = ++clock_;
      return;
    }
  }
}

int32_t CSectorPool::WriteOldest(IOwner& owner, bool& wrote) {
  wrote = false;
  int oldest = -1;
  for (int i = 0; i < kBuffers; ++i) {
    const Buffer& buffer = buffers_[i];
    // Only this owner's dirty buffers count, and the lowest stamp is the least recently used.
    if (buffer.owner == &owner && buffer.dirty && (oldest < 0 || buffer.stamp < buffers_[oldest].stamp)) oldest = i;
  }
  if (oldest < 0) return 0;
  wrote = true;
  return WriteBuffer(buffers_[oldest]);
}

int32_t CSectorPool::WriteDirty(IOwner& owner, const std::function<bool(uint32_t sector)>& which) {
  int32_t first = 0;
  // Data sectors first, the map last; every write counts itself in sector 0, so the map's
  // first sector may have changed again by the end and gets a last pass.
  for (int pass = 0; pass < 3; ++pass) {
    for (Buffer& buffer : buffers_) {
      // Pass 0 writes unreserved buffers and passes 1 and 2 write reserved ones. A map buffer is
      // written a second time only if it became dirty again.
      if (buffer.owner != &owner || !buffer.dirty || buffer.reserved != (pass > 0)) continue;
      if (which && !which(buffer.sector)) continue;
      const int32_t result = WriteBuffer(buffer);
      // Only the first error is kept, and the remaining buffers are still written.
      if (first == 0) first = result;
    }
  }
  return first;
}

bool CSectorPool::HasDirty(const IOwner& owner) const {
  return std::any_of(buffers_.begin(), buffers_.end(),
                     [&](const Buffer& buffer) { return buffer.owner == &owner && buffer.dirty; });
}

void CSectorPool::Invalidate(IOwner& owner) {
  for (Buffer& buffer : buffers_) {
    // The map and any unwritten changes survive; only clean cached sectors are freed.
    if (buffer.owner == &owner && !buffer.reserved && !buffer.dirty) buffer = Buffer{};
  }
}

void CSectorPool::Release(IOwner& owner) {
  for (Buffer& buffer : buffers_) {
    // Dirty buffers are cleared too, and their changes are lost.
    if (buffer.owner == &owner) buffer = Buffer{};
  }
}

}  // namespace tarvel
