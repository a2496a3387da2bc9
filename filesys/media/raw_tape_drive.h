#pragma once
// A raw microdrive tape (MDVRAW image) in a drive slot, played to the ROM's own microdrive
// driver through the ZX8302.
//
// The QL's microdrive is a loop of tape moving past a head at a steady speed. The ROM's driver
// sees it only through four things: a status byte (gap under the head, a byte ready to read, the
// transmit buffer still full), the two read registers (one per track), the control register
// (select, read, erase, write) and the gap interrupt. CRawTapeTransport models the tape going
// round at 25000 positions a second of processor time (one position every 300 cycles of the
// 7.5 MHz clock), so that the ROM's own timing loops and interrupts meet the tape exactly where
// a real cartridge would put it:
//   - the position follows processor time while the motor runs, and stays put while it stops;
//   - in erase mode every position passing the head is blanked, and in write mode the byte the
//     ROM last handed over is recorded on the first position of the right track (the two tracks
//     interleave as even and odd positions), one byte per track in turn;
//   - in read mode the driver's first read waits for a preamble (zeros, then $FF) and the bytes
//     of the stream follow it track by track;
//   - a gap event is armed for when the head is 52 positions into the next stretch of blank tape
//     at least 60 positions long, and the machine raises the gap interrupt when it comes.
// Every call takes the processor's time in cycles, so a test drives the tape with a plain number.
//
// CRawTapeDrive is the slot's drive: the image file mapped into memory (changes reach the file
// through the mapping), the tape's state across motor stops, and nothing of QDOS's file system:
// every directory call goes on to the ROM's own MDV driver (ServedByRomDriver).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "filesys/drive.h"
#include "filesys/media/mdv_raw_tape.h"

namespace tarvel {

class CNativeDrivers;

class CRawTapeTransport {
 public:
  // The microdrive control register (PC_MCTRL) as the tape reads it: the mode byte.
  static constexpr uint8_t kModeRead = 0x02;   // exactly this value: reading
  static constexpr uint8_t kModeWrite = 0x04;
  static constexpr uint8_t kModeErase = 0x08;
  // The status bits (low bits of PC_IPCRD).
  static constexpr uint8_t kStatusTransmitFull = 0x02;  // the byte handed over is not on tape yet
  static constexpr uint8_t kStatusDataReady = 0x04;     // a byte can be read
  static constexpr uint8_t kStatusGap = 0x08;           // blank tape under the head
  // A gap is a stretch of at least this many unrecorded positions; its event comes when the head
  // is this far into it.
  static constexpr uint32_t kGapMinimum = 60;
  static constexpr uint32_t kGapEventDepth = 52;

  CRawTapeTransport() = default;
  // A write-locked tape takes every byte handed over but records and erases nothing.
  CRawTapeTransport(RawTape tape, bool writeLocked) : tape_(tape), writeLocked_(writeLocked) {}

  // The drive became the selected one: the tape continues where it stopped; a fresh gap search.
  void MotorStart(uint64_t now);
  // Another drive (or none) was selected: the tape stays where it is.
  void MotorStop() { running_ = false; }
  bool Running() const { return running_; }

  // A control register write while selected: the byte is the new mode.
  void WriteControl(uint64_t now, uint8_t mode);
  // A byte for the tape (transmit data in microdrive mode); recorded as the tape moves.
  void WriteData(uint8_t value);
  uint8_t ReadStatus(uint64_t now);
  // The even track (PC_MDV) or the odd track (PC_MDV + 1).
  uint8_t ReadData(uint64_t now, bool oddTrack);
  // The gap event has come (not while writing or erasing): the search goes on to the next gap
  // and true is returned once for this one.
  bool GapDue(uint64_t now);
  // Processor time of the next gap event, when one is armed and counts (not in write or erase
  // mode).
  std::optional<uint64_t> NextEvent() const;

  // State for tests and the debugger.
  uint32_t Position() const { return position_; }
  uint8_t Mode() const { return mode_; }
  bool Synchronising() const { return sync_; }
  bool GapArmed() const { return armed_; }
  uint64_t GapEventTime() const { return eventTime_; }
  uint32_t BytesWritten() const { return written_; }
  const RawTape& Tape() const { return tape_; }

 private:
  void Move(uint64_t now);
  uint32_t HeadAt(uint64_t now) const;
  void SearchPreamble();
  void GapSearch(uint64_t now, bool fresh);

  RawTape tape_;
  bool writeLocked_ = false;
  bool running_ = false;
  uint32_t position_ = 0;
  uint64_t start_ = 0;
  uint8_t mode_ = 0;
  uint8_t pendingByte_ = 0;
  bool pending_ = false;
  uint32_t written_ = 0;
  bool sync_ = false;
  uint32_t syncPosition_ = 0;
  bool dataReady_ = false;
  bool armed_ = false;
  uint32_t searchPosition_ = 0;
  uint64_t eventTime_ = 0;
};

class CRawTapeDrive : public CDrive {
 public:
  ~CRawTapeDrive() override;
  // Maps the MDVRAW image for slot 0-7: kErrNotMicrodriveImage / kErrTruncatedMicrodriveImage
  // for a file that is not a valid one, a host error when it cannot be opened or is mounted
  // writable elsewhere (flock). A file that cannot be written gives a write-locked tape.
  static int32_t Open(const std::string& path, int slot, std::unique_ptr<CRawTapeDrive>& drive);

  // The ROM's driver serves every call; these answer only when it is missing.
  int32_t OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create, bool readOnly,
                   bool overwrite) override;
  int32_t DeleteFile(IDriveContext& context, uint32_t channel) override;
  int32_t OpenDirectory(IDriveContext& context, uint32_t channel) override;
  int32_t Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                 uint32_t& totalSectors) override;
  int32_t FlushAll() override;
  std::string GetDescription() override { return "MDV:" + path_; }
  std::optional<ImageFileIdentity> ImageIdentity() override { return identity_; }
  bool ServedByRomDriver() override { return true; }

  CRawTapeTransport& Transport() { return transport_; }
  const std::string& Path() const { return path_; }
  // The medium name of the first sector recorded on the tape, without trailing spaces ("" for
  // a tape without sectors).
  std::string RecordedMediumName() const;

 private:
  CRawTapeDrive(const std::string& path, int slot);

  std::string path_;
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  std::size_t size_ = 0;
  ImageFileIdentity identity_;
  CRawTapeTransport transport_;
};

// A file that starts with the MDVRAW signature.
bool IsRawTapeImage(const std::string& path);

// Mounts the MDVRAW image in slot 0-7 (logged "Mount %d MDVRAW %s"): 0, or why not (logged).
// The slot's medium name is the one recorded on the tape, or the file's name for a blank tape.
int32_t MountRawTape(CNativeDrivers& drivers, int slot, const std::string& path);

// Writes a new blank MDVRAW image of the duration (2 to 10 seconds) and mounts it in slot 0-7
// (logged "Create %d MDVRAW image %s"). A failed mount deletes the new file again.
int32_t CreateRawTape(CNativeDrivers& drivers, int slot, const std::string& path, double seconds);

}  // namespace tarvel
