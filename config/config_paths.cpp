/*
 * Converts the paths a configuration holds into host form by turning every '\' into '/'.
 * MakeRelativeToFolder uses this to shorten a path lying under a folder, and ResolveConfigPath
 * uses it to look a relative path up in a list of folders.
 */
#include "config/config_paths.h"

#include <algorithm>
#include <filesystem>

namespace tarvel {

std::string ConfigPathToHost(const std::string& path) {
  std::string host = path;
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

// Both sides are converted before comparing. For example, "C:\a\b" against folder "C:\a\" gives
// folder "C:/a" of length 4, so the result is "b" in '/' form. A path outside the folder comes
// back exactly as given.
std::string MakeRelativeToFolder(const std::string& path, const std::string& folder) {
  const std::string host_path = ConfigPathToHost(path);
  std::string host_folder = ConfigPathToHost(folder);
  while (host_folder.size() > 1 && host_folder.back() == '/') host_folder.pop_back();
  if (host_folder.empty()) return path;
  // A root folder "/" counts as length 0, so "/x" becomes "x".
  const std::size_t length = host_folder == "/" ? 0 : host_folder.size();
  if (host_path.size() > length + 1 && host_path.compare(0, length, host_folder, 0, length) == 0 &&
      host_path[length] == '/') {
    return host_path.substr(length + 1);
  }
  return path;
}

std::string ResolveConfigPath(const std::string& path, const std::vector<std::string>& folders) {
  const std::filesystem::path host = ConfigPathToHost(path);
  if (host.is_absolute() || folders.empty()) return host.string();
  // Passing error_code keeps exists from throwing, so a folder that cannot be checked is simply
  // skipped.
  std::error_code error;
  for (const std::string& folder : folders) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / host;
    if (std::filesystem::exists(candidate, error)) return candidate.string();
  }
  return (std::filesystem::path(folders.front()) / host).string();
}

}  // namespace tarvel
