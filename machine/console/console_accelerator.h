#pragma once
// Accelerated console output. At full and Gold Card speed the QL's console output is drawn here
// instead of by the ROM's console driver: characters in every size and attribute, scrolling,
// panning, clearing, block fills, borders and the display-mode call go straight into screen
// memory, and the channel definition blocks and registers are left as the ROM's driver leaves
// them. Two ways lead here:
//
//  - the console hook: the driver's input/output entry was redirected to the host-call word
//    0xAAA6 at 0x1406E (by the ROM patches, or for Minerva, whose driver lives in RAM, by the
//    InitROM call); QDOS calls it with the operation in D0 and the channel block in A0;
//  - the TRAP #3 and TRAP #1 dispatch of the processor, which hands console calls on an
//    accelerated channel (and the display-mode call MT.DMODE) over before QDOS sees them.
//
// Whatever is not served exactly as the ROM would serve it is declined before anything is
// changed, and the ROM's own code runs. Channel blocks, window sizes, strings and fonts come
// from QL memory and are checked before use.
#include <cstdint>
#include <functional>
#include <string>

namespace tarvel {

class CStateArchive;

class CMachine;

class CConsoleAccelerator {
 public:
  struct Wiring {
    CMachine* machine = nullptr;                 // ConsoleDriverLink, SavedConEntry
    std::function<int()> displayType;            // 0: the QL's own display
    std::function<uint32_t()> displayedScreen;   // 0x20000 or 0x28000
    std::function<bool()> qlSpeed;               // the speed in force is "QL"
  };
  explicit CConsoleAccelerator(Wiring wiring) : wiring_(std::move(wiring)) {}

  // Registers the console hook's handler (0xAAA6) for this accelerator; Unregister gives the
  // opcode back.
  void Register();
  void Unregister();

  // The InitROM call learnt the QDOS version: a 'U' as its second letter selects the
  // alternative line height of the display-mode call.
  void QdosVersionKnown(const std::string& version);
  bool RomVersionU() const { return romVersionU_; }
  // Minerva builds its console driver in RAM while it initialises: from the InitROM call, its
  // linkage is found in the driver list and its I/O entry redirected to the hook.
  void InstallMinervaHook();

  // The processor's trap dispatch. ChannelAccelerated: the channel ID in A0 names an open
  // channel of the console driver. ServeConsoleTrap / ServeDisplayModeTrap: true when the trap
  // was completed here (registers set); false: QDOS serves it.
  bool ChannelAccelerated(uint32_t channelId) const;
  bool ServeConsoleTrap();
  bool ServeDisplayModeTrap();

  // The hook's handler, entered with PC at 0x14070.
  void HookCall();

  // Calls served natively since the session started (tests and the benchmark).
  uint64_t Served() const { return served_; }
  // Tests: with the trap hand-over off every console call reaches the driver's entry, so that
  // the hook serves them all.
  void SetTrapHandOver(bool on) { trapHandOver_ = on; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  enum class Result { Declined, Done };
  Result Serve(uint32_t block, uint32_t operation);
  bool Active() const;
  uint32_t DriverLink() const;
  uint32_t SavedEntry() const;

  Wiring wiring_;
  bool romVersionU_ = false;
  bool trapHandOver_ = true;
  uint64_t served_ = 0;
};

}  // namespace tarvel
