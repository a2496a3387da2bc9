// tarvel-updater PACKAGE INSTALL_FOLDER: installs a downloaded update package into the
// installation folder and starts the emulator from it again with "/update".
//
// The program runs with the rights of the user who started it: nothing is elevated and no
// command line is handed to a shell. The package is installed only when its signature verifies
// against the public key built into this program (see update_package.h).
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "updater/update_package.h"

extern char** environ;

namespace {

using namespace tarvel::update;

void StartEmulator(const std::string& installFolder) {
  std::cout << "Using fallback exe path: " << installFolder << std::endl;
  const std::string program = (std::filesystem::path(installFolder) / kProgramName).string();
  // The emulator runs on in a session of its own after this program ends.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string argument0 = program, argument1 = "/update";
  char* arguments[] = {argument0.data(), argument1.data(), nullptr};
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), nullptr, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  if (error == 0) {
    std::cout << "Started program: " << program << std::endl;
  } else {
    std::cerr << "Failed to start program: " << program << ", error = " << std::strerror(error) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: " << (argc > 0 ? argv[0] : "tarvel-updater") << " <path_to_msi_file> <install_directory>"
              << std::endl;
    return 1;
  }
  const std::string package = argv[1];
  const std::string installFolder = argv[2];
  struct stat info {};
  if (::stat(package.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::cerr << "Error: MSI file not found: " << package << std::endl;
    return 1;
  }
  // Time for the emulator to quit.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::cout << "Installing MSI: " << package << " to " << installFolder << std::endl;

  InstallOptions options;
  int status = 0;
  std::string message;
  if (!ParsePublicKey(TARVEL_UPDATE_PUBLIC_KEY, options.key)) {
    message = "No update key was built into this program";
    status = static_cast<int>(Result::BadSignature) + 1;
  } else {
    const Result result = InstallPackage(package, installFolder, options, message);
    status = result == Result::Ok ? 0 : static_cast<int>(result) + 1;
  }
  if (status != 0) {
    std::cerr << message << std::endl;
    std::cerr << "MSI installation failed. Error " << status << std::endl;
  } else {
    std::cout << "MSI installation completed successfully." << std::endl;
    StartEmulator(installFolder);
  }
  std::remove(package.c_str());
  std::remove((package + ".sig").c_str());
  return status;
}
