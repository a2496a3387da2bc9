#pragma once
// "Install QL ROM from floppy disk": a QL owner copies the ROM of a real QL onto a QDOS floppy
// (for example SBYTES flp1_js_rom,0,49152) and installs it from there into the folder the
// emulator's ROM choosers start in. The ROM image is the first file of the disk's root
// directory whose name holds "rom" (any case) and whose length is a ROM's: 16, 32, 48 or 64 KB.
#include <cstdint>
#include <string>

namespace tarvel {

class CBlockFileDrive;

// Copies the ROM image found on the medium into `folder` (created when missing) under the
// file's own name (characters a host name cannot hold become '_'); an existing file of that
// name is replaced in one rename. 0 with `installedPath` set, the drive's result, or a host
// error number (kHostFileNotFound when the disk holds no ROM image).
int32_t InstallRomFromDisk(CBlockFileDrive& drive, const std::string& folder, std::string& installedPath);

}  // namespace tarvel
