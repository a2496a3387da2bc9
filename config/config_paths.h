#pragma once
// Paths as configuration files hold them. Files written on other systems separate folders
// with '\', ours with '/'; both are accepted. Relative paths are taken against a list of
// folders (the configuration's or current folder, then the program's).
#include <string>
#include <vector>

namespace tarvel {

// The path with every '\' turned into '/'.
std::string ConfigPathToHost(const std::string& path);

// The path relative to folder when it lies inside it, otherwise the path unchanged. Inside
// means the folder followed by a separator: /opt/tarvel2/x is not inside /opt/tarvel.
std::string MakeRelativeToFolder(const std::string& path, const std::string& folder);

// A configured path as a host path: absolute paths as they are; a relative one under the
// first folder where it exists, else under the first folder (or unchanged without folders).
std::string ResolveConfigPath(const std::string& path, const std::vector<std::string>& folders);

}  // namespace tarvel
