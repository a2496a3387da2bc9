#pragma once
// Building installation trees and signed packages for the updater tests. The packages are
// signed with a key made for the tests alone (its public half is what tarvel-updater-testkey
// trusts); the product's signing key never appears here.
#include <sodium.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "updater/update_package.h"

namespace tarvel::test {

// The 32-byte seed of the test key; its public key is TARVEL_TEST_UPDATE_PUBLIC_KEY.
inline constexpr const char* kTestKeySeed = "f2c24f9be3a971e548ca01d1b7025ea7dd11054e9957b6587e40bbbb6f22ebea";

using Tree = std::map<std::string, std::string>;  // relative path -> contents

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct TestKey {
  uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
  uint8_t secretKey[crypto_sign_SECRETKEYBYTES];
  explicit TestKey(const std::string& seedHex = kTestKeySeed) {
    if (sodium_init() < 0) abort();
    const std::vector<uint8_t> seed = FromHex(seedHex);
    crypto_sign_seed_keypair(publicKey, secretKey, seed.data());
  }
  update::PublicKey Public() const {
    update::PublicKey key;
    std::copy(publicKey, publicKey + key.size(), key.begin());
    return key;
  }
  std::vector<uint8_t> Sign(const std::vector<uint8_t>& bytes) const {
    std::vector<uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secretKey);
    return signature;
  }
};

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An installation tree of the given version with a program and a data file.
inline Tree InstallationTree(const std::string& version, const std::string& program = "program " ) {
  return {{update::kInstallationMarker, version + "\n"},
          {update::kProgramName, program + version},
          {"share/readme.txt", "Tarvel " + version}};
}

inline void WriteTree(const std::filesystem::path& folder, const Tree& tree) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, contents] : tree) {
    std::filesystem::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary) << contents;
  }
}

inline Tree ReadTree(const std::filesystem::path& folder) {
  Tree tree;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    tree[std::filesystem::relative(entry.path(), folder).string()] = contents.str();
  }
  return tree;
}

// A ZIP archive of the tree; an entry's Unix mode may be given (symbolic links, folders).
inline std::vector<uint8_t> ZipTree(const Tree& tree, const std::map<std::string, uint32_t>& modes = {}) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  // The tree outlives zip_close, which is when the members are read.
  for (const auto& [name, contents] : tree) {
    zip_source_t* data = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_OVERWRITE);
    const auto mode = modes.find(name);
    const uint32_t unixMode = mode != modes.end() ? mode->second : (0100000u | (name == update::kProgramName ? 0755u : 0644u));
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, unixMode << 16);
    // Large members (a whole program) are stored, which keeps the tests quick.
    if (contents.size() > (1u << 20)) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  zip_close(archive);
  zip_source_open(target);
  zip_source_seek(target, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

// Writes PACKAGE and PACKAGE.sig.
inline void WritePackage(const std::filesystem::path& path, const std::vector<uint8_t>& archive,
                         const std::vector<uint8_t>& signature) {
  WriteBytes(path, archive);
  WriteBytes(path.string() + ".sig", signature);
}

}  // namespace tarvel::test
