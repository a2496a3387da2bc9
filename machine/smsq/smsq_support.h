#pragma once
// SMSQ on the emulated machine. QL software loads SMSQ as a file and starts it, as on a QL with
// a Gold Card or an Aurora; the emulator
//   - looks at every file the native file systems load (LoadSmsq): an SMSQ image is patched in
//     memory (Gold Card start-up delay, reset hook, floppy driver, keyboard hook) and the
//     machine notes that SMSQ is loaded (SmsqLoaded);
//   - answers the Gold Card's ROM/RAM switching registers while SMSQ takes over:
//       0x1C060 write  ROM at 0x00000-0x17FFF
//       0x1C064 write  RAM there; with A5 = 0x440 the take-over is complete (InitSmsq)
//     and, with the Aurora card, the shadow area from 0x400000: a byte written to 0x400000 + a
//     lands at QL address a, and the write to 0x400440 completes the take-over;
//   - from then on (SmsqRunning) reads from 0x1C000 up give plain memory, and SMSQ's reset
//     hook (host call 0xADCF, followed by the marker 0xDFFF) links the native drivers, the
//     mouse driver, the BAUD hook and the sampled-sound device into SMSQ at every SMSQ reset.
#include <cstdint>
#include <functional>
#include <string>

#include "machine/io_map.h"
#include "machine/smsq/smsq_image.h"

namespace tarvel {

class CStateArchive;

class CConfig;
class ISessionDevices;

class CSmsqSupport final : public IIoRegisters {
 public:
  struct Wiring {
    CConfig* config = nullptr;
    // Ports, driver layer, sampled sound (the machine's session devices).
    ISessionDevices* devices = nullptr;
    // The take-over's steps in the rest of the machine: console acceleration and QDOS version,
    // the display's alternative-display bit, the mouse pointer, the key queue and the
    // keyboard hook (which from now on serves SMSQ's word anywhere).
    std::function<void()> takeOver;
    // The reset hook's services.
    std::function<void()> installMouseDriver;
    std::function<void()> installBaudHook;
  };

  static constexpr uint32_t kRomSwitch = 0x1C060;
  static constexpr uint32_t kRamSwitch = 0x1C064;
  static constexpr uint32_t kTakeOverA5 = 0x440;
  static constexpr uint32_t kAuroraShadow = 0x400000;
  static constexpr uint32_t kAuroraTakeOver = 0x400440;
  // Keyword routines "in ROM" end below this once SMSQ is known (its BASIC lives there).
  static constexpr uint32_t kSmsqBasicRoutineLimit = 0x18000;
  // Minerva: the byte SMSQ reads to tell the ROM it starts from.
  static constexpr uint32_t kMinervaSmsqByte = 0xBFBD;

  explicit CSmsqSupport(Wiring wiring);
  ~CSmsqSupport() override;
  CSmsqSupport(const CSmsqSupport&) = delete;
  CSmsqSupport& operator=(const CSmsqSupport&) = delete;

  // The reset hook's host call serves this object.
  void Register();
  void Unregister();

  // A new session: no image known, version "?.??".
  void SessionStarted();

  // A native file system loaded QL memory from start up to end.
  void Loaded(uint32_t start, uint32_t end);
  // The loaded bytes of a file: examined, patched, and when they are SMSQ the machine is told.
  void LoadSmsq(uint8_t* data, uint32_t size);
  // SMSQ has taken over the machine.
  void InitSmsq();
  // Host call 0xADCF.
  void ResetHook();

  // IIoRegisters: the Gold Card registers and the Aurora shadow area (from 0x1C000 up).
  bool ReadRegister(uint32_t address, uint8_t& value) override;
  bool WriteRegister(uint32_t address, uint8_t value) override;

  // "?.??" until an SMSQ module names its version.
  const std::string& Version() const { return version_; }
  // The last image recognised this session, where it was loaded, and how often the reset
  // hook ran (debug support, tests).
  const SmsqImageResult& Image() const { return image_; }
  uint32_t ImageStart() const { return imageStart_; }
  int ResetHookCalls() const { return resetHookCalls_; }

  // A machine state: what SMSQ changed that the processor, memory and flags do not show (the
  // BASIC routine limit, the version, the image's place). A restored SMSQ session with the
  // Aurora card gets its MOVEC entries back.
  void StateIo(CStateArchive& ar);

 private:
  bool Aurora() const;
  void MapRom();
  void MapRam();

  Wiring wiring_;
  std::string version_ = "?.??";
  SmsqImageResult image_;
  uint32_t imageStart_ = 0;
  int resetHookCalls_ = 0;
};

}  // namespace tarvel
