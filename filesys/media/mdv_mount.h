#pragma once
// Putting microdrive cartridge images into drive slots, and making new ones.
//
// Results are 0, host error numbers or drive result codes. The window asks for files, names
// and sector counts; these take them as given.
#include <cstdint>
#include <string>

namespace tarvel {

class CNativeDrivers;

// The MDV or MDI image at `path` in slot 0-7, served by the emulator's own directory driver;
// the slot's medium name becomes the cartridge's. 0 or the reason it failed (the slot is
// unchanged then). A read-only file or a cartridge with a damaged map is mounted
// write-protected.
int32_t MountMdvImage(CNativeDrivers& drivers, int slot, const std::string& path);
// Any microdrive image file: a raw tape (MDVRAW) for the ROM's own driver, else a cartridge.
int32_t MountMicrodriveImage(CNativeDrivers& drivers, int slot, const std::string& path);

// A new cartridge image at `path`, formatted under `name` (at most 10 characters) with
// `sectors` sectors (200-254), and mounted in slot 0-7. An MDI dump when the name ends in
// ".mdi", else an MDV image of full records. A file already there is replaced unless another
// holder writes it; a failed mount deletes the new file again.
int32_t CreateMdvImage(CNativeDrivers& drivers, int slot, const std::string& path, const std::string& name,
                       int sectors);

// Is the path's extension one of a microdrive image (".mdv", ".mdi", ".mdvraw", any case)?
bool IsMdvImageName(const std::string& path);

}  // namespace tarvel
