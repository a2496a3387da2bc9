/*
 * Loads ROM images into a span over the emulated memory, either from bytes already held in a pack
 * or from host files, and checks each against a size window and the room left in memory.
 * LoadRomFile does one load. LoadQlRoms and LoadOpdRoms call it socket by socket in a fixed order,
 * log and return the first error, and keep a running freeFrom address so that a large image in one
 * expansion slot blocks the next slot. Expansion areas that were loaded are reported through
 * markRomPage, one call per 32 KB page.
 */
#include "machine/rom/rom_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "machine/rom/rom_patch.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {

namespace {

constexpr uint32_t k16K = 0x4000;
constexpr uint32_t k32K = 0x8000;
constexpr uint32_t kBackRomAddress = 0xC000;
constexpr uint32_t kExpansionRomAddress = 0xC0000;

// Files are loaded by descriptor so that the type checked is the type read.
class FileDescriptor {
 public:
  // Owns the descriptor and closes it on destruction unless it is negative; copying is deleted so
  // the close happens exactly once.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The code is printed as unsigned hex, so a negative code such as -1 appears as FFFFFFFF.
void LogStepError(int32_t code, const char* step) { LogLine("Error %X: %s", static_cast<uint32_t>(code), step); }

// These are the host errors that count as an absent ROM; the callers replace them with the
// not-found error of the socket.
bool IsMissing(int32_t code) {
  return code == kHostFileNotFound || code == kHostPathNotFound || code == kHostNotReady;
}

// Pages are 32 KB: address 0xC4000 with length 0x4000 gives page 24 only. The end is computed in
// 64 bits so a range near the top of the address space cannot wrap; zero length or no callback
// marks nothing.
void MarkPages(const RomLoadTarget& target, uint32_t address, uint32_t length) {
  if (!target.markRomPage || length == 0) return;
  for (uint64_t page = address / k32K; page <= (uint64_t{address} + length - 1) / k32K; ++page)
    target.markRomPage(static_cast<uint32_t>(page));
}

// Rounds up to a multiple of step, e.g. 20000 with step 0x4000 gives 32768.
uint32_t RoundUp(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

}  // namespace

// An absolute name is returned unchanged; a relative one with an empty base folder stays relative,
// so open resolves it against the working folder.
std::filesystem::path RomHostPath(const std::string& fileName, const std::filesystem::path& baseFolder) {
  std::string name = fileName;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::filesystem::path path(name);
  if (path.is_relative() && !baseFolder.empty()) path = baseFolder / path;
  return path;
}

int32_t LoadRomFile(const RomLoadTarget& target, uint32_t address, const RomImageRef& rom, uint32_t minSize,
                    uint32_t maxSize, int32_t sizeError, uint32_t& loaded) {
  // Zeroed first so that the caller sees 0 after every failure.
  loaded = 0;
  // When address is at or past the end of memory, room is 0 and sizeFits rejects every image, so
  // nothing is written outside the span.
  const uint64_t room = address < target.memory.size() ? target.memory.size() - address : 0;
  auto sizeFits = [&](uint64_t size) { return size >= minSize && size <= maxSize && size <= room; };

  // Pack images are copied straight from memory, without any filesystem access.
  if (rom.fromPack) {
    if (!sizeFits(rom.packImage.size())) return sizeError;
    std::memcpy(target.memory.data() + address, rom.packImage.data(), rom.packImage.size());
    loaded = static_cast<uint32_t>(rom.packImage.size());
    return 0;
  }
  if (rom.fileName.empty()) return kHostFileNotFound;
  const std::filesystem::path path = RomHostPath(rom.fileName, target.baseFolder);
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore it.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    const int32_t error = LastHostError();
    // Tell a missing folder from a missing file, as the messages do.
    std::error_code ignored;
    if (error == kHostFileNotFound && path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ignored))
      return kHostPathNotFound;
    return error;
  }
  struct stat info {};
  // fstat runs on the open descriptor, so the size and type checked belong to the file that is
  // then read.
  if (::fstat(file.get(), &info) != 0) return LastHostError();
  if (S_ISDIR(info.st_mode)) return kErrIsDirectory;
  if (!S_ISREG(info.st_mode)) return sizeError;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (!sizeFits(size)) return sizeError;

  uint8_t* destination = target.memory.data() + address;
  uint64_t done = 0;
  // Short reads are continued and EINTR is retried; the loop ends only when all size bytes are in.
  while (done < size) {
    const ssize_t got = ::read(file.get(), destination + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastHostError();
    }
    if (got == 0) return kHostHandleEof;  // the file shrank while it was read
    done += static_cast<uint64_t>(got);
  }
  loaded = static_cast<uint32_t>(size);
  LogLine("ROM %s loaded at %X", rom.fileName.c_str(), address);
  return 0;
}

int32_t LoadQlRoms(const RomLoadTarget& target, const QlRomSet& roms, const MainRomPatcher& patch) {
  uint32_t mainSize = 0;
  // The main ROM goes to address 0 and must be 32768 to 81920 bytes long.
  int32_t error = LoadRomFile(target, 0, roms.mainRom, 32768, 81920, kErrMainRomSize, mainSize);
  if (error != 0) {
    if (IsMissing(error)) error = kErrMainRomNotFound;
    LogStepError(error, "Main ROM");
    return error;
  }
  // The patcher runs while only the main ROM is in place, before the back ROM and expansion ROMs
  // are loaded.
  if (patch) {
    error = patch(mainSize);
    if (error != 0) return error;
  }

  // A 48 KB main ROM ends exactly at 0xC000, where the back ROM starts; a larger one occupies that
  // area, so an active back ROM then collides with it.
  if (mainSize <= kRomSize48K) {
    if (roms.backRom.active) {
      // An active socket with neither a file name nor a pack image counts as not found.
      if (!roms.backRom.InUse()) {
        LogStepError(kErr16KRomNotFound, "Back ROM");
        return kErr16KRomNotFound;
      }
      uint32_t backSize = 0;
      error = LoadRomFile(target, kBackRomAddress, roms.backRom, 16384, 32768, kErrBackRomSize, backSize);
      if (error != 0) {
        if (IsMissing(error)) error = kErr16KRomNotFound;
        LogStepError(error, "Back ROM");
        return error;
      }
      // A ROM whose initialisation is not wanted keeps its header but loses the entry offset.
      if (!roms.backRom.runInitialisation) PokeWord(target.memory, kBackRomAddress + 6, 0);
    } else {
      // No header at 0xC000: QDOS finds no add-on ROM there.
      PokeLong(target.memory, kBackRomAddress, 0);
    }
  } else if (roms.backRom.active) {
    LogStepError(kErrRomCollisionMainBack, "Back ROM");
    return kErrRomCollisionMainBack;
  }

  if (roms.expansionRomsEnabled) {
    uint32_t freeFrom = kExpansionRomAddress;
    // Slot 0 at 0xC0000 takes up to 64 KB and slot 1 at 0xC4000 up to 48 KB, so both end at or
    // before 0xD0000. For example, a 20000-byte image in slot 0 moves freeFrom to 0xC8000, and
    // slot 1 then collides.
    for (uint32_t k = 0; k < 2; ++k) {
      const RomImageRef& rom = roms.expansionRom[k];
      if (!rom.InUse()) continue;
      const uint32_t address = kExpansionRomAddress + k * k16K;
      if (address < freeFrom) {
        LogStepError(kErrRomCollisionExpansion, "High ROM");
        return kErrRomCollisionExpansion;
      }
      uint32_t size = 0;
      error = LoadRomFile(target, address, rom, 128, (4 - k) * k16K, kErrHighRomSize, size);
      if (error != 0) {
        if (IsMissing(error)) error = kErr16KRomNotFound;
        LogStepError(error, "High ROM");
        return error;
      }
      if (!rom.runInitialisation) PokeWord(target.memory, address + 6, 0);
      freeFrom = address + RoundUp(size, k16K);
      MarkPages(target, address, RoundUp(size, k16K));
    }
  }
  return 0;
}

int32_t LoadOpdRoms(const RomLoadTarget& target, const OpdRomSet& roms) {
  static const uint32_t kMainAddress[4] = {0x00000, 0x08000, 0xA0000, 0xA8000};
  static const uint32_t kCapsuleAddress[4] = {0x48000, 0x58000, 0x68000, 0x78000};
  // Each fixed-address image must be 128 bytes to 32 KB; unlike the QL loader, errors are logged
  // and returned without being remapped.
  auto loadFixed = [&](const RomImageRef& rom, uint32_t address, const char* step) -> int32_t {
    uint32_t size = 0;
    const int32_t error = LoadRomFile(target, address, rom, 128, k32K, kErrHighRomSize, size);
    if (error != 0) {
      LogStepError(error, step);
      return error;
    }
    MarkPages(target, address, size);
    return 0;
  };
  for (int i = 0; i < 4; ++i) {
    if (!roms.mainRom[i].InUse()) continue;
    if (int32_t error = loadFixed(roms.mainRom[i], kMainAddress[i], "Main ROM")) return error;
  }
  if (roms.packActive) {
    uint32_t freeFrom = kExpansionRomAddress;
    // Pack slots lie 32 KB apart and slot k may hold up to (5-k)*32 KB, so every slot ends at or
    // before 0xE8000.
    for (uint32_t k = 0; k < 5; ++k) {
      const RomImageRef& rom = roms.packRom[k];
      if (!rom.active || !rom.InUse()) continue;
      const uint32_t address = kExpansionRomAddress + k * k32K;
      if (address < freeFrom) {
        LogStepError(kErrRomCollisionExpansion, "High ROM");
        return kErrRomCollisionExpansion;
      }
      uint32_t size = 0;
      const int32_t error = LoadRomFile(target, address, rom, 128, (5 - k) * k32K, kErrHighRomSize, size);
      if (error != 0) {
        LogStepError(error, "High ROM");
        return error;
      }
      // freeFrom is rounded up to 32 KB, but only the bytes actually loaded are marked.
      freeFrom = address + RoundUp(size, k32K);
      MarkPages(target, address, size);
    }
    // Capsules are loaded only while the pack area is active.
    for (int i = 0; i < 4; ++i) {
      if (!roms.capsuleRom[i].active || !roms.capsuleRom[i].InUse()) continue;
      if (int32_t error = loadFixed(roms.capsuleRom[i], kCapsuleAddress[i], "High ROM")) return error;
    }
  }
  return 0;
}

}  // namespace tarvel
