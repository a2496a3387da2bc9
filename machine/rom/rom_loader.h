#pragma once
// Loading ROM images into the QL memory image with the size and address rules of the sockets.
//
// The QL has one 48 KB main ROM socket at address 0 (larger system ROMs of up to 80 KB reach into
// the back ROM area), a 16 KB back ROM socket at 0xC000 (32 KB images reach into the cartridge
// area above it), and the expansion area from 0xC0000 where add-on ROMs sit on 16 KB boundaries.
// The One Per Desk has its own map of system ROMs, a ROM pack area and four ROM capsules.
// The functions work on a byte span of the memory image and a page-marking callback, so that
// they can run without the processor or the configuration record.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace tarvel {

// One ROM socket as the configuration describes it.
struct RomImageRef {
  std::string fileName;  // host path as written in the configuration ('\' or '/'); empty: unused
  bool fromPack = false;                // the image was taken from a QLPAK archive
  std::span<const uint8_t> packImage;   // that image
  bool active = false;
  bool runInitialisation = true;  // false: the ROM header's initialisation offset is cleared

  bool InUse() const { return fromPack || !fileName.empty(); }
};

struct RomLoadTarget {
  std::span<uint8_t> memory;  // the QL memory image from address 0
  // Marks the 32 KB page with this index as holding a loaded ROM (adds the ROM bits to its type).
  std::function<void(uint32_t page)> markRomPage;
  // Relative file names are resolved against this folder (empty: the working folder).
  std::filesystem::path baseFolder;
};

// The host path for a configured ROM file name: both '\' and '/' separate folders; a relative
// name is taken from the base folder.
std::filesystem::path RomHostPath(const std::string& fileName, const std::filesystem::path& baseFolder);

// Loads one image at QL address `address`. Its length must lie in [minSize, maxSize] and fit in
// the memory image, else `sizeError`. A directory gives -9515; another file that is not a
// regular file (a device, a FIFO) is never read and gives `sizeError`. Host errors are returned
// as host error numbers. On success `loaded` is the number of bytes copied.
int32_t LoadRomFile(const RomLoadTarget& target, uint32_t address, const RomImageRef& rom, uint32_t minSize,
                    uint32_t maxSize, int32_t sizeError, uint32_t& loaded);

struct QlRomSet {
  RomImageRef mainRom;
  RomImageRef backRom;  // loaded when its active flag is set
  bool expansionRomsEnabled = false;
  RomImageRef expansionRom[2];  // loaded when in use and expansion ROMs are enabled
};

// Called after the main ROM is in memory with its size; its error ends the loading.
using MainRomPatcher = std::function<int32_t(uint32_t mainRomSize)>;

// Loads the ROMs of a QL: main ROM, patch, back ROM, expansion ROMs. Returns 0 or an error;
// failures are logged as "Error %X: %s" with the socket's name.
int32_t LoadQlRoms(const RomLoadTarget& target, const QlRomSet& roms, const MainRomPatcher& patch);

struct OpdRomSet {
  RomImageRef mainRom[4];  // at 0x00000, 0x08000, 0xA0000, 0xA8000
  bool packActive = false;
  RomImageRef packRom[5];      // from 0xC0000 in 32 KB steps; loaded when active
  RomImageRef capsuleRom[4];   // at 0x48000, 0x58000, 0x68000, 0x78000; loaded when active
};

int32_t LoadOpdRoms(const RomLoadTarget& target, const OpdRomSet& roms);

}  // namespace tarvel
