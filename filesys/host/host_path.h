#pragma once
// Host paths named in configurations: folders attached to drive slots, ROM files. A
// configuration may have been written on another host, so "\" separates folders as well as
// "/", and a relative path is looked for under the folder the program was started in, then
// under the program's own folder.
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct HostPathFolders {
  // The current folder when the program started.
  std::string startFolder;
  // The folder holding the program.
  std::string programFolder;
};

// The current folder as it was at program start and the program's folder.
const HostPathFolders& DefaultHostPathFolders();

// The host path a configured path stands for. The path (with "\" read as "/") is used when it
// exists and is a folder exactly when a folder is wanted; a relative path is tried under
// folders.startFolder, then folders.programFolder. When nothing fits, every candidate tried
// is logged and the path is used as given (with "/" separators).
std::string ResolveHostPath(std::string_view path, bool wantDirectory,
                            const HostPathFolders& folders = DefaultHostPathFolders());

// The candidates ResolveHostPath tries, in order (for the log and for tests).
std::vector<std::string> HostPathCandidates(std::string_view path, const HostPathFolders& folders);

}  // namespace tarvel
