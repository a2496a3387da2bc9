// Saving and restoring the whole machine (the file format is described in
// machine/state/state_file.h). A state is taken between slices, when no instruction is half
// done. Loading reads and checks the whole file first; only a file that fits this machine
// replaces the running session: the session is started afresh (ROMs loaded and patched as
// configured) and every component then takes its saved state.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "cpu/bus_timing.h"
#include "cpu/cpu_state.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "machine/display/raster.h"
#include "machine/machine_flags.h"
#include "machine/ql_machine.h"
#include "machine/state/state_archive.h"
#include "machine/state/state_file.h"
#include "support/log.h"

namespace tarvel {

// One chunk of the state file: a four-character id, the version this code writes and the highest
// it accepts (see CheckStateFits), and one io function. The same function serves saving and
// loading, so the field order in the file is simply the order of its calls.
struct CQlMachine::StatePart {
  const char* id;
  uint32_t version;
  std::function<void(CStateArchive&)> io;
};

namespace {

// Processor registers, cycle timing and raster position go into one chunk. They are read back in
// exactly the same sequence, so any field added here changes the layout of the chunk.
void CpuIo(CStateArchive& ar) {
  CpuStateRecord& c = CpuState;
  ar.Io(c.D);
  ar.Io(c.A);
  ar.Io(c.SavedUSP);
  ar.Io(c.SavedSSP);
  // PC is a host pointer into emulated memory, so it is stored as an offset from Bus.Base. A PC of
  // Base + 0x4000 is saved as 0x4000. A null PC or null base is saved as 0.
  uint32_t pc = c.PC && Bus.Base ? static_cast<uint32_t>(c.PC - Bus.Base) : 0;
  ar.Io(pc);
  if (ar.Loading()) {
    // An offset at or past MemoryTop would put the program counter outside memory. The archive is
    // failed and the offset reset to 0, so that PC still points into memory while the failure is
    // reported.
    if (pc >= Bus.MemoryTop) {
      ar.Fail("the program counter lies outside memory");
      pc = 0;
    }
    c.PC = Bus.Base + pc;
  }
  ar.Io(c.Opcode);
  // The order of this list is the order of the flags in the file.
  for (bool* flag : {&c.T, &c.S, &c.X, &c.N, &c.Z, &c.V, &c.C, &c.EventPending, &c.TracePending, &c.Stopped,
                     &c.FaultInProgramSpace, &c.OddAccessAllowed, &c.Halted}) {
    ar.Io(*flag);
  }
  for (int* value : {&c.IntMask, &c.PendingException, &c.Budget, &c.SavedBudget, &c.InterruptLevel}) ar.Io(*value);
  ar.Io(c.FaultAddress);
  ar.Io(c.FaultReadWrite);
  ar.Io(c.FirstBadJump);
  // This runs after the values are read, so a loaded mask or level outside 0 to 7 marks the chunk
  // damaged. On saving, the check applies to the running processor's values.
  if (c.IntMask < 0 || c.IntMask > 7 || c.InterruptLevel < 0 || c.InterruptLevel > 7) ar.Fail("processor state out of range");

  CycleTimingState& t = CycleTiming;
  ar.Io(t.CycleBudget);
  ar.Io(t.TotalCycles);
  ar.Io(t.LastEClockSync);
  ar.Io(t.LastSampleNanoseconds);
  ar.Io(t.HaveSample);

  RasterModel& r = Raster;
  ar.IoEnum(r.State, RasterState::BlankLineStart);
  ar.Io(r.StepRemaining);
  ar.Io(r.LinesLeft);
  ar.Io(r.SlotsLeft);
  ar.Io(r.Dma);
  ar.Io(r.LineEndPending);
  ar.Io(r.FrameCounter);
  ar.Io(r.ToFrameInterrupt);
  ar.Io(r.Total);
  ar.Io(r.ScreenOffset);
}

// The memory size comes first, so a file for another memory size fails before any memory bytes are
// read over the running memory.
void MemoryIo(CStateArchive& ar) {
  uint32_t top = Bus.MemoryTop;
  ar.Io(top);
  if (ar.Loading() && top != Bus.MemoryTop) {
    ar.Fail("the memory size differs");
    return;
  }
  // Page types go through a local copy so that, on loading, they can be compared with the current
  // ones. Only the pages that differ are passed to SetPageType.
  uint8_t types[kPageCount];
  std::copy(std::begin(Bus.PageType), std::end(Bus.PageType), types);
  ar.Io(types);
  // This covers the whole memory, top bytes from Bus.Base.
  ar.Bytes(Bus.Base, top);
  // Page types and display flags change only if the whole chunk read without error.
  if (ar.Loading() && ar.Ok()) {
    for (int page = 0; page < kPageCount; ++page) {
      if (types[page] != Bus.PageType[page]) SetPageType(page, types[page]);
    }
    // Every display page is marked dirty, so the screen is rebuilt from the loaded memory.
    std::fill(std::begin(Bus.DisplayDirty), std::end(Bus.DisplayDirty), uint8_t{1});
  }
}

// The number of host call sites is written first, bounded by 65536, then each opcode and address
// pair. On loading, the list is sized to the count before the pairs are read. The sites are
// installed only when every opcode lies in 0xAA00 to 0xAEFF and the chunk read without error.
void HostCallSitesIo(CStateArchive& ar) {
  std::vector<std::pair<uint16_t, uint32_t>> sites = HostCallSites();
  const uint32_t count = ar.Count(sites.size(), 1u << 16);
  if (ar.Loading()) sites.assign(count, {});
  for (auto& [opcode, site] : sites) {
    ar.Io(opcode);
    ar.Io(site);
    if (ar.Loading() && (opcode < 0xAA00 || opcode > 0xAEFF)) ar.Fail("a host call out of range");
  }
  if (ar.Loading() && ar.Ok()) SetHostCallSites(sites);
}

// The order of this list is the order of the machine flags in the file.
void FlagsIo(CStateArchive& ar) {
  MachineFlagsRecord& f = MachineFlags;
  for (bool* flag : {&f.Paused, &f.RomIsMinerva, &f.RomNonStandard, &f.GenericInitPatch, &f.InitRomDone,
                     &f.AcceleratedGraphicsActive, &f.SmsqLoaded, &f.SmsqRunning}) {
    ar.Io(*flag);
  }
}

// A slot's medium: its description (the slot line), and for an image file its size and CRC.
struct SlotRecord {
  std::string line;
  bool image = false;
  uint64_t size = 0;
  uint32_t crc = 0;
};

// The image path is the text after the first colon, or the whole line if there is no colon. For
// example, "XYZ:disk.img" gives "disk.img".
std::string ImagePath(const std::string& line) {
  const size_t colon = line.find(':');
  return colon == std::string::npos ? line : line.substr(colon + 1);
}

// The file is read in 1 MiB blocks. A file of at most one block gets that block's CRC. Each later
// block's CRC is XORed with the CRC of the four bytes of the running value, so saving and checking
// must both measure with this function. It returns false only if the file cannot be opened or a
// read fails. An empty file gives size 0 and crc 0.
bool MeasureImage(const std::string& path, uint64_t& size, uint32_t& crc) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::vector<uint8_t> buffer(1 << 20);
  size = 0;
  uint32_t running = 0;
  bool first = true;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    // Chained CRC-32 over the whole file.
    const uint32_t part = StateCrc(std::span<const uint8_t>(buffer.data(), n));
    running = first ? part : StateCrc(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&running), 4)) ^ part;
    first = false;
    size += n;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  crc = running;
  return !failed;
}

// The same routine writes the slots, reads them in ApplyState, and reads them again for checking
// in CheckStateFits. The slot line is given a bound of 4096.
void SlotIo(CStateArchive& ar, std::array<SlotRecord, kDriveSlotCount>& slots) {
  for (SlotRecord& slot : slots) {
    ar.Io(slot.line, 4096);
    ar.Io(slot.image);
    ar.Io(slot.size);
    ar.Io(slot.crc);
  }
}

// This returns the first chunk with the given id, or nullptr when the file holds none.
const StateChunk* FindChunk(const StateImage& image, const char* id) {
  for (const StateChunk& chunk : image.chunks) {
    if (chunk.id == id) return &chunk;
  }
  return nullptr;
}

}  // namespace

// The list is built afresh on each call, and its lambdas capture this. Its order is the order in
// which parts are written, and also the order in which ApplyState loads them, whatever the order
// in the file.
std::vector<CQlMachine::StatePart> CQlMachine::StateParts() {
  std::vector<StatePart> parts;
  // The presence of automatic speed must match between file and machine, or its own state would be
  // read into nothing.
  parts.push_back({"SPED", 1, [this](CStateArchive& ar) {
                     const Speed before = speed_.CurrentSpeed();
                     speed_.StateIo(ar);
                     bool autoSpeed = machine_.AutoSpeed() != nullptr;
                     ar.Io(autoSpeed);
                     if (autoSpeed != (machine_.AutoSpeed() != nullptr)) {
                       ar.Fail("automatic speed differs");
                       return;
                     }
                     if (autoSpeed) machine_.AutoSpeed()->StateIo(ar);
                     // The speed change is reported only after a successful load, and only if the
                     // loaded speed differs from the one in use.
                     if (!ar.Loading() || !ar.Ok()) return;
                     const Speed after = speed_.CurrentSpeed();
                     if (after == before) return;
                     // Leaving QL speed is handled before the new setting is announced.
                     if (before == Speed::Ql) LeftQlSpeed();
                     SpeedSettingChanged(after);
                   }});
  parts.push_back({"MACH", 1, [this](CStateArchive& ar) {
                     FlagsIo(ar);
                     ar.Io(machine_.AutoKey);
                     ar.Io(machine_.ConsoleDriverLink);
                     ar.Io(machine_.SavedConEntry);
                     ar.Io(machine_.ScrollLockToggles);
                     ar.Io(machine_.QdosVersion, 256);
                     ar.Io(stats_.instructions);
                     ar.Io(stats_.frames);
                     ar.Io(stats_.rasterFrames);
                     ar.Io(stats_.cycles);
                     ar.Io(stats_.emulatedSeconds);
                     ar.Io(stats_.firstInputWaitFrame);
                     ar.Io(stats_.lastInputWaitFrame);
                     ar.Io(lastMicrodriveSlot_);
                     ar.Io(motorRunning_);
                     ar.Io(motorOffFrame_);
                     ar.Io(closeRequested_);
                     ar.Io(ManualTime());
                     ar.Io(emulatedClock_.Earlier());
                   }});
  // Memory and processor work on global state, so they are plain functions rather than lambdas.
  parts.push_back({"MEM ", 1, MemoryIo});
  parts.push_back({"CPU ", 1, CpuIo});
  // After the flags: SMSQ's own part needs to know whether SMSQ was loaded.
  parts.push_back({"SMSQ", 1, [this](CStateArchive& ar) { smsq_->StateIo(ar); }});
  parts.push_back({"ZX83", 1, [this](CStateArchive& ar) { zx8302_->StateIo(ar); }});
  parts.push_back({"BRDG", 1, [this](CStateArchive& ar) { bridge_.StateIo(ar); }});
  parts.push_back({"IPC ", 1, [this](CStateArchive& ar) { ipc_.StateIo(ar); }});
  parts.push_back({"IPCT", 1, [this](CStateArchive& ar) { ipcTiming_.StateIo(ar); }});
  parts.push_back({"KEYB", 1, [this](CStateArchive& ar) { keyboard_.StateIo(ar); }});
  parts.push_back({"MOUS", 1, [this](CStateArchive& ar) { mouse_.StateIo(ar); }});
  parts.push_back({"OPDR", 1, [this](CStateArchive& ar) { opdRegisters_.StateIo(ar); }});
  parts.push_back({"MDVS", 1, [this](CStateArchive& ar) { microdrives_.StateIo(ar); }});
  // The display state is loaded first and then checked. Mode types other than the QL's are allowed
  // only with the matching card: VideoCard 1 for the Q60 modes, 2 for the Aurora modes. The check
  // also runs when saving.
  parts.push_back({"DISP", 1, [this](CStateArchive& ar) {
                     display_.StateIo(ar);
                     // A card's modes only on a machine with that card.
                     const int type = display_.Type();
                     const bool fits = type == kDisplayQl ||
                                       (config_.VideoCard == 1 && (type == kDisplayQ60Large || type == kDisplayQ60Medium ||
                                                                   type == kDisplayQ60Small)) ||
                                       (config_.VideoCard == 2 && (type == kDisplayAuroraLarge ||
                                                                   type == kDisplayAuroraWindow || type == kDisplayAurora8Bit));
                     if (!fits) ar.Fail("a display mode of another video card");
                   }});
  parts.push_back({"SND ", 1, [this](CStateArchive& ar) { sound_.StateIo(ar); }});
  parts.push_back({"CONS", 1, [this](CStateArchive& ar) { console_.StateIo(ar); }});
  // The media in the slots. They are checked before anything is loaded (see CheckStateFits) and
  // never mounted from the file, so that a state cannot attach host folders or files itself.
  parts.push_back({"SLOT", 1, [this](CStateArchive& ar) {
                     // On loading, the records are read into this local array and then dropped.
                     // CheckStateFits has already compared them, and nothing in them is applied.
                     std::array<SlotRecord, kDriveSlotCount> slots;
                     if (!ar.Loading()) {
                       for (int i = 0; i < kDriveSlotCount; ++i) {
                         SlotRecord& slot = slots[i];
                         slot.line = drivers_.DescribeSlot(i + 1);
                         CDrive* drive = drivers_.Drive(i);
                         slot.image = drive && drive->ImageIdentity().has_value();
                         // If the image cannot be opened, its size and crc stay 0. Loading then
                         // reports the image as missing.
                         if (slot.image) MeasureImage(ImagePath(slot.line), slot.size, slot.crc);
                       }
                     }
                     SlotIo(ar, slots);
                   }});
  parts.push_back({"DRVS", 1, [this](CStateArchive& ar) { drivers_.StateIo(ar); }});
  parts.push_back({"PORT", 1, [this](CStateArchive& ar) {
                     ports_.StateIo(ar);
                     baudKeyword_.StateIo(ar);
                     tcp_.StateIo(ar);
                   }});
  // Last: where each host call was placed, including those InitROM placed in the saved session.
  parts.push_back({"HCAL", 1, HostCallSitesIo});
  return parts;
}

// An empty result means no session or no memory; SaveState relies on that. Each part is written
// into its own archive, and its bytes become one chunk.
std::vector<uint8_t> CQlMachine::CaptureState() {
  if (!Running() || !Bus.Base) return {};
  // Disk images hold everything written so far, so that their identity can be checked.
  drivers_.FlushAllDrives();
  StateImage image;
  // These header fields are what CheckStateFits compares with the configuration.
  image.header.machineKind = config_.Machine ? 1 : 0;
  image.header.ramKb = config_.Ram;
  image.header.videoCard = config_.VideoCard;
  image.header.expansion = config_.Expansion1;
  image.header.romCrc = romCrc_;
  for (StatePart& part : StateParts()) {
    CStateArchive ar;
    part.io(ar);
    image.chunks.push_back(StateChunk{part.id, part.version, std::move(ar.Output())});
  }
  return EncodeState(image);
}

bool CQlMachine::SaveState(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes = CaptureState();
  if (bytes.empty()) {
    error = "No QL session is running.";
    return false;
  }
  if (const int32_t result = WriteStateFile(path, bytes)) {
    error = "The state could not be written to " + path + " (" + std::strerror(result) + ").";
    return false;
  }
  LogLine("%s", ("Saved state " + path).c_str());
  return true;
}

bool CQlMachine::LoadState(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (const int32_t result = ReadStateFile(path, bytes)) {
    error = "The state file " + path + " could not be read (" + std::strerror(result) + ").";
    return false;
  }
  if (!RestoreState(bytes, error)) return false;
  LogLine("%s", ("Loaded state " + path).c_str());
  return true;
}

// Everything that can be checked without touching the machine.
bool CQlMachine::CheckStateFits(const StateImage& image, std::string& error) {
  const StateHeader& h = image.header;
  if (h.machineKind != (config_.Machine ? 1u : 0u)) {
    error = h.machineKind == 1 ? "The state is of a One Per Desk; this machine is a QL."
                               : "The state is of a QL; this machine is a One Per Desk.";
    return false;
  }
  if (h.ramKb != config_.Ram || h.videoCard != config_.VideoCard || h.expansion != config_.Expansion1) {
    error = "The state is of a machine with " + std::to_string(h.ramKb) + " KB of memory" +
            (h.videoCard != config_.VideoCard ? " and another video card" : "") +
            (h.expansion != config_.Expansion1 ? " and another expansion" : "") + "; this machine has " +
            std::to_string(config_.Ram) + " KB. Configure the same machine first.";
    return false;
  }
  std::vector<StatePart> parts = StateParts();
  for (const StateChunk& chunk : image.chunks) {
    const StatePart* part = nullptr;
    for (const StatePart& candidate : parts) {
      if (chunk.id == candidate.id) part = &candidate;
    }
    // Only known parts are checked. A chunk newer than its part cannot be read with this layout.
    if (part && chunk.version > part->version) {
      error = "The state file was written by a newer version of Tarvel (part " + chunk.id + ", version " +
              std::to_string(chunk.version) + ").";
      return false;
    }
  }
  for (const char* needed : {"MEM ", "CPU "}) {
    if (!FindChunk(image, needed)) {
      error = "The state file is damaged (it holds no " + std::string(needed) + "part).";
      return false;
    }
  }
  // Disk images: the same file, unchanged since the state was saved.
  if (const StateChunk* chunk = FindChunk(image, "SLOT")) {
    std::array<SlotRecord, kDriveSlotCount> slots;
    CStateArchive ar(chunk->bytes, chunk->version);
    SlotIo(ar, slots);
    if (!ar.Ok() || !ar.AtEnd()) {
      error = "The state file is damaged (its drive slots).";
      return false;
    }
    for (int i = 0; i < kDriveSlotCount; ++i) {
      const std::string current = drivers_.DescribeSlot(i + 1);
      // Slot descriptions must match character for character. An empty description is shown as
      // "nothing".
      if (current != slots[i].line) {
        error = "The state was saved with " + (slots[i].line.empty() ? std::string("nothing") : slots[i].line) +
                " in slot " + std::to_string(i + 1) + "; it now holds " +
                (current.empty() ? std::string("nothing") : current) + ". Put the same medium in the slot first.";
        return false;
      }
      if (!slots[i].image) continue;
      const std::string path = ImagePath(slots[i].line);
      uint64_t size = 0;
      uint32_t crc = 0;
      if (!MeasureImage(path, size, crc)) {
        error = "The disk image " + path + " in slot " + std::to_string(i + 1) + " is missing.";
        return false;
      }
      // The image is measured with the same routine that measured it when saving, so size and crc
      // are compared like with like.
      if (size != slots[i].size || crc != slots[i].crc) {
        error = "The disk image " + path + " in slot " + std::to_string(i + 1) +
                " has changed since the state was saved; it is not loaded, so that it is not damaged.";
        return false;
      }
    }
  }
  return true;
}

// Parts are loaded in StateParts order. A missing chunk leaves its part as the fresh session set
// it. The first damaged part stops the load, and the parts before it stay applied; RestoreState
// deals with that by replacing the session again.
bool CQlMachine::ApplyState(const StateImage& image, std::string& error) {
  std::vector<StatePart> parts = StateParts();
  for (StatePart& part : parts) {
    const StateChunk* chunk = FindChunk(image, part.id);
    if (!chunk) continue;  // an older file: the part keeps its fresh state
    CStateArchive ar(chunk->bytes, chunk->version);
    part.io(ar);
    // Bytes left over after a part has read its fields count as damage.
    if (ar.Ok() && !ar.AtEnd()) ar.Fail("a chunk is longer than its contents");
    if (!ar.Ok()) {
      error = "The state file is damaged (part " + chunk->id + ": " + ar.Error() + ").";
      return false;
    }
  }
  for (const StateChunk& chunk : image.chunks) {
    bool known = false;
    for (const StatePart& part : parts) known = known || chunk.id == part.id;
    if (!known) LogLine("%s", ("State: part " + chunk.id + " is not known here and was skipped").c_str());
  }
  // The display is converted in full, as it was just replaced.
  display_.RequestFullConversion();
  return true;
}

// The ROM crc is compared before the running session is touched when one runs, and again after the
// restart in every case. A copy of the running session is kept, so that a failure in ApplyState
// can bring it back. The error from the first failure is the one returned, as the rollback writes
// into a separate string.
bool CQlMachine::RestoreState(std::span<const uint8_t> bytes, std::string& error) {
  StateImage image;
  if (!DecodeState(bytes, image, error)) return false;
  if (!CheckStateFits(image, error)) return false;
  const bool wasRunning = Running();
  if (wasRunning && romCrc_ != image.header.romCrc) {
    error = "The state was saved with other ROMs than this machine has.";
    return false;
  }
  // The running session, to go back to should a part turn out damaged.
  std::vector<uint8_t> previous = wasRunning ? CaptureState() : std::vector<uint8_t>();
  // Stop is called before Start, so the old session is gone once this runs.
  auto replaceSession = [this]() -> int32_t {
    Stop();
    return Start();
  };
  // A failed start leaves no session. The old one was already stopped.
  if (const int32_t result = replaceSession(); result != 0) {
    error = "The QL could not be started for the state (error " + std::to_string(result) + ").";
    return false;
  }
  if (romCrc_ != image.header.romCrc) {
    // The ROM files changed under a running machine: its session is gone either way.
    Stop();
    error = "The state was saved with other ROMs than this machine has.";
    return false;
  }
  if (ApplyState(image, error)) return true;
  // Back to what ran before (or to no session).
  std::string ignored;
  StateImage before;
  // The previous session comes back only if there was one, it restarts, and its capture applies
  // cleanly. Otherwise the machine is left stopped. In both cases the load is reported as failed.
  if (wasRunning && replaceSession() == 0 && DecodeState(previous, before, ignored) && ApplyState(before, ignored)) {
    return false;
  }
  Stop();
  return false;
}

}  // namespace tarvel
