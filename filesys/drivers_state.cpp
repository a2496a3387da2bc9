// The directory driver's host side in a machine state: what InitROM set up, and the open
// channels. Host files of host-folder channels are kept by name and position; after a restore
// each is opened again on its first use (a file that is gone by then gives the channel "not
// found"). Files of other drives are not kept: their channels answer "not found" as well.
#include "filesys/host/host_drive.h"
#include "filesys/host/host_file.h"
#include "filesys/native_drivers.h"
#include "filesys/open_file_table.h"
#include "machine/state/state_archive.h"

namespace tarvel {

namespace {
constexpr uint8_t kKeptNone = 0;
constexpr uint8_t kKeptHostFile = 1;
}  // namespace

void OpenFileTable::StateIo(CStateArchive& ar) {
  ar.Io(seed_);
  ar.Io(nextSerial_);
  IoRandomEngine(ar, random_);
}

void CNativeDrivers::StateIo(CStateArchive& ar) {
  ar.Io(installedNames_, 64);
  ar.Io(romMdvDriver_);
  ar.Io(physicalLength_);
  ar.Io(stubBase_);
  ar.Io(installed_);
  ar.Io(firstCallSeen_);
  ar.Io(lastActiveSlot_);
  files_.StateIo(ar);

  // The open files, each with what it is.
  std::vector<std::pair<uint32_t, QFile*>> kept;
  if (!ar.Loading()) {
    files_.ForEachEntry([&kept](uint32_t id, QFile& file) { kept.emplace_back(id, &file); });
  }
  const uint32_t count = ar.Count(kept.size(), 1u << 20);
  for (uint32_t i = 0; i < count && ar.Ok(); ++i) {
    uint32_t id = ar.Loading() ? 0 : kept[i].first;
    QFile* file = ar.Loading() ? nullptr : kept[i].second;
    auto* hostFile = dynamic_cast<CHostFile*>(file);
    uint8_t kind = hostFile && !hostFile->IsDirectory ? kKeptHostFile : kKeptNone;
    int32_t slot = file ? file->Slot : 0;
    uint32_t serial = file ? file->Serial : 0;
    bool retained = !ar.Loading() && files_.IsRetained(id);
    ar.Io(id);
    ar.Io(kind);
    ar.Io(slot);
    ar.Io(serial);
    ar.Io(retained);
    if (kind == kKeptNone) continue;
    if (kind != kKeptHostFile || slot < 0 || slot >= kDriveSlotCount) {
      ar.Fail("an open file of unknown kind");
      return;
    }
    if (!ar.Loading()) {
      hostFile->StateIo(ar);
      continue;
    }
    // The slot's drive was checked or mounted before the drivers' chunk is read; a slot that
    // no longer holds a host folder leaves the channel without its file ("not found").
    auto* drive = dynamic_cast<CHostDrive*>(slots_[slot].drive.get());
    std::shared_ptr<HostDriveShared> shared = drive ? drive->Shared() : std::make_shared<HostDriveShared>();
    auto restored = std::make_unique<CHostFile>(slot, shared);
    restored->StateIo(ar);
    restored->Serial = serial;
    if (drive && ar.Ok()) files_.Restore(id, std::move(restored), retained);
  }
}

}  // namespace tarvel
