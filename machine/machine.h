#pragma once
// The emulated machine's life cycle: the one-time set-up at program start, the start of a QL
// session (components, ROMs with their patches, devices, reset, timer), the machine reset and
// the end of the session; and the host calls the ROM reaches on the way (InitROM, the
// expansion-ROM step, fast start-up).
//
// The machine is one ordered list of components (speed switch, memory, One Per Desk permanent
// RAM, ZX8302, beep, audio output) around the processor core. The parts of the program built
// elsewhere are reached through the seams of machine_seams.h; the chips that are components
// are handed in before InitEmulator, and a stand-in that does nothing holds their place until
// then.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu_host.h"
#include "cpu/memory.h"
#include "machine/component.h"
#include "machine/machine_seams.h"
#include "machine/opd_component.h"
#include "machine/rom/rom_loader.h"
#include "machine/rom/rom_patch.h"

namespace tarvel {

class CConfig;
class CAutoSpeed;
struct RomEntry;

// The memory component: allocates QL memory for the configured machine at session start.
class CMachineMemoryComponent : public IComponent {
 public:
  explicit CMachineMemoryComponent(std::function<MemoryLayout()> layout) : layout_(std::move(layout)) {}
  int32_t Start() override;
  int32_t Stop() override;

 private:
  std::function<MemoryLayout()> layout_;
  CQlMemoryComponent memory_;
};

// Holds a list position for a component that is not built yet (its first start says so in
// the log).
class CStandInComponent : public IComponent {
 public:
  explicit CStandInComponent(std::string name) : name_(std::move(name)) {}
  int32_t Start() override;
  int32_t Stop() override { return 0; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

class CMachine;

// What the processor core learns about the machine: ROM kind, speed, session stop, start-up key.
class CMachineCpuHost : public ICpuHost {
 public:
  explicit CMachineCpuHost(CMachine& machine) : machine_(machine) {}
  Speed CurrentSpeed() override;
  bool RomIsMinerva() override;
  bool RomNonStandard() override;
  bool SmsqLoaded() override;
  bool SmsqRunning() override;
  bool AuroraConfigured() override;
  bool OnePerDesk() override;
  bool ConsoleAccelerationActive() override;
  void RequestSessionStop() override;
  bool SessionStopRequested() override;
  int TakeStartupKey() override;

 protected:
  CMachine& machine_;
};

class CMachine {
 public:
  CMachine();
  ~CMachine();
  CMachine(const CMachine&) = delete;
  CMachine& operator=(const CMachine&) = delete;

  // ---- Wiring, before InitEmulator -----------------------------------------------------------
  void SetConfig(CConfig* config) { config_ = config; }
  CConfig& Config();
  // nullptr restores the null implementation.
  void SetSessionDevices(ISessionDevices* devices);
  void SetHostSide(IHostSide* host);
  void SetChipSide(IChipSide* chips);
  void SetSessionTimer(ISessionTimer* timer);
  // The chips that are components, in their list positions. The audio output is probed at
  // InitEmulator; when its Start fails the fallback takes its place.
  void SetZx8302(std::unique_ptr<IComponent> component) { zx8302_ = std::move(component); }
  void SetBeepComponent(std::unique_ptr<IComponent> component) { beep_ = std::move(component); }
  void SetAudioOutput(std::unique_ptr<IComponent> output, std::unique_ptr<IComponent> fallback);
  // A processor host of the owner's own (usually derived from CMachineCpuHost) to install at
  // InitEmulator instead of the machine's; nullptr: the machine's.
  void UseCpuHost(ICpuHost* host) { cpuHostOverride_ = host; }
  // Folders relative ROM names are looked for in (the configuration's, then the program's).
  void SetRomFolders(std::vector<std::string> folders) { romFolders_ = std::move(folders); }
  // The folder of the One Per Desk's permanent-RAM file; empty: the log's folder.
  void SetDataFolder(const std::filesystem::path& folder);

  // ---- The life cycle --------------------------------------------------------------------------
  int32_t InitEmulator();
  int32_t StartQL();
  int32_t ResetMachine();
  void StopQL();
  // Program exit: stops a session and gives every component its final stop.
  void Shutdown();

  // ---- State -----------------------------------------------------------------------------------
  CComponentList& Components() { return components_; }
  const RomPatchResult& Patches() const { return patches_; }
  COpdComponent* Opd() { return opd_; }
  CAutoSpeed* AutoSpeed() { return autoSpeed_; }
  bool Initialised() const { return initialised_; }
  // The speed in force: 0 full, 1 QL, 2 Gold Card.
  int32_t CurrentSpeed();
  uint32_t MainRomSize() const { return mainRomSize_; }
  // The function key (1..4 = F1..F4) to answer the ROM's start-up prompt with; 0 none.
  uint32_t AutoKey = 0;
  // The console driver's linkage in QL memory (0 none) and its own I/O entry before the
  // redirection to the console hook.
  uint32_t ConsoleDriverLink = 0;
  uint32_t SavedConEntry = 0;
  // How often ResetMachine switched the host's Scroll Lock off in this session.
  int ScrollLockToggles = 0;
  // Times the InitROM host call ran its driver set-up since the program started (tests).
  int InitRomCount = 0;
  int ExpansionRomSteps = 0;
  std::string QdosVersion;

  // The machine whose host calls are served (the one that ran InitEmulator last).
  static CMachine* Active() { return active_; }

  // The host-call handlers of this machine (entered through the decode table).
  void InitRomHostCall();
  void ExpansionRomStepHostCall();
  void FastStartupHostCall();
  // Stand-in for host calls whose owners are built later: executes the instruction the host
  // call replaced, so the ROM runs as if unpatched.
  void ReplacedInstructionHostCall();
  // The same without the log: the ROM's own code runs on from the host call's site.
  void RunReplacedInstruction();

 private:
  int32_t LoadRoms();
  void RecordPatchSites();
  MemoryLayout Layout();
  RomImageRef RomRef(const RomEntry& entry, bool active) const;
  void RollBackStart(int reached);
  void ClearRam();
  bool EnteredFromSite(int32_t site);
  std::string QueryQdosVersion();

  CConfig* config_ = nullptr;
  std::unique_ptr<CConfig> ownConfig_;
  ISessionDevices* devices_;
  IHostSide* host_;
  IChipSide* chips_;
  ISessionTimer* timer_;
  std::unique_ptr<IComponent> zx8302_, beep_, audio_, audioFallback_;
  std::vector<std::string> romFolders_;
  std::filesystem::path dataFolder_;

  CComponentList components_;
  CAutoSpeed* autoSpeed_ = nullptr;
  COpdComponent* opd_ = nullptr;
  RomPatchResult patches_;
  uint32_t mainRomSize_ = 0;
  CMachineCpuHost cpuHost_;
  ICpuHost* cpuHostOverride_ = nullptr;
  bool initialised_ = false;
  static CMachine* active_;
};

// The program's machine.
CMachine& Machine();
int32_t InitEmulator();
int32_t StartQL();
int32_t ResetMachine();
void StopQL();

}  // namespace tarvel
