#pragma once
// Hardware extension plug-ins: shared libraries of other makers that add emulated hardware to
// the QL. Every library in the program's own "extensions" folder is loaded at program start,
// bound through its HW_ entry points (extension_kit/include/tarvel/hw_extension.h) and given
// the service table; each claims a range of QL addresses, and the byte accesses to I/O pages
// that the built-in chips leave go to the extension whose range holds the address.
//
// Libraries are loaded only by absolute path from that one folder: a file whose real path
// (after symbolic links) lies outside it is refused, and so is a folder given as a relative
// path. The extension list is kept newest first.
//
// Everything runs on the emulation thread: loading, the session's start and stop, register
// accesses from the running slice, and the services the libraries call back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/io_map.h"
#include "tarvel/hw_extension.h"

namespace tarvel {

class CHardwareExtensions final : public IIoRegisters {
 public:
  // What the extensions reach through the services; an empty hook ignores the request.
  struct Hooks {
    std::function<void(int level)> requestInterrupt;  // level 1-7
    // Sets a debugger breakpoint: the low byte of the debugger's answer, 0 without debugger.
    std::function<int(int32_t number, uint32_t address)> setBreakpoint;
  };

  // One loaded extension and its claim, for tests and the debugger.
  struct Claim {
    std::filesystem::path path;
    uint32_t start = 0;
    uint64_t end = 0;  // exclusive; 64-bit so that a range ending at 4 GB is not 0
  };

  CHardwareExtensions();
  // Program exit: UnloadExtensions.
  ~CHardwareExtensions() override;
  CHardwareExtensions(const CHardwareExtensions&) = delete;
  CHardwareExtensions& operator=(const CHardwareExtensions&) = delete;

  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // The "extensions" folder beside the running program (/proc/self/exe); empty when the
  // program's path is not known.
  static std::filesystem::path DefaultFolder();
  // Another folder to load from, given before LoadExtensions (tests load their own libraries
  // this way). It must be an absolute path: a relative one loads nothing.
  void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
  const std::filesystem::path& Folder() const { return folder_; }

  // Program start: loads and binds every library in the folder, once. Each problem is logged
  // and that library skipped.
  void LoadExtensions();
  // Every StartQL, before the machine reset; every StopQL.
  void StartExtensions();
  void StopExtensions();
  // Program exit: HW_Deallocate for every extension with a claimed range; the libraries are
  // released.
  void UnloadExtensions();

  // A byte access no built-in chip answered: true when an extension handled it.
  bool ExtensionRead(uint32_t address, uint8_t& value);
  bool ExtensionWrite(uint32_t address, uint8_t value);

  // IIoRegisters: the I/O map's handler for every address nobody else answers.
  bool ReadRegister(uint32_t address, uint8_t& value) override { return ExtensionRead(address, value); }
  bool WriteRegister(uint32_t address, uint8_t value) override { return ExtensionWrite(address, value); }

  // The loaded extensions, newest first.
  std::vector<Claim> Loaded() const;

 private:
  struct Record {
    std::filesystem::path path;
    void* library = nullptr;
    uint32_t start = 0;
    uint64_t end = 0;  // [start, end); both 0 until claimed
    TarvelHwAllocateFunction allocateEntry = nullptr;
    TarvelHwDeallocateFunction deallocateEntry = nullptr;
    TarvelHwStartFunction startEntry = nullptr;
    TarvelHwStopFunction stopEntry = nullptr;
    TarvelHwReadRegFunction readEntry = nullptr;
    TarvelHwWriteRegFunction writeEntry = nullptr;
    bool Claimed() const { return end > start; }
  };

  void LoadOne(const std::filesystem::path& path, const std::filesystem::path& realPath);
  std::vector<std::filesystem::path> Candidates(const std::filesystem::path& realFolder);

  // The service table's entries (plain functions: the libraries get no context pointer).
  static int32_t SetAddressRangeService(uint32_t start, uint32_t length);
  static void RequestInterruptService(int32_t level);
  static int32_t ReservedService();
  static int32_t DebuggerCallService(int32_t number, uint32_t address);
  static int32_t GetExtensionsDirectoryService(char* buffer, uint32_t size);
  static const TarvelHwServices kServices;

  Hooks hooks_;
  std::filesystem::path folder_;
  std::vector<std::unique_ptr<Record>> records_;  // newest first
  std::vector<void*> keptLibraries_;              // refused after loading: kept until exit
  Record* allocating_ = nullptr;                  // the record inside its HW_Allocate
  bool loaded_ = false;
};

}  // namespace tarvel
