/*
 * Connects the QDOS SER and PAR drivers to host ports. Install registers six host calls through
 * one active object, closes ports left open and writes the driver stubs, choosing SMSQ or QDOS
 * variants. Each stub entry checks that it was reached from its own stub slot, then opens, does
 * I/O on, or closes a channel whose QL channel block stores the port index. SER ports are CSer or
 * CSerialPrinter objects chosen by configuration, PAR ports are CPar, and one current rate is
 * shared by BAUD, baud codes and later opens. The ISerialPorts methods give host code 1-based
 * access to the same SER ports.
 */
#include "devices/port_devices.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "config/config.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "devices/qdos_calls.h"
#include "filesys/drive.h"
#include "machine/machine_flags.h"
#include "machine/state/state_archive.h"
#include "support/ascii.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {

namespace {

// Registered host calls reach the object that last called RegisterHostCalls through this pointer.
CPortDevices* activePorts = nullptr;

// One plain function per member, so that a host-call table entry can dispatch to the active
// object; with none active, it raises an illegal instruction.
template <void (CPortDevices::*Entry)()>
void Enter() {
  if (activePorts) {
    (activePorts->*Entry)();
  } else {
    RaiseException(kVectorIllegal);
  }
}

// The rates SetBaud accepts. Several exceed 65535, so a 16-bit word can name those only by their
// low half.
constexpr uint32_t kBaudRates[] = {75,    110,   150,   300,    600,    1200,   2400,   4800,   7200,
                                   9600,  14400, 19200, 28800,  31250,  33600,  38400,  56000,  57600,
                                   74880, 100000, 115200, 128000, 230400, 256000, 460800, 576000};

// Operation codes of SER and PAR channels.
enum : uint32_t {
  kTestPending = 0,
  kFetchByte = 1,
  kFetchLine = 2,
  kFetchString = 3,
  kSendByte = 5,
  kSendString = 7,
};

}  // namespace

CPortDevices::CPortDevices(CConfig& config, IDriveContext& memory) : config_(config), memory_(memory) {}

CPortDevices::~CPortDevices() {
  CloseSerialPorts();
  CloseParallelPorts();
  if (activePorts == this) {
    activePorts = nullptr;
    for (uint16_t i = 0; i < 3; ++i) {
      UnregisterHostCall(static_cast<uint16_t>(kHostCallSerIo + i));
      UnregisterHostCall(static_cast<uint16_t>(kHostCallParIo + i));
    }
  }
}

// ---- Life cycle -----------------------------------------------------------------------------

void CPortDevices::InitSerialPorts() {
  for (int i = 0; i < kSerialCount; ++i) {
    // SerType 2 makes the port a printer; 0 leaves the channel unconfigured.
    const bool printer = config_.SerType[i] == 2;
    std::unique_ptr<CSerial>& port = serial_[i];
    // A port whose kind no longer matches the configuration is replaced; a matching one is kept
    // and only closed.
    if (port && (dynamic_cast<CSerialPrinter*>(port.get()) != nullptr) != printer) port.reset();
    if (!port) {
      if (printer) {
        port = std::make_unique<CSerialPrinter>(i, printerSink_);
      } else {
        port = std::make_unique<CSer>(i, hostDevices_);
      }
    }
    port->ClosePort(false);
  }
  // The next baud-code failure is reported even if it repeats one from before this initialisation.
  currentBaud_ = 9600;
  lastBaudCodeFailure_ = 0;
}

void CPortDevices::InitParallelPorts() {
  for (int i = 0; i < kParallelCount; ++i) {
    if (!parallel_[i]) parallel_[i] = std::make_unique<CPar>(i, hostDevices_);
    parallel_[i]->ClosePort(false);
  }
}

void CPortDevices::CloseSerialPorts() {
  for (auto& port : serial_) {
    if (port) port->ClosePort(false);
    // Ports are destroyed, and a later open or Install creates them again through the Init
    // methods.
    port.reset();
  }
}

void CPortDevices::CloseParallelPorts() {
  for (auto& port : parallel_) {
    if (port) port->ClosePort(false);
    port.reset();
  }
}

void CPortDevices::RegisterHostCalls() {
  activePorts = this;
  RegisterHostCall(kHostCallSerIo, &Enter<&CPortDevices::SerIo>);
  RegisterHostCall(kHostCallSerIo + 1, &Enter<&CPortDevices::SerOpen>);
  RegisterHostCall(kHostCallSerIo + 2, &Enter<&CPortDevices::SerClose>);
  RegisterHostCall(kHostCallParIo, &Enter<&CPortDevices::ParIo>);
  RegisterHostCall(kHostCallParIo + 1, &Enter<&CPortDevices::ParOpen>);
  RegisterHostCall(kHostCallParIo + 2, &Enter<&CPortDevices::ParClose>);
}

// The drivers as a machine state finds them: the QL's side is in its memory; the host ports come
// back closed, so that a channel of the saved session gets "channel not open" on its next use.
void CPortDevices::StateIo(CStateArchive& ar) {
  bool installed = activePorts == this;
  ar.Io(installed);
  ar.Io(currentBaud_);
  ar.Io(lastBaudCodeFailure_);
  ar.Io(serStub_);
  ar.Io(parStub_);
  // Only the registration is restored; the ports themselves stay closed.
  if (ar.Loading() && installed) RegisterHostCalls();
}

void CPortDevices::Install() {
  RegisterHostCalls();

  // A new QDOS holds no channel of ours: whatever an earlier one left open is closed.
  for (auto& port : serial_) {
    if (port) port->ClosePort(false);
  }
  for (auto& port : parallel_) {
    if (port) port->ClosePort(false);
  }
  // A null first port means the ports were never created or were closed.
  if (!serial_[0]) InitSerialPorts();

  const bool smsq = MachineFlags.SmsqRunning;
  // The stub address is kept because EnteredFromStub checks PC against it and the machine state
  // saves it.
  serStub_ = smsq ? kSerStubSmsq : kSerStub;
  parStub_ = smsq ? kParStubSmsq : kParStub;
  InstallSimpleDriver(serStub_, kHostCallSerIo);
  LogLine(" > SER");
  // The PAR driver exists only when the configuration has a parallel port.
  if (config_.HasParPort) {
    if (!parallel_[0]) InitParallelPorts();
    InstallSimpleDriver(parStub_, kHostCallParIo);
  }
}

// ---- Baud rate ------------------------------------------------------------------------------

bool CPortDevices::SetBaud(uint32_t baud, bool acceptLowWord) {
  uint32_t rate = 0;
  // Exact match first.
  for (uint32_t entry : kBaudRates) {
    if (entry == baud) rate = entry;
  }
  if (rate == 0 && acceptLowWord) {
    // A rate above 65535 passed as a word is found by its low 16 bits.
    for (uint32_t entry : kBaudRates) {
      // For example, 100000 is 0x186A0, so a word value of 34464 (0x86A0) selects 100000.
      if ((entry & 0xFFFF) == (baud & 0xFFFF)) rate = entry;
    }
  }
  if (rate == 0) return false;
  // The current rate changes before the open ports are told. The first port that refuses stops the
  // loop, and its error is reported.
  currentBaud_ = rate;
  for (auto& port : serial_) {
    if (!port || !port->IsOpen()) continue;
    if (int32_t error = port->SetBaud(rate)) {
      ReportError(error);
      return false;
    }
  }
  return true;
}

void CPortDevices::OpenWithBaudCode(int channel, int baudCode) {
  // Code 0 gives 19200, each step halves it (code 3 gives 2400), and code 7 would give 150, which
  // becomes 110. Codes outside 0..7 are clamped.
  uint32_t rate = 19200u >> std::clamp(baudCode, 0, 7);
  if (rate == 150) rate = 110;
  currentBaud_ = rate;
  // An unconfigured or out-of-range channel changes only the current rate.
  if (channel < 0 || channel >= kSerialCount || config_.SerType[channel] == 0) return;
  if (!serial_[channel]) InitSerialPorts();
  CSerial& port = *serial_[channel];
  if (port.IsOpen()) return;
  port.ResetState(true);
  port.inputAllowed = port.outputAllowed = true;
  const int32_t result = port.OpenPort(static_cast<int>(config_.SerPort[channel]), rate);
  // A failure equal to the previous one is not reported again; a success clears the memory.
  if (result != 0 && result != lastBaudCodeFailure_) ReportError(result);
  lastBaudCodeFailure_ = result;
}

// ---- ISerialPorts ---------------------------------------------------------------------------

bool CPortDevices::IsConfigured(int port) const {
  // Ports are numbered from 1 here and stored from 0.
  return port >= 1 && port <= kSerialCount && config_.SerType[port - 1] != 0;
}

bool CPortDevices::IsOpen(int port) const {
  return port >= 1 && port <= kSerialCount && serial_[port - 1] && serial_[port - 1]->IsOpen();
}

int32_t CPortDevices::Open(int port, int baudCode) {
  OpenWithBaudCode(port - 1, baudCode);
  // A port that did not open yields the last failure recorded by the baud-code open.
  return IsOpen(port) ? 0 : lastBaudCodeFailure_;
}

void CPortDevices::Close(int port) {
  if (IsOpen(port)) serial_[port - 1]->ClosePort(true);
}

void CPortDevices::Send(int port, uint8_t byte) {
  if (!IsOpen(port)) return;
  uint32_t sent = 0;
  // The count sent and any error are discarded.
  serial_[port - 1]->Write(&byte, 1, sent);
}

bool CPortDevices::IsHeld(int port) const { return IsOpen(port) && serial_[port - 1]->IsHeld(); }

int CPortDevices::Receive(int port, uint8_t* buffer, int maximum) {
  if (!IsOpen(port) || maximum <= 0) return 0;
  uint32_t got = 0;
  serial_[port - 1]->ReadBytes(buffer, static_cast<uint32_t>(maximum), got);
  return static_cast<int>(got);
}

// ---- Entry points ---------------------------------------------------------------------------

bool CPortDevices::EnteredFromStub(uint32_t stub, int index) {
  // Under SMSQ the check is skipped. Otherwise PC must be just past the host-call word of slot
  // `index`, whose words are 2 bytes apart: open (slot 1) needs PC == stub + 4.
  if (MachineFlags.SmsqRunning || PcAddress() == stub + 2u * static_cast<uint32_t>(index) + 2) return true;
  RaiseException(kVectorIllegal);
  return false;
}

std::string CPortDevices::QdosName(uint32_t address, bool& addressError) {
  // A QDOS name is a length word followed by its characters, so an odd address is an address
  // error.
  addressError = (address & 1) != 0;
  std::string name;
  uint16_t length = 0;
  if (addressError || !memory_.ReadWord(address, length)) return name;
  // At most 64 characters are copied. A longer name gets a '?' appended, so it matches none of the
  // names the opens accept.
  for (uint32_t i = 0; i < length && i < 64; ++i) {
    uint8_t c = 0;
    if (!memory_.ReadByte(address + 2 + i, c)) break;
    name.push_back(static_cast<char>(c));
  }
  if (length > 64) name.push_back('?');  // too long for any of our names
  return name;
}

int32_t CPortDevices::OpenChannel(CSerial& port, int hostPortIndex, std::string_view options, uint32_t& block) {
  block = 0;
  if (port.IsOpen()) return QdosInUse;
  // The handshake state is reset according to whether the port can handshake.
  port.ResetState(port.HandshakeCapable());
  if (port.ApplyOptions(options) != 0) return QdosBadParameter;
  if (int32_t error = port.OpenPort(hostPortIndex, currentBaud_)) {
    ReportError(error);
    return QdosBadMedium;
  }
  int32_t error = 0;
  // The block is allocated only after the port opened, so an open failure leaves nothing to
  // release.
  block = AllocateChannelBlock(kChannelBlockSize, error);
  if (error != 0) {
    // Without a channel nothing could ever close the port again.
    port.ClosePort(false);
    return error;
  }
  // The port index stored in the block is how I/O and close find the port again.
  memory_.WriteByte(block + kChannelIndexOffset, static_cast<uint8_t>(port.ChannelIndex()));
  return 0;
}

void CPortDevices::SerOpen() {
  if (!EnteredFromStub(serStub_, 1)) return;
  bool addressError = false;
  const std::string name = QdosName(CpuState.A[0], addressError);
  if (addressError) {
    RaiseException(kVectorAddressError);
    return;
  }
  int32_t result = QdosNotFound;
  uint32_t block = 0;
  const std::string prefix = AsciiUpper(name.substr(0, 3));
  const bool smsq = MachineFlags.SmsqRunning;
  // The prefix compares case-insensitively, and the name must be 3 to 8 characters long. SRX
  // (receive only) and STX (transmit only) are accepted only under SMSQ.
  if (name.size() >= 3 && name.size() <= 8 && (prefix == "SER" || (smsq && (prefix == "SRX" || prefix == "STX")))) {
    int channel = 0;
    size_t options = 3;
    // A digit 1 to 4 picks channel 0 to 3 and moves the options start past it. "SER2H" gives
    // channel 1 with options "H"; without a digit, channel 0 is used.
    if (name.size() > 3 && name[3] >= '1' && name[3] <= '4') {
      channel = name[3] - '1';
      options = 4;
    }
    if (config_.SerType[channel] == 0) {
      result = QdosBadMedium;
    } else {
      if (!serial_[channel]) InitSerialPorts();
      CSerial& port = *serial_[channel];
      // Directions change only on a closed port, so an attempt that fails as in use leaves an open
      // channel's directions alone.
      if (!port.IsOpen()) {
        port.inputAllowed = prefix != "STX";
        port.outputAllowed = prefix != "SRX";
      }
      result = OpenChannel(port, static_cast<int>(config_.SerPort[channel]), std::string_view(name).substr(options),
                           block);
    }
  }
  CpuState.D[0] = static_cast<uint32_t>(result);
  if (result == 0) CpuState.A[0] = block;
  ReturnFromDriverCall();
}

void CPortDevices::ParOpen() {
  if (!EnteredFromStub(parStub_, 1)) return;
  bool addressError = false;
  const std::string name = QdosName(CpuState.A[0], addressError);
  if (addressError) {
    RaiseException(kVectorAddressError);
    return;
  }
  int32_t result = QdosNotFound;
  uint32_t block = 0;
  const std::string& device = config_.ParPortName;
  // The name must start with the configured device name and may carry up to 3 more characters.
  // Clearing bit 0x20 compares letters regardless of case.
  bool match = !device.empty() && name.size() >= device.size() && name.size() <= device.size() + 3;
  for (size_t i = 0; match && i < device.size(); ++i) {
    match = (name[i] & ~0x20) == (device[i] & ~0x20);
  }
  if (match) {
    size_t options = device.size();
    int channel = 0;
    // A trailing 1 or 2 picks the channel; otherwise channel 0 is used.
    if (name.size() > options && (name[options] == '1' || name[options] == '2')) {
      channel = name[options] - '1';
      ++options;
    }
    if (!parallel_[channel]) InitParallelPorts();
    CSerial& port = *parallel_[channel];
    port.inputAllowed = false;
    port.outputAllowed = true;
    // The host port index of a parallel channel is its channel number.
    result = OpenChannel(port, channel, std::string_view(name).substr(options), block);
  }
  CpuState.D[0] = static_cast<uint32_t>(result);
  if (result == 0) CpuState.A[0] = block;
  ReturnFromDriverCall();
}

void CPortDevices::SerIo() {
  if (!EnteredFromStub(serStub_, 0)) return;
  PortIo(std::span<std::unique_ptr<CSerial>>(serial_), "Bad serial channel block");
}

void CPortDevices::ParIo() {
  if (!EnteredFromStub(parStub_, 0)) return;
  PortIo(std::span<std::unique_ptr<CSerial>>(parallel_), "Bad parallel port channel block");
}

// An I/O call on the channel whose block (A0) names its port; a block naming no open port is
// refused with `badBlock` shown.
void CPortDevices::PortIo(std::span<std::unique_ptr<CSerial>> ports, const char* badBlock) {
  uint8_t index = 0xFF;
  // If the read fails, the index stays 0xFF and the block is refused.
  memory_.ReadByte(CpuState.A[0] + kChannelIndexOffset, index);
  if (index >= ports.size() || !ports[index]) {
    ShowInfo(badBlock);
    CpuState.D[0] = static_cast<uint32_t>(QdosBadParameter);
  } else {
    ChannelIo(*ports[index]);
  }
  // Every path, refused or not, returns to the driver's caller.
  ReturnFromDriverCall();
}

void CPortDevices::ChannelIo(CSerial& port) {
  uint32_t& d0 = CpuState.D[0];
  uint32_t& d1 = CpuState.D[1];
  uint32_t& a1 = CpuState.A[1];
  if (!port.IsOpen()) {
    d0 = static_cast<uint32_t>(QdosChannelNotOpen);
    return;
  }
  // The operation is the low byte of D0.
  const uint32_t operation = d0 & 0xFF;
  const bool fetch = operation <= kFetchString;
  const bool send = operation == kSendByte || operation == kSendString;
  // Operations 0 to 3 need input allowed, 5 and 7 need output allowed, and any other operation is
  // a bad parameter.
  if ((fetch && !port.inputAllowed) || (send && !port.outputAllowed) || (!fetch && !send)) {
    d0 = static_cast<uint32_t>(QdosBadParameter);
    return;
  }
  // Received bytes go to QL memory only where it is RAM; elsewhere they are consumed.
  auto store = [this](uint32_t address, const uint8_t* bytes, uint32_t count) {
    // Bytes bound for memory outside RAM are dropped, but D1 and A1 still advance by the count
    // received.
    if (count == 0 || address < kRamStart || uint64_t{address} + count > memory_.RamTop()) return;
    std::memcpy(memory_.Memory().data() + address, bytes, count);
    memory_.MemoryWritten(address, count);
  };
  int32_t result = 0;
  switch (operation) {
    case kTestPending:
      result = port.TestPending();
      break;
    case kFetchByte: {
      uint8_t byte = 0;
      uint32_t got = 0;
      result = port.ReadBytes(&byte, 1, got);
      // Only the low byte of D1 receives the byte.
      if (got == 1) d1 = (d1 & 0xFFFFFF00u) | byte;
      break;
    }
    case kFetchLine:
    case kFetchString: {
      const uint16_t length = static_cast<uint16_t>(CpuState.D[2]);
      const uint16_t done = static_cast<uint16_t>(d1);
      // D2's low word is the total length and D1's low word is the count already done. D2 = 80
      // with D1 = 30 leaves room for 50; done at or past the length leaves 0.
      const uint32_t room = length > done ? static_cast<uint32_t>(length - done) : 0;
      std::vector<uint8_t> buffer(room);
      uint32_t got = 0;
      result = operation == kFetchLine ? port.ReadLine(buffer.data(), room, got)
                                       : (room == 0 ? 0 : port.ReadBytes(buffer.data(), room, got));
      store(a1, buffer.data(), got);
      // The count is added to all of D1 and A1, so a repeated call continues where this one
      // stopped.
      d1 += got;
      a1 += got;
      break;
    }
    case kSendByte: {
      const uint8_t byte = static_cast<uint8_t>(d1);
      uint32_t sent = 0;
      result = port.Write(&byte, 1, sent);
      break;
    }
    case kSendString: {
      const uint16_t length = static_cast<uint16_t>(CpuState.D[2]);
      const uint16_t done = static_cast<uint16_t>(d1);
      const uint32_t count = length > done ? static_cast<uint32_t>(length - done) : 0;
      // The whole remaining range must lie in the memory image, because it is sent straight from
      // there.
      if (!memory_.InImage(a1, count)) {
        result = QdosBadParameter;
        break;
      }
      uint32_t sent = 0;
      result = count == 0 ? 0 : port.Write(memory_.Memory().data() + a1, count, sent);
      // A partial write advances by what was sent, so the caller can send the rest.
      d1 += sent;
      a1 += sent;
      break;
    }
  }
  d0 = static_cast<uint32_t>(result);
}

void CPortDevices::CloseChannel(CSerial* port) {
  if (port && port->IsOpen()) {
    // A close error is reported, but the channel still closes with D0 = 0.
    if (int32_t error = port->ClosePort(true)) ReportError(error);
  }
  // The block is released even when no port matched its index.
  ReleaseChannelBlock(CpuState.A[0]);
  CpuState.D[0] = 0;
  ReturnFromDriverCall();
}

void CPortDevices::SerClose() {
  if (!EnteredFromStub(serStub_, 2)) return;
  uint8_t index = 0xFF;
  memory_.ReadByte(CpuState.A[0] + kChannelIndexOffset, index);
  // An index outside the SER ports gives no port, so only the block is released.
  CloseChannel(index < kSerialCount ? serial_[index].get() : nullptr);
}

void CPortDevices::ParClose() {
  if (!EnteredFromStub(parStub_, 2)) return;
  uint8_t index = 0xFF;
  memory_.ReadByte(CpuState.A[0] + kChannelIndexOffset, index);
  CloseChannel(index < kParallelCount ? parallel_[index].get() : nullptr);
}

}  // namespace tarvel
