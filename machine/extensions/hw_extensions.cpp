/*
 * Loads the shared libraries of one folder as hardware extensions and routes QL byte accesses to
 * them. LoadExtensions resolves the folder, Candidates lists its ".so" names, and each one that
 * passes the path, size and duplicate checks goes to LoadOne. LoadOne binds the HW_ entry points
 * and calls HW_Allocate, which must claim an address range through the service table. The service
 * functions are static and reach this object only through the file-level active pointer, so every
 * call into a library sets active first. Register accesses then go to the record whose claimed
 * range holds the address, and UnloadExtensions deallocates and closes everything.
 */
#include "machine/extensions/hw_extensions.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "support/log.h"

namespace tarvel {
namespace {

// The extensions whose services the libraries reach (the service table carries no context):
// the set that last called into its libraries.
CHardwareExtensions* active = nullptr;

// A loading failure that the log states in the host's generic failure code.
constexpr uint32_t kLoadFailure = 0x80004005;

// Libraries of 4 GB or more are not looked at.
constexpr uint64_t kMaxLibrarySize = 0x100000000ull;

// dlsym returns null for a missing symbol, so an entry stays null when the library lacks that HW_
// name; LoadOne checks which ones it needs.
template <typename Function>
Function EntryPoint(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

// A plain suffix test: "disk.so" matches, "disk.so.1" does not.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Every library gets this one table; its functions find the object through active.
const TarvelHwServices CHardwareExtensions::kServices = {
    &CHardwareExtensions::SetAddressRangeService, &CHardwareExtensions::RequestInterruptService,
    &CHardwareExtensions::RequestInterruptService, &CHardwareExtensions::ReservedService,
    &CHardwareExtensions::DebuggerCallService,     &CHardwareExtensions::GetExtensionsDirectoryService,
};

CHardwareExtensions::CHardwareExtensions() : folder_(DefaultFolder()) {}

CHardwareExtensions::~CHardwareExtensions() {
  UnloadExtensions();
  // active is cleared only when it points here, so after this object is gone the services find
  // null and return 0 or do nothing.
  if (active == this) active = nullptr;
}

std::filesystem::path CHardwareExtensions::DefaultFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // An empty result makes LoadExtensions refuse to load anything, since an empty folder is not
  // absolute.
  if (error || program.empty()) return {};
  return program.parent_path() / "extensions";
}

// ---- Loading -----------------------------------------------------------------------------------

void CHardwareExtensions::LoadExtensions() {
  // loaded_ turns later calls into no-ops until UnloadExtensions clears it.
  if (loaded_) return;
  loaded_ = true;
  active = this;
  LogLine("Looking for extensions in directory %s", folder_.c_str());
  if (folder_.empty() || !folder_.is_absolute()) {
    LogLine("The extensions directory is not an absolute path: no extensions loaded");
    return;
  }
  std::error_code error;
  // canonical fails when the folder does not exist and otherwise resolves its links, so each
  // candidate is compared with the folder's real location.
  const std::filesystem::path realFolder = std::filesystem::canonical(folder_, error);
  if (error || !std::filesystem::is_directory(realFolder, error)) return;  // no folder, no extensions
  std::vector<std::filesystem::path> loadedReal;
  for (const std::filesystem::path& path : Candidates(realFolder)) {
    const std::filesystem::path realPath = std::filesystem::canonical(path, error);
    if (error) {
      LogLine("Extension %s cannot be resolved: not loaded", path.c_str());
      continue;
    }
    // Only files that really are in the folder: a symbolic link may not lead elsewhere.
    const std::filesystem::path inside = realPath.lexically_relative(realFolder);
    // For a real folder /opt/x/ext, a link resolving to /tmp/a.so gives "../../../tmp/a.so", whose
    // first element is ".."; an empty result means no relative path exists.
    if (inside.empty() || *inside.begin() == "..") {
      LogLine("Extension %s leads outside the extensions directory: not loaded", path.c_str());
      continue;
    }
    struct stat status {};
    // Non-regular files, and files of 4 GB or more, are skipped without a log line.
    if (::stat(realPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) >= kMaxLibrarySize) {
      continue;
    }
    // Two names that resolve to one file, such as a link and its target, load it once; candidates
    // come in name order, so the first name wins.
    if (std::find(loadedReal.begin(), loadedReal.end(), realPath) != loadedReal.end()) {
      LogLine("Extension %s is a second name of one already loaded: not loaded", path.c_str());
      continue;
    }
    loadedReal.push_back(realPath);
    LoadOne(path, realPath);
  }
}

// The folder's libraries in name order: "*.so" entries, hidden names left out. Whether each
// is a regular file is decided on its real path.
std::vector<std::filesystem::path> CHardwareExtensions::Candidates(const std::filesystem::path& realFolder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(realFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !EndsWith(name, ".so")) continue;
    // The path is built on folder_ as configured, not on realFolder, so logs and Loaded show the
    // configured folder; each real path is resolved in LoadExtensions.
    found.push_back(folder_ / name);
  }
  // Libraries load in name order; LoadOne inserts at the front, so the last name ends up first in
  // records_.
  std::sort(found.begin(), found.end());
  return found;
}

void CHardwareExtensions::LoadOne(const std::filesystem::path& path, const std::filesystem::path& realPath) {
  // errno is cleared so the code logged comes from this dlopen. RTLD_NOW binds every undefined
  // symbol at load, so unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols away from libraries loaded later.
  errno = 0;
  // The real path: absolute and free of links, so the file checked is the file loaded.
  void* library = dlopen(realPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const int hostError = errno;
    const char* reason = dlerror();
    LogLine("LoadLibrary error %d", hostError);
    LogLine("%s", reason ? reason : path.c_str());
    return;
  }
  LogLine("Found extension %s", path.c_str());
  auto fresh = std::make_unique<Record>();
  fresh->path = path;
  fresh->library = library;
  fresh->allocateEntry = EntryPoint<TarvelHwAllocateFunction>(library, "HW_Allocate");
  fresh->deallocateEntry = EntryPoint<TarvelHwDeallocateFunction>(library, "HW_Deallocate");
  fresh->startEntry = EntryPoint<TarvelHwStartFunction>(library, "HW_Start");
  fresh->stopEntry = EntryPoint<TarvelHwStopFunction>(library, "HW_Stop");
  fresh->readEntry = EntryPoint<TarvelHwReadRegFunction>(library, "HW_ReadReg");
  fresh->writeEntry = EntryPoint<TarvelHwWriteRegFunction>(library, "HW_WriteReg");
  // The record is in the list before HW_Allocate runs; SetAddressRangeService skips it in its
  // overlap check by comparing it with allocating_.
  records_.insert(records_.begin(), std::move(fresh));
  Record& record = *records_.front();

  bool accepted = true;
  if (!record.allocateEntry) LogLine("Missing HW_Allocate function");
  if (!record.readEntry) LogLine("Missing HW_ReadReg function");
  if (!record.writeEntry) LogLine("Missing HW_WriteReg function");
  // Only HW_Allocate, HW_ReadReg and HW_WriteReg are required; the start, stop and deallocate
  // entries are checked for null at each use.
  if (!record.allocateEntry || !record.readEntry || !record.writeEntry) {
    accepted = false;
  } else {
    active = this;
    // allocating_ is set only for the length of HW_Allocate, the one time SetAddressRangeService
    // accepts a claim; a zero result from HW_Allocate counts as failure.
    allocating_ = &record;
    const int32_t result = record.allocateEntry(&kServices, 0);
    allocating_ = nullptr;
    if (result == 0) {
      LogLine("Error %X: %s", kLoadFailure, "HW_Allocate returned failure");
      accepted = false;
    } else if (!record.Claimed()) {
      LogLine("Error %X: %s", kLoadFailure, "Error: SetAddressRange not called by HW_Allocate, or invalid HW address range");
      accepted = false;
    }
  }
  if (accepted) return;
  // A refused library that did claim a range gets HW_Deallocate. Its record is still first in the
  // list and is erased, so its range neither blocks later claims nor answers accesses.
  if (record.Claimed() && record.deallocateEntry) record.deallocateEntry();
  // Code of a refused library may still be referred to (handlers it registered): it stays
  // loaded until the program ends.
  keptLibraries_.push_back(record.library);
  records_.erase(records_.begin());
}

// ---- Sessions and exit ----------------------------------------------------------------------

void CHardwareExtensions::StartExtensions() {
  // Each entry receives 0 and runs newest first.
  active = this;
  for (const auto& record : records_) {
    if (record->startEntry) record->startEntry(0);
  }
}

void CHardwareExtensions::StopExtensions() {
  active = this;
  for (const auto& record : records_) {
    if (record->stopEntry) record->stopEntry(0);
  }
}

// Every HW_Deallocate runs before any library is closed; the refused libraries kept since loading
// are closed here too.
void CHardwareExtensions::UnloadExtensions() {
  active = this;
  for (const auto& record : records_) {
    if (record->Claimed() && record->deallocateEntry) record->deallocateEntry();
  }
  for (const auto& record : records_) dlclose(record->library);
  for (void* library : keptLibraries_) dlclose(library);
  records_.clear();
  keptLibraries_.clear();
  loaded_ = false;
}

std::vector<CHardwareExtensions::Claim> CHardwareExtensions::Loaded() const {
  std::vector<Claim> claims;
  for (const auto& record : records_) claims.push_back(Claim{record->path, record->start, record->end});
  return claims;
}

// ---- Register accesses --------------------------------------------------------------------------

bool CHardwareExtensions::ExtensionRead(uint32_t address, uint8_t& value) {
  // Only the low 24 bits are compared, so 0xFFABCDEF matches a range holding 0xABCDEF.
  // SetAddressRangeService keeps claims disjoint, so at most one record holds an address. value
  // changes only when its HW_ReadReg returns nonzero.
  address &= 0xFFFFFF;
  for (const auto& record : records_) {
    if (address < record->start || address >= record->end) continue;
    // Set for each call, so services the handler calls reach this set.
    active = this;
    uint8_t byte = 0;
    if (record->readEntry(address, &byte) != 0) {
      value = byte;
      return true;
    }
  }
  return false;
}

bool CHardwareExtensions::ExtensionWrite(uint32_t address, uint8_t value) {
  address &= 0xFFFFFF;
  for (const auto& record : records_) {
    if (address < record->start || address >= record->end) continue;
    active = this;
    if (record->writeEntry(address, value) != 0) return true;
  }
  return false;
}

// ---- The services --------------------------------------------------------------------------------

// Only the extension inside its HW_Allocate claims: a call at any other time would change
// whichever extension happened to be loaded last.
int32_t CHardwareExtensions::SetAddressRangeService(uint32_t start, uint32_t length) {
  // A zero length, or a call made outside HW_Allocate, is refused with 0.
  if (!active || !active->allocating_ || length == 0) return 0;
  // The end is 64-bit: start 0xFFFFF000 with length 0x1000 ends at 0x100000000 instead of wrapping
  // to 0, which would leave the record unclaimed.
  const uint64_t end = static_cast<uint64_t>(start) + length;
  for (const auto& other : active->records_) {
    if (other.get() == active->allocating_ || !other->Claimed()) continue;
    // Ranges are half-open: [0x10000, 0x10100) and [0x10100, 0x10200) do not overlap.
    if (start < other->end && other->start < end) {
      LogLine("SetAddressRange %X-%llX refused: it overlaps %X-%llX of %s", start,
              static_cast<unsigned long long>(end - 1), other->start,
              static_cast<unsigned long long>(other->end - 1), other->path.c_str());
      return 0;
    }
  }
  // A second successful call in the same HW_Allocate replaces the first range.
  active->allocating_->start = start;
  active->allocating_->end = end;
  return 1;
}

void CHardwareExtensions::RequestInterruptService(int32_t level) {
  // Levels outside 1 to 7 are dropped.
  if (level < 1 || level > 7 || !active || !active->hooks_.requestInterrupt) return;
  active->hooks_.requestInterrupt(level);
}

int32_t CHardwareExtensions::ReservedService() { return 0; }

int32_t CHardwareExtensions::DebuggerCallService(int32_t number, uint32_t address) {
  if (!active || !active->hooks_.setBreakpoint) return 0;
  // The hook's answer 0x1234 comes back as 0x34.
  return active->hooks_.setBreakpoint(number, address) & 0xFF;
}

int32_t CHardwareExtensions::GetExtensionsDirectoryService(char* buffer, uint32_t size) {
  if (!active || !buffer) return 0;
  std::string folder = active->folder_.string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || static_cast<uint64_t>(folder.size()) + 1 > size) return 0;
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return 1;
}

}  // namespace tarvel
