#pragma once
// The QL's serial and parallel devices: SER1-SER4 and PAR1-PAR2 as QDOS device drivers, the
// baud rate they share, and the same ports as the ZX8302 and the IPC reach them.
//
// While the ROM initialises, the drivers' stubs (host-call opcodes) and linkage blocks are
// written into the free area at $14000 and linked ahead of the ROM's own serial driver, so
// that OPEN "ser1..." reaches us. A SER channel is bound by the configuration ("SER" lines)
// to a numbered port (COMn), to the printer emulation, or to nothing; which host device a
// numbered port is comes from the user's own settings (HostPortDevices).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "devices/serial_channel.h"
#include "devices/serial_driver.h"
#include "machine/chips/chip_interfaces.h"

namespace tarvel {

class CStateArchive;

class CConfig;
class IDriveContext;

// Stubs of the simple devices: normal and SMSQ addresses.
inline constexpr uint32_t kSerStub = 0x1400A;
inline constexpr uint32_t kSerStubSmsq = 0xBFEA;
inline constexpr uint32_t kParStub = 0x14020;
inline constexpr uint32_t kParStubSmsq = 0xBFE4;
inline constexpr uint32_t kTcpStub = 0x14036;
inline constexpr uint32_t kTcpStubSmsq = 0xBFDE;

class CPortDevices : public ISerialPorts {
 public:
  static constexpr int kSerialCount = 4;
  static constexpr int kParallelCount = 2;
  static constexpr uint32_t kChannelBlockSize = 0x1A;
  static constexpr uint32_t kChannelIndexOffset = 0x18;

  // `memory` gives checked access to QL memory (the native drivers' context).
  CPortDevices(CConfig& config, IDriveContext& memory);
  ~CPortDevices() override;
  CPortDevices(const CPortDevices&) = delete;
  CPortDevices& operator=(const CPortDevices&) = delete;

  // The user's host devices for COM1-COM4 and LPT1-LPT2.
  HostPortDevices& HostDevices() { return hostDevices_; }
  // The printer emulation's byte sink for channels set to "Printer" (none: bytes dropped).
  void SetPrinterSink(IPrinterSink* sink) { printerSink_ = sink; }

  // Machine start and stop.
  void InitSerialPorts();
  void InitParallelPorts();
  void CloseSerialPorts();
  void CloseParallelPorts();
  // Inside the ROM's initialisation: SER always, PAR when configured. Ports still open from
  // an earlier QDOS are closed (nothing can reach their channels any more).
  void Install();
  // The host calls of the drivers (Install does this first; a loaded machine state too).
  void RegisterHostCalls();

  // MT.BAUD and the BAUD keyword: a rate from the list (with acceptLowWord, also one given by
  // its low 16 bits) becomes the rate of every serial channel. False for another rate or when
  // an open port refused it.
  bool SetBaud(uint32_t baud, bool acceptLowWord);
  uint32_t CurrentBaud() const { return currentBaud_; }
  // The QL's own serial hardware (ZX8302 transmitter, IPC commands): opens SER channel 0-3 at
  // a ZX8302 baud code unless it is open already.
  void OpenWithBaudCode(int channel, int baudCode);

  CSerial* Serial(int channel) { return channel >= 0 && channel < kSerialCount ? serial_[channel].get() : nullptr; }
  CSerial* Parallel(int channel) {
    return channel >= 0 && channel < kParallelCount ? parallel_[channel].get() : nullptr;
  }

  // Entry points (host calls).
  void SerIo();
  void SerOpen();
  void SerClose();
  void ParIo();
  void ParOpen();
  void ParClose();

  // ISerialPorts: ports 1 and 2 are SER1 and SER2.
  bool IsConfigured(int port) const override;
  bool IsOpen(int port) const override;
  int32_t Open(int port, int baudCode) override;
  void Close(int port) override;
  void Send(int port, uint8_t byte) override;
  bool IsHeld(int port) const override;
  int Receive(int port, uint8_t* buffer, int maximum) override;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  bool EnteredFromStub(uint32_t stub, int index);
  // Opens a channel object for a QDOS open: options, the host port, the channel block.
  int32_t OpenChannel(CSerial& port, int hostPortIndex, std::string_view options, uint32_t& block);
  void ChannelIo(CSerial& port);
  void PortIo(std::span<std::unique_ptr<CSerial>> ports, const char* badBlock);
  void CloseChannel(CSerial* port);
  std::string QdosName(uint32_t address, bool& addressError);

  CConfig& config_;
  IDriveContext& memory_;
  HostPortDevices hostDevices_;
  IPrinterSink* printerSink_ = nullptr;
  std::array<std::unique_ptr<CSerial>, kSerialCount> serial_;
  std::array<std::unique_ptr<CSerial>, kParallelCount> parallel_;
  uint32_t currentBaud_ = 9600;
  int32_t lastBaudCodeFailure_ = 0;
  uint32_t serStub_ = kSerStub;
  uint32_t parStub_ = kParStub;
};

}  // namespace tarvel
