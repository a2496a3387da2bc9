/*
 * Turns a configured path into a host path by building an ordered list of candidates and taking
 * the first one that exists with the wanted kind, folder or not. Backslashes become slashes, and a
 * relative path gains candidates under the start folder and then the program folder. Both folders
 * are taken once, while static objects are built, and every call that uses the default folders
 * shares them.
 */
#include "filesys/host/host_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>

#include "support/log.h"

namespace tarvel {
namespace {

// When either call fails, that folder stays empty, and an empty folder adds no candidate in
// HostPathCandidates.
HostPathFolders FoldersAtStart() {
  HostPathFolders folders;
  std::error_code error;
  folders.startFolder = std::filesystem::current_path(error).string();
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) folders.programFolder = program.parent_path().string();
  return folders;
}

// Taken while static objects are built, before anything can change the current folder.
const HostPathFolders gFoldersAtStart = FoldersAtStart();

// stat follows symbolic links, so a link counts as what it leads to; an empty or missing path
// never fits.
bool Fits(const std::string& path, bool wantDirectory) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) == wantDirectory;
}

// For example "/home/ql" and "roms/x.rom" give "/home/ql/roms/x.rom", while "/" and "x" give "/x"
// with no doubled slash.
std::string JoinFolder(const std::string& folder, const std::string& path) {
  if (folder.empty()) return path;
  if (folder.back() == '/') return folder + path;
  return folder + "/" + path;
}

}  // namespace

const HostPathFolders& DefaultHostPathFolders() { return gFoldersAtStart; }

std::vector<std::string> HostPathCandidates(std::string_view path, const HostPathFolders& folders) {
  std::string converted(path);
  for (char& c : converted) {
    if (c == '\\') c = '/';
  }
  // The path as given is always the first candidate, so the list is never empty and
  // ResolveHostPath can fall back on front(). An absolute path or an empty one yields only this
  // candidate.
  std::vector<std::string> candidates{converted};
  if (!converted.empty() && converted.front() != '/') {
    if (!folders.startFolder.empty()) candidates.push_back(JoinFolder(folders.startFolder, converted));
    if (!folders.programFolder.empty()) {
      candidates.push_back(JoinFolder(folders.programFolder, converted));
    }
  }
  return candidates;
}

std::string ResolveHostPath(std::string_view path, bool wantDirectory,
                            const HostPathFolders& folders) {
  const std::vector<std::string> candidates = HostPathCandidates(path, folders);
  for (const std::string& candidate : candidates) {
    if (Fits(candidate, wantDirectory)) return candidate;
  }
  Log("Path not found. Tried the following:\r\n");
  for (const std::string& candidate : candidates) Log("%s\r\n", candidate.c_str());
  return candidates.front();
}

}  // namespace tarvel
