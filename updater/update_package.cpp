/*
 * Verifies and installs a signed ZIP update package into an existing installation folder.
 * InstallPackage drives the whole path: it resolves the folder and reads its version marker, takes
 * an exclusive lock on the parent folder, clears leftover staging folders, reads the package and
 * its ".sig" file within size limits and checks the signature. It then unpacks into a fresh
 * staging folder beside the installation, checks that the staged tree is a complete and newer
 * installation, and syncs it. Finally it exchanges the staging and installation folders atomically
 * and removes the old tree. Each failure becomes a Result with text in message, and the optional
 * observer hears each step name.
 */
#include "updater/update_package.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace tarvel::update {

namespace fs = std::filesystem;

const char* ResultText(Result result) {
  switch (result) {
    case Result::Ok: return "Update installed";
    case Result::PackageMissing: return "The update package or its signature cannot be read";
    case Result::PackageTooLarge: return "The update package is too large";
    case Result::BadSignature: return "The update package's signature does not verify";
    case Result::BadArchive: return "The update package is not a valid archive";
    case Result::NotAnInstallation: return "The folder is not a Tarvel installation";
    case Result::NotNewer: return "The update package is not newer than the installed version";
    case Result::StagingFailed: return "The new version could not be unpacked beside the installation";
    case Result::SwapFailed: return "The new version could not be put in place";
  }
  // The switch has no default, so this return covers values outside the enumeration.
  return "Unknown update result";
}

namespace {

// The whole text must be an int: "12a" fails because end must reach the last character. from_chars
// takes "-1", which ParseVersion then rejects as negative.
bool ParseNumber(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Reads only regular files no larger than limit. tooLarge tells oversize apart from other failures
// so callers can choose the Result. Size and content both come from the same open descriptor. If
// the file ends early, done stays short and the call fails.
bool ReadFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, bool& tooLarge) {
  tooLarge = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok && static_cast<uint64_t>(info.st_size) > limit) {
    tooLarge = true;
    ok = false;
  }
  if (ok) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    ok = done == bytes.size();
  }
  ::close(fd);
  return ok;
}

// A member name that stays inside the tree: relative, no "." or ".." parts, no empty parts.
bool SafeMemberName(const std::string& name) {
  // Absolute names and backslashes are refused. One trailing slash marks a folder and is dropped
  // before splitting. "a//b" fails on its empty part and "a/../b" on "..".
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  std::string_view rest(name);
  if (rest.back() == '/') rest.remove_suffix(1);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool SyncPath(const fs::path& path) {
  // Opening read-only lets this flush folders as well as files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool ReadInstalledVersion(const fs::path& folder, Version& version) {
  std::error_code error;
  // symlink_status makes a marker that is a symbolic link count as missing. Only the marker's
  // first line is parsed.
  if (!fs::is_regular_file(fs::symlink_status(folder / kInstallationMarker, error))) return false;
  std::ifstream marker(folder / kInstallationMarker);
  std::string line;
  return static_cast<bool>(std::getline(marker, line)) && ParseVersion(line, version);
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Unpacks every member of the archive below folder (which exists and is empty).
Result Unpack(const std::vector<uint8_t>& bytes, const fs::path& folder, const StepObserver& observer,
              std::string& message) {
  zip_error_t error;
  zip_error_init(&error);
  // The last-but-one argument 0 keeps libzip from freeing the buffer, so bytes must outlive the
  // archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    message = "Cannot read the archive";
    return Result::BadArchive;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // When opening fails the source still belongs to the caller; once opened, the archive owns it.
    zip_source_free(source);
    message = std::string("Not a ZIP archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return Result::BadArchive;
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<char> buffer(65536);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto entry = static_cast<zip_uint64_t>(index);
    const char* rawName = zip_get_name(archive.get(), entry, ZIP_FL_ENC_RAW);
    // A member without a name becomes "", which SafeMemberName refuses.
    const std::string name = rawName ? rawName : "";
    if (!SafeMemberName(name)) {
      message = "Archive member with an unsafe name: " + name;
      return Result::BadArchive;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), entry, 0, &system, &attributes);
    // Archives made on Unix keep the mode in the upper 16 bits. Otherwise the mode is 0 and only a
    // trailing slash marks a folder. Symbolic links and devices are refused.
    const mode_t unixMode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    if (unixMode != 0 && !S_ISREG(unixMode) && !S_ISDIR(unixMode)) {
      message = "Archive member that is neither a file nor a folder: " + name;
      return Result::BadArchive;
    }
    if (observer) observer("unpack");
    const fs::path target = folder / name;
    std::error_code fsError;
    if (name.back() == '/' || S_ISDIR(unixMode)) {
      fs::create_directories(target, fsError);
      if (fsError) {
        message = "Cannot create " + target.string() + ": " + fsError.message();
        return Result::StagingFailed;
      }
      continue;
    }
    // Any failure here surfaces when open fails below.
    fs::create_directories(target.parent_path(), fsError);
    // Any execute bit gives 0755; for example 0100700 gives 0755 and 0100600 gives 0644.
    const mode_t mode = (unixMode & 0111) ? 0755 : 0644;
    // O_EXCL makes a duplicate or already created name fail instead of overwriting, and O_NOFOLLOW
    // refuses a symbolic link in the final component.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      message = "Cannot create " + target.string() + ": " + std::strerror(errno);
      return Result::StagingFailed;
    }
    zip_file_t* member = zip_fopen_index(archive.get(), entry, 0);
    bool ok = member != nullptr;
    // Chunks of up to 64 KiB are read and written fully, retrying short writes. A read of 0 ends
    // the member and a negative read fails it.
    while (ok) {
      const zip_int64_t got = zip_fread(member, buffer.data(), buffer.size());
      if (got < 0) ok = false;
      if (got <= 0) break;
      size_t done = 0;
      while (ok && done < static_cast<size_t>(got)) {
        const ssize_t written = ::write(fd, buffer.data() + done, static_cast<size_t>(got) - done);
        if (written <= 0) ok = false;
        else done += static_cast<size_t>(written);
      }
    }
    if (member != nullptr && zip_fclose(member) != 0) ok = false;
    // Each file is flushed before close, so the later exchange never installs unwritten data.
    if (ok) ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      message = "Cannot unpack " + name;
      return Result::StagingFailed;
    }
  }
  return Result::Ok;
}

fs::path StagingPrefix(const fs::path& installFolder) {
  // For /opt/tarvel this gives /opt/.tarvel.update-, to which mkdtemp appends six characters.
  return installFolder.parent_path() / ("." + installFolder.filename().string() + ".update-");
}

}  // namespace

bool ParseVersion(const std::string& text, Version& version) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  const size_t end = text.find_last_not_of(" \t\r\n");
  const std::string_view trimmed = std::string_view(text).substr(begin, end - begin + 1);
  const size_t first = trimmed.find('.');
  if (first == std::string_view::npos) return false;
  const std::string_view rest = trimmed.substr(first + 1);
  const size_t second = rest.find('.');
  Version parsed;
  if (!ParseNumber(trimmed.substr(0, first), parsed.major)) return false;
  if (!ParseNumber(rest.substr(0, second), parsed.minor)) return false;
  if (second != std::string_view::npos && !ParseNumber(rest.substr(second + 1), parsed.patch)) return false;
  if (parsed.major < 0 || parsed.minor < 0 || parsed.patch < 0) return false;
  version = parsed;
  return true;
}

bool IsNewer(const Version& candidate, const Version& current) {
  // Compares major, then minor, then patch. Equal versions are not newer, and 1.10.0 beats 1.9.5
  // because 10 > 9.
  if (candidate.major != current.major) return candidate.major > current.major;
  if (candidate.minor != current.minor) return candidate.minor > current.minor;
  return candidate.patch > current.patch;
}

bool ParsePublicKey(const std::string& hex, PublicKey& key) {
  // Exactly two hex digits per key byte. A string of any other length fails before parsing.
  if (hex.size() != 2 * kPublicKeySize) return false;
  for (size_t i = 0; i < kPublicKeySize; ++i) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
    if (error != std::errc() || end != hex.data() + 2 * i + 2) return false;
    key[i] = static_cast<uint8_t>(value);
  }
  return true;
}

bool VerifySignature(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& signature,
                     const PublicKey& key) {
  // sodium_init must succeed before any libsodium call. The detached signature covers the whole
  // package.
  if (sodium_init() < 0 || signature.size() != kSignatureSize) return false;
  return crypto_sign_verify_detached(signature.data(), bytes.data(), bytes.size(), key.data()) == 0;
}

Result ReadVerifiedPackage(const std::string& packagePath, const PublicKey& key, std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> signature;
  bool tooLarge = false;
  // The signature limit is its exact size, so an oversize .sig counts as a bad signature and a
  // short one fails in VerifySignature.
  if (!ReadFile(packagePath + ".sig", kSignatureSize, signature, tooLarge)) {
    return tooLarge ? Result::BadSignature : Result::PackageMissing;
  }
  if (!ReadFile(packagePath, kMaxPackageSize, bytes, tooLarge)) {
    return tooLarge ? Result::PackageTooLarge : Result::PackageMissing;
  }
  if (!VerifySignature(bytes, signature, key)) {
    // Cleared so the caller never keeps unverified bytes.
    bytes.clear();
    return Result::BadSignature;
  }
  return Result::Ok;
}

void RemoveLeftoverStaging(const std::string& installFolder) {
  std::error_code error;
  // Errors are collected in error rather than thrown. A parent that cannot be listed gives an
  // empty loop.
  const fs::path install = fs::weakly_canonical(fs::absolute(installFolder, error), error);
  const std::string prefix = StagingPrefix(install).filename().string();
  for (const auto& entry : fs::directory_iterator(install.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // Only real folders whose names start with the staging prefix are removed, never symbolic
    // links.
    if (name.rfind(prefix, 0) == 0 && entry.is_directory(error) && !entry.is_symlink(error)) {
      fs::remove_all(entry.path(), error);
    }
  }
}

Result InstallPackage(const std::string& packagePath, const std::string& installFolder,
                      const InstallOptions& options, std::string& message) {
  const auto step = [&](const char* name) {
    if (options.observer) options.observer(name);
  };
  std::error_code error;
  // canonical fails for a missing folder and resolves symbolic links, so later paths name the real
  // tree.
  const fs::path install = fs::canonical(installFolder, error);
  Version installed;
  if (error || !fs::is_directory(install) || !ReadInstalledVersion(install, installed)) {
    message = std::string(ResultText(Result::NotAnInstallation)) + ": " + installFolder;
    return Result::NotAnInstallation;
  }
  // One installation at a time: the lock on the parent folder keeps a second updater from
  // clearing this one's staging folder as a leftover.
  const int parentFd = ::open(install.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // LOCK_NB makes a second updater fail at once instead of waiting.
  if (parentFd < 0 || ::flock(parentFd, LOCK_EX | LOCK_NB) != 0) {
    if (parentFd >= 0) ::close(parentFd);
    message = "Another update of " + install.string() + " is running";
    return Result::StagingFailed;
  }
  struct Unlock {
    int fd;
    // Closing the descriptor on every return releases the lock.
    ~Unlock() { ::close(fd); }
  } unlock{parentFd};
  // This runs only under the lock, so it cannot delete another updater's live staging folder.
  RemoveLeftoverStaging(install.string());

  std::vector<uint8_t> bytes;
  const Result read = ReadVerifiedPackage(packagePath, options.key, bytes);
  if (read != Result::Ok) {
    message = std::string(ResultText(read)) + ": " + packagePath;
    return read;
  }
  step("verified");

  std::string pattern = StagingPrefix(install).string() + "XXXXXX";
  // mkdtemp fills in the XXXXXX in place. The staging folder shares the installation's parent,
  // which keeps the exchange on one filesystem.
  if (::mkdtemp(pattern.data()) == nullptr) {
    message = std::string(ResultText(Result::StagingFailed)) + ": " + std::strerror(errno);
    return Result::StagingFailed;
  }
  const fs::path staging = pattern;
  step("staging");
  // Used on every failure after mkdtemp, so no staging folder outlives a failed install.
  const auto discard = [&](Result result) {
    fs::remove_all(staging, error);
    return result;
  };

  const Result unpacked = Unpack(bytes, staging, options.observer, message);
  if (unpacked != Result::Ok) return discard(unpacked);
  Version offered;
  // A staged tree counts as an installation only when it has a readable marker and the program as
  // a regular file.
  if (!ReadInstalledVersion(staging, offered) ||
      !fs::is_regular_file(fs::symlink_status(staging / kProgramName, error))) {
    message = "The update package holds no complete installation";
    return discard(Result::NotAnInstallation);
  }
  if (!IsNewer(offered, installed)) {
    message = ResultText(Result::NotNewer);
    return discard(Result::NotNewer);
  }
  struct stat installInfo {};
  // mkdtemp creates the folder 0700, so the installation's permission bits are copied over.
  if (::stat(install.c_str(), &installInfo) == 0) ::chmod(staging.c_str(), installInfo.st_mode & 07777);
  // Every file was synchronised as it was written; the folders' entries follow here, so that
  // the exchange never makes a tree current whose names are not yet on disk.
  for (const auto& entry : fs::recursive_directory_iterator(staging, error)) {
    if (entry.is_directory(error)) SyncPath(entry.path());
  }
  SyncPath(staging);
  step("unpacked");

  // RENAME_EXCHANGE swaps both names atomically: install now names the new tree and staging names
  // the old one. If it fails, the installation is untouched.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0) {
    message = std::string(ResultText(Result::SwapFailed)) + ": " + std::strerror(errno);
    return discard(Result::SwapFailed);
  }
  // Flushing the parent makes the exchange itself durable.
  SyncPath(install.parent_path());
  step("exchanged");
  // The staging folder now holds the old tree.
  fs::remove_all(staging, error);
  step("removed");
  return Result::Ok;
}

}  // namespace tarvel::update
