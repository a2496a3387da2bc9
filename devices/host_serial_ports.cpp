/*
 * Lists the host serial devices and describes a configured one. The listing takes the entries of
 * serial/by-id first, then ttyUSB* and ttyS*, each group sorted by name prefix and trailing
 * number. A device is described by the first by-id link whose canonical target is the same device.
 * Filesystem failures never throw: they end a listing early or leave a path unresolved.
 */
#include "devices/host_serial_ports.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarvel {

namespace fs = std::filesystem;

namespace {

// ttyS10 after ttyS9: the prefix, then the number.
bool NumericLess(const std::string& a, const std::string& b) {
  // Splits a name before its trailing digits, so "ttyS10" becomes ("ttyS", 10). A name with no
  // digits gets -1 and sorts before numbered names with the same prefix. Only the first 9 digits
  // are converted, which keeps stol in range.
  auto split = [](const std::string& name) {
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    const std::string number = name.substr(digits);
    return std::pair{name.substr(0, digits), number.empty() ? -1L : std::stol(number.substr(0, 9))};
  };
  // Pairs compare prefix first, then number, so ttyS9 precedes ttyS10.
  return split(a) < split(b);
}

// The entries of a folder whose names start with the prefix, in numeric order.
std::vector<fs::path> Entries(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  // An error, such as a missing folder, ends the scan and leaves what was found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The name must be longer than the prefix, so a bare "ttyS" is excluded; an empty prefix takes
    // every entry.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return NumericLess(a.filename().string(), b.filename().string()); });
  return found;
}

// The device a path finally names (links followed), or the path when it cannot be resolved.
fs::path Target(const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  return error ? path : target;
}

}  // namespace

std::vector<HostSerialDevice> ListHostSerialDevices(const std::string& devRoot) {
  std::vector<HostSerialDevice> devices;
  const fs::path root(devRoot);
  // A by-id link is listed under its own path, so a device that has one appears twice: as the link
  // and under its tty name.
  for (const fs::path& link : Entries(root / "serial" / "by-id", "")) {
    devices.push_back({link.string(), link.filename().string()});
  }
  for (const char* prefix : {"ttyUSB", "ttyS"}) {
    for (const fs::path& device : Entries(root, prefix)) {
      devices.push_back({device.string(), DescribeHostSerialDevice(device.string(), devRoot)});
    }
  }
  return devices;
}

std::string DescribeHostSerialDevice(const std::string& path, const std::string& devRoot) {
  std::error_code error;
  // An empty or nonexistent path has no description.
  if (path.empty() || !fs::exists(path, error)) return {};
  const fs::path byId = fs::path(devRoot) / "serial" / "by-id";
  const fs::path device = Target(path);
  // A path inside by-id is described by its own name without being resolved.
  if (fs::path(path).parent_path() == byId) return fs::path(path).filename().string();
  for (const fs::path& link : Entries(byId, "")) {
    // Links are tried in numeric order, and the first one that resolves to the same device wins.
    if (Target(link) == device) return link.filename().string();
  }
  return {};
}

}  // namespace tarvel
