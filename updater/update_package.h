#pragma once
// Installing an update package into the emulator's installation folder.
//
// A package is a ZIP archive of a whole installation tree (the folder that holds the `tarvel`
// program) together with a detached Ed25519 signature of the archive's bytes, kept in a file of
// the same name with ".sig" appended. Nothing of a package is unpacked before its signature has
// been verified against the public key built into the program, and the bytes that are unpacked
// are the very bytes that were verified (the archive is read once into memory).
//
// The installation folder is replaced as a whole: the new tree is unpacked into a private
// folder beside it and the two folders are exchanged with one renameat2(RENAME_EXCHANGE). A
// process killed at any moment leaves the installation folder holding either the complete old
// tree or the complete new one; what is left behind is a staging folder, removed by the next
// run. Both trees carry the marker file kInstallationMarker, so that an ordinary folder (such as
// /usr/bin) is never taken for an installation.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvel::update {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;
using PublicKey = std::array<uint8_t, kPublicKeySize>;

// The file in the top folder of every installation: its first line is the installed version.
inline constexpr const char* kInstallationMarker = ".tarvel-installation";
// The program inside the installation that is started again after an update.
inline constexpr const char* kProgramName = "tarvel";
// A package larger than this is refused before it is read.
inline constexpr uint64_t kMaxPackageSize = 512ull * 1024 * 1024;

enum class Result {
  Ok = 0,
  PackageMissing,     // the package or its signature cannot be read
  PackageTooLarge,
  BadSignature,       // the signature does not verify against the key
  BadArchive,         // not a ZIP archive, or an entry that may not be unpacked
  NotAnInstallation,  // the target folder or the package lacks the installation marker
  NotNewer,           // the package is not newer than the installed version
  StagingFailed,      // the private folder beside the installation could not be made or filled
  SwapFailed,         // the exchange of the two folders failed; the old tree is in place
};

// The text for a result, for the updater's error line and the emulator's message.
const char* ResultText(Result result);

// A version "major.minor[.patch]"; false for any other text (including parts that are not
// decimal numbers or do not fit an int).
struct Version {
  int major = 0, minor = 0, patch = 0;
};
bool ParseVersion(const std::string& text, Version& version);
bool IsNewer(const Version& candidate, const Version& current);

// The 64 hex digits of a public key; false for anything else.
bool ParsePublicKey(const std::string& hex, PublicKey& key);

// True when signature verifies the bytes against the key.
bool VerifySignature(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& signature,
                     const PublicKey& key);

// Reads a package and its ".sig" file and verifies them; on success bytes holds the archive.
Result ReadVerifiedPackage(const std::string& packagePath, const PublicKey& key, std::vector<uint8_t>& bytes);

// Steps of an installation, reported to the observer before each one is taken (tests stop the
// process there to prove that every moment leaves a working installation).
using StepObserver = std::function<void(const char* step)>;

struct InstallOptions {
  PublicKey key{};
  StepObserver observer;  // may be empty
};

// Verifies the package and replaces the installation folder with its tree. message receives a
// line that says what went wrong.
Result InstallPackage(const std::string& packagePath, const std::string& installFolder,
                      const InstallOptions& options, std::string& message);

// Removes staging folders that an interrupted installation left beside the installation folder.
void RemoveLeftoverStaging(const std::string& installFolder);

}  // namespace tarvel::update
