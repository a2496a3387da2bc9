/*
 * Gives QL programs TCP sockets through three host calls entered from a small 68k driver stub:
 * open, I/O and close each reach the active CTcpDevice via Enter. Each socket lives in slots_, and
 * its index is stored in the QL channel block at kSocketSlotOffset. Index 0 is never handed out,
 * so a stored 0 means a channel without a socket, and such a channel serves name look-ups instead.
 * Host errno values become Winsock numbers, which are kept in lastError_ for operation 0x7C and
 * turned into QDOS codes for the stream operations. Install must run before any call reaches the
 * device, and a loaded state registers the calls again but has no sockets.
 */
#include "devices/tcp_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "devices/port_devices.h"
#include "devices/qdos_calls.h"
#include "filesys/drive.h"
#include "machine/machine_flags.h"
#include "machine/state/state_archive.h"
#include "support/log.h"

namespace tarvel {

namespace {

// The device that the registered host calls reach. It is set by RegisterHostCalls and cleared only
// by the destructor of that same device.
CTcpDevice* activeTcp = nullptr;

// Gives each member entry its own plain function, so a host-call number can be registered as a
// function pointer and still reach the active device. With no device active, the call raises the
// illegal-instruction exception.
template <void (CTcpDevice::*Entry)()>
void Enter() {
  if (activeTcp) {
    (activeTcp->*Entry)();
  } else {
    RaiseException(kVectorIllegal);
  }
}

// How long an open or a look-up may hold the emulation: a local peer answers well within it;
// a distant one finishes its connect in the background.
constexpr int kConnectWaitMs = 250;
// Resolve's upper bound. After it the caller gets a try-again error while the look-up goes on
// running on its own thread.
constexpr int kResolveWaitMs = 2000;

// QDOS system variables of the channel table.
constexpr uint32_t kSvChannelMax = 0x72;
// Accept reads the word at kSvChannelMax as the highest valid channel index and the long at
// kSvChannelBase as the address of the table of channel block pointers.
constexpr uint32_t kSvChannelBase = 0x78;

// Winsock's names for the socket options and send flags the QL may use.
constexpr uint32_t kWsaSolSocket = 0xFFFF;
// Level and option numbers as the QL passes them in D2 and A2 to operation 0x56, where they are
// turned into the host's own.
constexpr uint32_t kWsaIpprotoTcp = 6;
// Errors the socket operations store in lastError_ and return directly when no host errno is
// involved.
constexpr int32_t kWsaFault = 10014;
constexpr int32_t kWsaInvalid = 10022;
constexpr int32_t kWsaNoProtocolOption = 10042;
constexpr int32_t kWsaOperationNotSupported = 10045;
constexpr int32_t kWsaAddressFamily = 10047;

struct ErrnoEntry {
  int errnoValue;
  int32_t winsock;
};
// Searched linearly by WinsockErrorFromErrno. EPIPE and ECONNABORTED share a result, as do EMFILE
// and ENFILE, so the mapping cannot be reversed.
constexpr ErrnoEntry kErrnoTable[] = {
    {EINTR, 10004},         {EBADF, 10009},           {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},        {EMFILE, 10024},          {EAGAIN, 10035},       {EINPROGRESS, 10036},
    {EALREADY, 10037},      {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},  {EPIPE, 10053},           {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {EISCONN, 10056},       {ENOTCONN, 10057},        {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061},    {ELOOP, 10062},        {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},     {EHOSTUNREACH, 10065},    {ENOMEM, 8},           {ENFILE, 10024},
};

// Reads a long in the QL's big-endian order; the bytes 00 00 01 02 give 258.
uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A name look-up that may take no longer than the emulation can wait. A look-up that is still
// running when time is up finishes on its own thread, which owns everything it touches.
struct Resolution {
  // The first canonical name the resolver gave, or empty if it gave none.
  std::string canonical;
  // IPv4 addresses in the resolver's order, repeats included; LookupIo removes the repeats.
  std::vector<sockaddr_in> addresses;
};

// Returns 0 and fills `out`, or returns a Winsock number and leaves `out` untouched. An empty host
// or service is passed to getaddrinfo as null.
int32_t Resolve(const std::string& host, const std::string& service, Resolution& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_CANONNAME;
  // Held through a shared_ptr that the worker copies. A thread that outlives Resolve therefore
  // still has a live mutex and result to write into, and its late result is simply dropped.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = 0;
    Resolution resolution;
  };
  auto shared = std::make_shared<Shared>();
  // Host, service and hints are captured by value, so the detached thread never refers to
  // Resolve's stack.
  auto work = [shared, host, service, hints] {
    addrinfo* list = nullptr;
    const int result =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &list);
    Resolution found;
    if (result == 0) {
      for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_canonname && found.canonical.empty()) found.canonical = entry->ai_canonname;
        // The length is checked before the address is reinterpreted as sockaddr_in.
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
          found.addresses.push_back(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr));
        }
      }
      ::freeaddrinfo(list);
    }
    // The result is stored and `finished` is set under the lock before the notify, so the waiting
    // predicate never sees a half-written result.
    std::lock_guard lock(shared->mutex);
    shared->result = result;
    shared->resolution = std::move(found);
    shared->finished = true;
    shared->done.notify_all();
  };
  // Numbers need no look-up and are answered at once.
  in_addr numeric{};
  if (!host.empty() && ::inet_pton(AF_INET, host.c_str(), &numeric) == 1 &&
      std::all_of(service.begin(), service.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    work();
  } else {
    std::thread(work).detach();
  }
  std::unique_lock lock(shared->mutex);
  // The predicate makes the wait end early once the worker has finished; after an inline run it
  // returns at once.
  if (!shared->done.wait_for(lock, std::chrono::milliseconds(kResolveWaitMs), [&] { return shared->finished; })) {
    return kWsaTryAgain;
  }
  if (shared->result != 0) return WinsockErrorFromResolver(shared->result);
  if (shared->resolution.addresses.empty()) return kWsaHostNotFound;
  out = std::move(shared->resolution);
  return 0;
}

}  // namespace

// Returns 0 for 0. EWOULDBLOCK is checked before the table, so where it equals EAGAIN, as on
// Linux, both give kWsaWouldBlock.
int32_t WinsockErrorFromErrno(int errnoValue) {
  if (errnoValue == 0) return 0;
  if (errnoValue == EWOULDBLOCK) return kWsaWouldBlock;
  for (const ErrnoEntry& entry : kErrnoTable) {
    if (entry.errnoValue == errnoValue) return entry.winsock;
  }
  // Keeps the result positive and nonzero: an errno of 71, which is not in the table, gives 10900
  // + (71 & 0x3F) = 10907.
  return 10000 + 900 + (errnoValue & 0x3F);  // outside Winsock's own numbers: still a failure
}

// Turns getaddrinfo's codes into Winsock numbers; codes not listed all give the same catch-all
// number.
int32_t WinsockErrorFromResolver(int gaiResult) {
  switch (gaiResult) {
    case 0: return 0;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return kWsaHostNotFound;
    case EAI_SERVICE: return 10109;  // WSATYPE_NOT_FOUND
    case EAI_MEMORY: return 8;
    case EAI_FAMILY: return kWsaAddressFamily;
    case EAI_SYSTEM: return WinsockErrorFromErrno(errno);
    default: return 11003;  // WSANO_RECOVERY
  }
}

// A value of 0 or less is already a QDOS code and passes through unchanged. Positive Winsock
// numbers shrink to a few QDOS codes, and every kind of connection loss becomes end of file, so a
// QL read loop ends.
int32_t QdosCodeForSocketError(int32_t error) {
  if (error <= 0) return error;
  switch (error) {
    case 8: return QdosOutOfMemory;
    case kWsaWouldBlock: return QdosNotComplete;
    case kWsaAddressInUse: return QdosInUse;
    case kWsaNetReset:
    case kWsaConnectionAborted:
    case kWsaConnectionReset:
    case kWsaDisconnected:
      return QdosEndOfFile;
    default: return QdosTransmissionError;
  }
}

// Slot 0 is a placeholder, so the first socket gets index 1.
CTcpDevice::CTcpDevice(CConfig& config, IDriveContext& memory) : config_(config), memory_(memory) {
  slots_.resize(1);
}

// The host calls are unregistered only when this device holds them, so destroying an inactive
// device leaves another device's registration in place.
CTcpDevice::~CTcpDevice() {
  CloseSockets();
  if (activeTcp == this) {
    activeTcp = nullptr;
    for (uint16_t i = 0; i < 3; ++i) UnregisterHostCall(static_cast<uint16_t>(kHostCallTcpIo + i));
  }
}

// Three consecutive call numbers: the base one for I/O, +1 for open and +2 for close.
// EnteredFromStub's index follows the same order.
void CTcpDevice::RegisterHostCalls() {
  activeTcp = this;
  RegisterHostCall(kHostCallTcpIo, &Enter<&CTcpDevice::TcpIo>);
  RegisterHostCall(kHostCallTcpIo + 1, &Enter<&CTcpDevice::TcpOpen>);
  RegisterHostCall(kHostCallTcpIo + 2, &Enter<&CTcpDevice::TcpClose>);
}

// Sockets cannot be kept: after a machine state is loaded every TCP_ and SCK_ channel of the
// saved session finds no socket and gets an error on its next use.
void CTcpDevice::StateIo(CStateArchive& ar) {
  // Only whether this device held the calls is saved, along with the stub address. Loading
  // re-registers the calls, and the open sockets are neither saved nor restored.
  bool installed = activeTcp == this;
  ar.Io(installed);
  // Restored so that EnteredFromStub compares the PC against the stub of the loaded session.
  ar.Io(stub_);
  if (ar.Loading() && installed) RegisterHostCalls();
}

void CTcpDevice::Install() {
  RegisterHostCalls();
  // Sockets of an earlier QDOS can no longer be reached.
  CloseSockets();
  // The stub depends on the running OS. Under SMSQ, EnteredFromStub does not check the entry
  // address at all.
  stub_ = MachineFlags.SmsqRunning ? kTcpStubSmsq : kTcpStub;
  InstallSimpleDriver(stub_, kHostCallTcpIo);
  LogLine(" > TCP");
}

// Always returns true. Ignoring SIGPIPE affects the whole process and is redone after each
// CloseSockets, which clears started_.
bool CTcpDevice::TcpStartup() {
  if (!started_) {
    // A peer that closes while we write must never end the program.
    std::signal(SIGPIPE, SIG_IGN);
    started_ = true;
  }
  // Restores the placeholder slot if slots_ was ever emptied, so NewSlot still never returns 0.
  if (slots_.empty()) slots_.resize(1);
  return true;
}

// Closes every host socket and leaves only the placeholder, so new sockets are numbered again from
// 1.
void CTcpDevice::CloseSockets() {
  for (Slot& slot : slots_) {
    if (slot.fd >= 0) ::close(slot.fd);
  }
  slots_.assign(1, Slot{});
  started_ = false;
}

// Slot 0 never holds a descriptor, so the count is exactly the number of open sockets.
int CTcpDevice::SocketCount() const {
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.fd >= 0; }));
}

// Reuses the lowest free index above 0, or else appends. With slots {placeholder, fd 5, free, fd
// 7} the call returns 2. The new slot always starts with no connect pending.
int CTcpDevice::NewSlot(int fd) {
  for (size_t i = 1; i < slots_.size(); ++i) {
    if (slots_[i].fd < 0) {
      slots_[i] = Slot{fd, false};
      return static_cast<int>(i);
    }
  }
  slots_.push_back(Slot{fd, false});
  return static_cast<int>(slots_.size() - 1);
}

// Closes the socket and empties its slot. Index 0, an index out of range or a free slot does
// nothing, so closing twice closes nothing twice.
void CTcpDevice::FreeSlot(uint32_t slot) {
  if (Slot* used = UsedSlot(slot)) {
    ::close(used->fd);
    *used = Slot{};
  }
}

// The only path by which an index read from QL memory reaches slots_. It gives null for 0, for an
// index out of range and for a free slot.
CTcpDevice::Slot* CTcpDevice::UsedSlot(uint32_t slot) {
  if (slot == 0 || slot >= slots_.size() || slots_[slot].fd < 0) return nullptr;
  return &slots_[slot];
}

// Under QDOS the PC must sit just past the trap word of entry `index`, at stub_ + 2 * index + 2;
// the open call (index 1) expects stub_ + 4. On a refusal the caller returns without touching any
// register, because the exception has already been raised.
bool CTcpDevice::EnteredFromStub(int index) {
  if (config_.TCP && (MachineFlags.SmsqRunning || PcAddress() == stub_ + 2u * static_cast<uint32_t>(index) + 2)) {
    return true;
  }
  RaiseException(kVectorIllegal);
  return false;
}

// Stores the translated error so operation 0x7C can fetch it later, and returns it.
int32_t CTcpDevice::Fail(int errnoValue) {
  lastError_ = WinsockErrorFromErrno(errnoValue);
  return lastError_;
}

// ---- Open and close -------------------------------------------------------------------------

void CTcpDevice::TcpOpen() {
  // A0 points to a QDOS string (a length word, then the bytes) and D3 holds the open key. At most
  // 300 bytes are read, and a failed read leaves a shorter name that matches nothing.
  if (!EnteredFromStub(1)) return;
  const uint32_t nameAddress = CpuState.A[0];
  // An odd name address gets the address error a 68k raises for a word read.
  if (nameAddress & 1) {
    RaiseException(kVectorAddressError);
    return;
  }
  std::string name;
  uint16_t length = 0;
  if (memory_.ReadWord(nameAddress, length)) {
    for (uint32_t i = 0; i < length && i < 300; ++i) {
      uint8_t c = 0;
      if (!memory_.ReadByte(nameAddress + 2 + i, c)) break;
      name.push_back(static_cast<char>(c));
    }
  }
  const uint32_t key = CpuState.D[3];
  int32_t result = QdosNotFound;
  uint32_t block = 0;
  // Clearing bit 5 upper-cases ASCII letters. An index past the end gives NUL, so a short name
  // fails every comparison.
  auto upper = [&name](size_t i) { return i < name.size() ? static_cast<char>(name[i] & ~0x20) : '\0'; };
  // "SCK_" must be the whole name. Key 0 makes a channel without a socket, used for look-ups. Keys
  // 1 and 2 are refused, and any other key is taken as the channel ID of a listening socket to
  // accept from.
  if (name.size() == 4 && upper(0) == 'S' && upper(1) == 'C' && upper(2) == 'K' && name[3] == '_') {
    if (key == 0) {
      result = TcpStartup() ? 0 : QdosBadMedium;
      if (result == 0) {
        // AllocateChannelBlock reports through `result`; on failure that code goes back in D0 and
        // A0 is left alone.
        block = AllocateChannelBlock(kChannelBlockSize, result);
        if (result == 0) {
          memory_.WriteByte(block + 0x18, 0);
          memory_.WriteLong(block + kSocketSlotOffset, 0);
        }
      }
    } else if (key == 1 || key == 2) {
      result = QdosNotImplemented;
    } else {
      result = Accept(key, block);
    }
  } else if (name.size() >= 4 && upper(0) == 'T' && upper(1) == 'C' && upper(2) == 'P' && name[3] == '_' && key <= 3) {
    result = OpenTcp(name, key, block);
  }
  // A0 gets the new channel block only on success; D0 always carries the result.
  CpuState.D[0] = static_cast<uint32_t>(result);
  if (result == 0) CpuState.A[0] = block;
  ReturnFromDriverCall();
}

// With key 0, or a name without a colon, this leaves an unconnected socket. Key 1 tries to connect
// to each resolved address in turn until one succeeds. Keys 2 and 3 bind with SO_REUSEADDR
// instead. "TCP_localhost:8080" with key 1 resolves "localhost" and "8080".
int32_t CTcpDevice::OpenTcp(const std::string& name, uint32_t key, uint32_t& block) {
  int32_t result = 0;
  block = AllocateChannelBlock(kChannelBlockSize, result);
  if (result != 0) return result;
  if (!TcpStartup()) {
    ReleaseChannelBlock(block);
    return QdosBadMedium;
  }
  // The block says "no socket" before the socket exists, so a failure in between never leaves the
  // block naming some other slot.
  memory_.WriteByte(block + 0x18, 0);
  memory_.WriteLong(block + kSocketSlotOffset, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    Fail(errno);
    ReleaseChannelBlock(block);
    return QdosBadMedium;
  }
  const int slotIndex = NewSlot(fd);
  memory_.WriteLong(block + kSocketSlotOffset, static_cast<uint32_t>(slotIndex));

  const std::string text = name.substr(4);
  const size_t colon = text.find(':');
  if (key > 0 && !text.empty() && colon != std::string::npos) {
    Resolution resolution;
    result = Resolve(text.substr(0, colon), text.substr(colon + 1), resolution);
    if (result == 0) {
      // Resolve never returns an empty list, so every attempt overwrites this value and the
      // outcome of the last address tried is reported.
      result = kWsaHostNotFound;
      for (const sockaddr_in& address : resolution.addresses) {
        Slot& slot = slots_[slotIndex];
        if (key == 1) {
          if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            result = 0;
          } else if (errno == EINPROGRESS) {
            // A local peer answers within the short wait; a distant one finishes in the
            // background, and reads answer "not complete" until it has.
            slot.connecting = true;
            // FinishConnect clears result first and leaves it at 0 when its wait times out. A
            // connect still pending therefore counts as success and ends the loop; only a connect
            // that finished with an error sets result.
            FinishConnect(slot, result, kConnectWaitMs);
          } else {
            result = Fail(errno);
          }
        } else {
          const int on = 1;
          ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
          result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : Fail(errno);
        }
        if (result == 0) break;
      }
    }
    // lastError_ records the outcome of the look-up and connect or bind, 0 included.
    lastError_ = result;
  }
  if (result != 0) {
    // A socket of a failed open is closed at once.
    FreeSlot(static_cast<uint32_t>(slotIndex));
    ReleaseChannelBlock(block);
    block = 0;
  }
  return result;
}

// The channel ID's low word is the index into the channel table, and its high word must match the
// tag word at offset 0x10 of that channel's block. A table entry with its top bit set is not an
// open channel. Any failed check, or a block whose slot holds no socket, answers channel not open.
int32_t CTcpDevice::Accept(uint32_t channelId, uint32_t& block) {
  const uint32_t sysvars = SystemVariableBase();
  uint16_t channelMax = 0;
  uint32_t table = 0, entry = 0, listening = 0;
  uint16_t tag = 0;
  const uint32_t index = channelId & 0xFFFF;
  if (!memory_.ReadWord(sysvars + kSvChannelMax, channelMax) || index > channelMax ||
      !memory_.ReadLong(sysvars + kSvChannelBase, table) || !memory_.ReadLong(table + 4 * index, entry) ||
      (entry & 0x80000000u) != 0 || !memory_.ReadWord(entry + 0x10, tag) || tag != (channelId >> 16) ||
      !memory_.ReadLong(entry + kSocketSlotOffset, listening) || !UsedSlot(listening)) {
    return QdosChannelNotOpen;
  }
  pollfd poll{slots_[listening].fd, POLLIN, 0};
  // A zero-time poll keeps the emulation from blocking. With no pending connection the answer is
  // not complete, and the QL retries.
  if (::poll(&poll, 1, 0) <= 0 || (poll.revents & POLLIN) == 0) return QdosNotComplete;
  const int fd = ::accept4(slots_[listening].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // A connection that vanishes between the poll and the accept also reads as not complete.
  if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? QdosNotComplete : Fail(errno);
  int32_t result = 0;
  block = AllocateChannelBlock(kChannelBlockSize, result);
  // When no channel block can be had, the accepted connection is closed and lost.
  if (result != 0) {
    ::close(fd);
    return result;
  }
  const int slotIndex = NewSlot(fd);
  memory_.WriteByte(block + 0x18, 0);
  memory_.WriteLong(block + kSocketSlotOffset, static_cast<uint32_t>(slotIndex));
  return 0;
}

// The block's slot field is zeroed before the socket is freed. The block is released even when it
// names no socket, and D0 is always 0.
void CTcpDevice::TcpClose() {
  if (!EnteredFromStub(2)) return;
  const uint32_t block = CpuState.A[0];
  uint32_t slot = 0;
  if (memory_.ReadLong(block + kSocketSlotOffset, slot) && UsedSlot(slot)) {
    memory_.WriteLong(block + kSocketSlotOffset, 0);
    FreeSlot(slot);
  }
  ReleaseChannelBlock(block);
  CpuState.D[0] = 0;
  ReturnFromDriverCall();
}

// ---- I/O ------------------------------------------------------------------------------------

void CTcpDevice::TcpIo() {
  if (!EnteredFromStub(0)) return;
  const uint32_t block = CpuState.A[0];
  uint32_t slot = 0;
  // The QDOS operation code is the low byte of D0.
  const uint32_t operation = CpuState.D[0] & 0xFF;
  // A block outside the RAM image answers channel not open. A valid block without a socket, such
  // as one from SCK_ key 0, goes to the name look-up operations.
  if (block < kRamStart || !memory_.InImage(block, kChannelBlockSize)) {
    CpuState.D[0] = static_cast<uint32_t>(QdosChannelNotOpen);
  } else if (memory_.ReadLong(block + kSocketSlotOffset, slot) && UsedSlot(slot)) {
    SocketIo(*UsedSlot(slot), operation);
  } else {
    LookupIo(operation);
  }
  ReturnFromDriverCall();
}

// Returns true when no connect is pending or it has just settled, and false if it is still pending
// after waitMs; waitMs 0 makes this a non-blocking check. A connect that failed leaves its Winsock
// number in `error` and lastError_.
bool CTcpDevice::FinishConnect(Slot& slot, int32_t& error, int waitMs) {
  error = 0;
  if (!slot.connecting) return true;
  pollfd poll{slot.fd, POLLOUT, 0};
  if (::poll(&poll, 1, waitMs) <= 0) return false;
  int socketError = 0;
  socklen_t length = sizeof socketError;
  ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &socketError, &length);
  slot.connecting = false;
  if (socketError != 0) error = Fail(socketError);
  return true;
}

// Returns false while a connect is pending or nothing has arrived. It returns true on data,
// hang-up or a socket error, so the recv that follows reports end of file or the failure instead
// of "not complete".
bool CTcpDevice::Readable(Slot& slot, int32_t& error) {
  error = 0;
  if (!FinishConnect(slot, error, 0)) return false;
  if (error != 0) return true;
  pollfd poll{slot.fd, POLLIN, 0};
  return ::poll(&poll, 1, 0) > 0 && (poll.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Registers follow the QDOS I/O convention: D1 holds the byte or the count done so far, D2 the
// length, A1 the buffer; D1 and A1 are updated in place and D0 gets the result. Operations 0 to 7
// answer with QDOS codes. Most socket operations from 0x50 on answer with Winsock numbers for
// lastError_.
void CTcpDevice::SocketIo(Slot& slot, uint32_t operation) {
  uint32_t& d0 = CpuState.D[0];
  uint32_t& d1 = CpuState.D[1];
  uint32_t& a1 = CpuState.A[1];
  const uint32_t d2 = CpuState.D[2];
  const uint32_t ramTop = memory_.RamTop();
  int32_t result = 0;
  // Room for received bytes in QL RAM from A1 on.
  auto ramRoom = [&](uint32_t wanted) -> int64_t {
    // Returns -1 when A1 is outside RAM, otherwise the wanted count clipped to the top of RAM.
    // With ramTop 0x40000, A1 0x3FFF0 and 100 wanted, it returns 16.
    if (a1 < kRamStart || a1 >= ramTop) return -1;
    return std::min<int64_t>(wanted, int64_t{ramTop} - a1);
  };
  // Bytes that recv places straight into QL memory are reported to memory_ through this.
  auto received = [&](uint32_t count) { memory_.MemoryWritten(a1, count); };
  uint8_t* memory = memory_.Memory().data();
  // Would-block means not complete. Every other failure is stored in lastError_ and reduced to a
  // QDOS code.
  auto streamFailure = [&](int errnoValue) {
    if (errnoValue == EAGAIN || errnoValue == EWOULDBLOCK) return QdosNotComplete;
    return QdosCodeForSocketError(Fail(errnoValue));
  };

  switch (operation) {
    case 0: {  // pending input
      int32_t error = 0;
      if (!Readable(slot, error)) {
        result = QdosNotComplete;
      } else if (error != 0) {
        result = QdosCodeForSocketError(error);
      } else {
        uint8_t byte = 0;
        // The peek consumes nothing: a waiting byte gives 0, and an orderly close, where recv
        // returns 0, gives end of file.
        const ssize_t n = ::recv(slot.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        result = n > 0 ? 0 : n == 0 ? QdosEndOfFile : streamFailure(errno);
      }
      break;
    }
    case 1:
    case 2:
    case 3: {
      int32_t error = 0;
      if (!Readable(slot, error)) {
        result = QdosNotComplete;
        break;
      }
      if (error != 0) {
        result = QdosCodeForSocketError(error);
        break;
      }
      if (operation == 1) {
        uint8_t byte = 0;
        const ssize_t n = ::recv(slot.fd, &byte, 1, MSG_DONTWAIT);
        // Only D1's low byte is replaced; its upper bytes keep their values.
        if (n == 1) d1 = (d1 & 0xFFFFFF00u) | byte;
        result = n == 1 ? 0 : n == 0 ? QdosEndOfFile : streamFailure(errno);
        break;
      }
      // D2's low word is the total length and D1's low word the bytes already done. D2 = 100 with
      // D1 = 30 asks for 70 more.
      const uint16_t length = static_cast<uint16_t>(d2), done = static_cast<uint16_t>(d1);
      const int64_t room = ramRoom(length > done ? static_cast<uint32_t>(length - done) : 0);
      if (room < 0) {
        result = QdosBadParameter;
        break;
      }
      // With no room left, a line fetch reports a full buffer because no newline fitted, while a
      // string fetch is complete.
      if (room < 1) {
        result = operation == 2 ? QdosBufferFull : 0;
        break;
      }
      uint32_t take = static_cast<uint32_t>(room);
      // A line fetch peeks first and then takes only up to and including the first newline, so the
      // next line stays queued. A peek of "ab\ncd" takes 3 bytes.
      if (operation == 2) {
        const ssize_t peeked = ::recv(slot.fd, memory + a1, take, MSG_PEEK | MSG_DONTWAIT);
        if (peeked <= 0) {
          result = peeked == 0 ? QdosEndOfFile : streamFailure(errno);
          break;
        }
        const auto* end = static_cast<uint8_t*>(std::memchr(memory + a1, '\n', static_cast<size_t>(peeked)));
        take = end ? static_cast<uint32_t>(end - (memory + a1) + 1) : static_cast<uint32_t>(peeked);
      }
      const ssize_t n = ::recv(slot.fd, memory + a1, take, MSG_DONTWAIT);
      if (n <= 0) {
        result = n == 0 ? QdosEndOfFile : streamFailure(errno);
        break;
      }
      const uint32_t got = static_cast<uint32_t>(n);
      received(got);
      // A line fetch ending in a newline is complete. A line fetch that got fewer bytes than the
      // room is not complete, and the retry continues from the advanced D1 and A1; one that filled
      // the room without a newline reports a full buffer. A string fetch is complete only when it
      // filled the room.
      const bool lineEnd = memory[a1 + got - 1] == '\n';
      d1 += got;
      a1 += got;
      if (operation == 2) {
        result = lineEnd ? 0 : got < room ? QdosNotComplete : QdosBufferFull;
      } else {
        result = got < room ? QdosNotComplete : 0;
      }
      break;
    }
    case 5: {
      int32_t error = 0;
      FinishConnect(slot, error, 0);
      const uint8_t byte = static_cast<uint8_t>(d1);
      // Nothing is sent while a connect is still pending; the -1 is then never examined, because
      // the connecting branch supplies the result.
      const ssize_t n = slot.connecting ? -1 : ::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (error != 0) {
        result = QdosCodeForSocketError(error);
      } else {
        result = n == 1 ? 0 : (slot.connecting ? QdosNotComplete : streamFailure(errno));
      }
      break;
    }
    case 7: {
      int32_t error = 0;
      FinishConnect(slot, error, 0);
      const uint16_t length = static_cast<uint16_t>(d2), done = static_cast<uint16_t>(d1);
      // A length no greater than the count already done gives count 0, which sends nothing and
      // answers 0.
      const uint32_t count = length > done ? static_cast<uint32_t>(length - done) : 0;
      if (error != 0) {
        result = QdosCodeForSocketError(error);
      } else if (!memory_.InImage(a1, count)) {
        result = QdosBadParameter;
      } else if (slot.connecting) {
        result = QdosNotComplete;
      } else if (count > 0) {
        const ssize_t n = ::send(slot.fd, memory + a1, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
          result = streamFailure(errno);
        } else {
          d1 += static_cast<uint32_t>(n);
          a1 += static_cast<uint32_t>(n);
          // A partial send answers not complete with D1 and A1 advanced, so the retry sends only
          // the rest.
          result = static_cast<uint32_t>(n) < count ? QdosNotComplete : 0;
        }
      }
      break;
    }
    case 0x50:
      // The backlog in D1 is capped at 128.
      result = ::listen(slot.fd, static_cast<int>(std::min<uint32_t>(d1, 128))) == 0 ? 0 : Fail(errno);
      break;
    case 0x51:
    case 0x53: {
      // Winsock's flags: out-of-band, peek, do not route; nothing else passes.
      if ((d1 & ~7u) != 0) {
        result = lastError_ = kWsaOperationNotSupported;
        break;
      }
      // The three low bits pass through unchanged, because the host's values for out-of-band, peek
      // and do-not-route are the same bits.
      const int flags = static_cast<int>(d1 & 7u) | MSG_DONTWAIT | MSG_NOSIGNAL;
      int32_t error = 0;
      FinishConnect(slot, error, 0);
      if (error != 0) {
        // As the other socket operations do, this reports the Winsock number itself rather than a
        // QDOS code.
        result = error;
        break;
      }
      if (slot.connecting) {
        result = QdosNotComplete;
        break;
      }
      ssize_t n;
      if (operation == 0x51) {
        // A send takes all D2 bytes at A1. A receive is clipped to the RAM left above A1.
        if (!memory_.InImage(a1, d2)) {
          result = lastError_ = kWsaFault;
          break;
        }
        n = ::send(slot.fd, memory + a1, d2, flags);
      } else {
        const int64_t room = ramRoom(d2);
        if (room < 0) {
          result = lastError_ = kWsaFault;
          break;
        }
        n = ::recv(slot.fd, memory + a1, static_cast<size_t>(room), flags);
        if (n > 0) received(static_cast<uint32_t>(n));
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        result = QdosNotComplete;  // the flags in D1 stay for the next try
      } else if (n < 0) {
        result = Fail(errno);
        if (operation == 0x51) d1 = static_cast<uint32_t>(-1);
      } else {
        // D1 returns the byte count. A receive of 0 bytes means the peer has closed and is
        // reported as disconnected.
        d1 = static_cast<uint32_t>(n);
        result = (operation == 0x53 && n == 0) ? kWsaDisconnected : 0;
      }
      break;
    }
    case 0x56: {
      // Socket options from a fixed list; the value is a QL long (or word) at A1.
      const uint32_t level = d2, option = CpuState.A[2], length = d1;
      uint8_t raw[4] = {};
      if (length == 0 || !memory_.InImage(a1, std::min<uint32_t>(length, 4))) {
        result = lastError_ = kWsaFault;
        break;
      }
      std::memcpy(raw, memory + a1, std::min<uint32_t>(length, 4));
      const int value = static_cast<int>(length >= 4 ? Get32(raw) : length >= 2 ? (raw[0] << 8 | raw[1]) : raw[0]);
      int hostLevel = -1, hostOption = -1;
      if (level == kWsaSolSocket) {
        hostLevel = SOL_SOCKET;
        switch (option) {
          case 0x0004: hostOption = SO_REUSEADDR; break;
          case 0x0008: hostOption = SO_KEEPALIVE; break;
          case 0x0010: hostOption = SO_DONTROUTE; break;
          case 0x0020: hostOption = SO_BROADCAST; break;
          case 0x0100: hostOption = SO_OOBINLINE; break;
          case 0x1001: hostOption = SO_SNDBUF; break;
          case 0x1002: hostOption = SO_RCVBUF; break;
          default: break;
        }
      } else if (level == kWsaIpprotoTcp && option == 1) {
        hostLevel = IPPROTO_TCP;
        hostOption = TCP_NODELAY;
      }
      if (hostOption < 0) {
        result = lastError_ = kWsaNoProtocolOption;
      } else if (value < 0) {
        result = lastError_ = kWsaInvalid;
      } else {
        // The value always goes to the host as an int, whatever length the QL gave.
        result = ::setsockopt(slot.fd, hostLevel, hostOption, &value, sizeof value) == 0 ? 0 : Fail(errno);
      }
      break;
    }
    case 0x58:
    case 0x59: {
      const uint32_t record = CpuState.A[2];
      // A2 points to a QL image of sockaddr_in, and D1 must give at least its full size.
      if (d1 < sizeof(sockaddr_in) || !memory_.InImage(record, sizeof(sockaddr_in))) {
        result = lastError_ = kWsaFault;
        break;
      }
      // The family word is the QL's (big-endian); port and address are in network order already.
      sockaddr_in address{};
      const uint16_t family = static_cast<uint16_t>(memory[record] << 8 | memory[record + 1]);
      if (family != AF_INET) {
        result = lastError_ = kWsaAddressFamily;
        break;
      }
      address.sin_family = AF_INET;
      std::memcpy(&address.sin_port, memory + record + 2, 2);
      std::memcpy(&address.sin_addr, memory + record + 4, 4);
      if (operation == 0x58) {
        result = ::bind(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : Fail(errno);
      } else if (::connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        result = 0;
      } else if (errno == EINPROGRESS) {
        slot.connecting = true;
        // When the wait times out, result stays 0 with the connect pending. Sends then answer not
        // complete until FinishConnect sees it settle.
        FinishConnect(slot, result, kConnectWaitMs);
      } else {
        result = Fail(errno);
      }
      break;
    }
    case 0x5C:
    case 0x5D: {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      // 0x5C gives the local address and 0x5D the peer's.
      const int status = operation == 0x5C ? ::getsockname(slot.fd, reinterpret_cast<sockaddr*>(&address), &length)
                                           : ::getpeername(slot.fd, reinterpret_cast<sockaddr*>(&address), &length);
      if (status != 0) {
        result = Fail(errno);
      } else if (d2 < sizeof address || a1 < kRamStart || uint64_t{a1} + sizeof address > ramTop) {
        result = lastError_ = kWsaFault;
      } else {
        // The family goes in as a big-endian word, the port and address are copied in network
        // order, and the 8 padding bytes are zeroed. D1 gets the record's length.
        memory[a1] = 0;
        memory[a1 + 1] = AF_INET;
        std::memcpy(memory + a1 + 2, &address.sin_port, 2);
        std::memcpy(memory + a1 + 4, &address.sin_addr, 4);
        std::memset(memory + a1 + 8, 0, 8);
        received(sizeof address);
        d1 = sizeof address;
      }
      break;
    }
    case 0x7C:
      // Reading the error does not clear it.
      d1 = static_cast<uint32_t>(lastError_);
      result = 0;
      break;
    default:
      // Operation 4 and 0x0A to 0x36 answer bad parameter; any other code answers not implemented.
      result = (operation == 4 || (operation >= 0x0A && operation <= 0x36)) ? QdosBadParameter : QdosNotImplemented;
      break;
  }
  d0 = static_cast<uint32_t>(result);
}

// Look-ups for a channel without a socket. Each builds its record in QL memory, with pointers
// stored as big-endian longs. Failures are Winsock numbers, which are also stored in lastError_,
// except the host-name call, which answers not complete.
void CTcpDevice::LookupIo(uint32_t operation) {
  uint32_t& d0 = CpuState.D[0];
  const uint32_t a1 = CpuState.A[1], a2 = CpuState.A[2];
  const uint32_t ramTop = memory_.RamTop();
  uint8_t* memory = memory_.Memory().data();
  // Reads a NUL-terminated string of at most 255 characters. It fails on an unreadable byte or
  // when no NUL comes within 256 bytes.
  auto cString = [&](uint32_t address, std::string& text) {
    text.clear();
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t c = 0;
      if (!memory_.ReadByte(address + i, c)) return false;
      if (c == 0) return true;
      text.push_back(static_cast<char>(c));
    }
    return false;
  };
  // The address must be even, so the longs written there are word-aligned for the 68k, and the
  // whole length must lie in RAM.
  auto fits = [&](uint32_t address, uint64_t length) {
    return address >= kRamStart && (address & 1) == 0 && uint64_t{address} + length <= ramTop;
  };
  auto put32 = [&](uint32_t address, uint32_t value) {
    for (int i = 0; i < 4; ++i) memory[address + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  int32_t result = 0;
  switch (operation) {
    case 0x5B: {
      char name[256] = {};
      // D2's low word is the room for the name and its NUL; too little room answers not complete.
      // gethostname is given one byte less than the array, so the array always ends in a NUL.
      const uint32_t room = static_cast<uint16_t>(CpuState.D[2]);
      if (::gethostname(name, sizeof name - 1) != 0 || std::strlen(name) + 1 > room || !fits(a1, room)) {
        result = QdosNotComplete;
      } else {
        std::memcpy(memory + a1, name, std::strlen(name) + 1);
        memory_.MemoryWritten(a1, static_cast<uint32_t>(std::strlen(name) + 1));
      }
      break;
    }
    case 0x5E: {
      std::string host;
      Resolution resolution;
      if (!cString(a1, host)) {
        result = lastError_ = kWsaFault;
        break;
      }
      // No service is given, so only the host's addresses are sought.
      result = lastError_ = Resolve(host, "", resolution);
      if (result != 0) break;
      // Addresses once each, in the order given.
      std::vector<uint32_t> addresses;
      for (const sockaddr_in& address : resolution.addresses) {
        uint32_t value = 0;
        std::memcpy(&value, &address.sin_addr, 4);
        if (std::find(addresses.begin(), addresses.end(), value) == addresses.end()) addresses.push_back(value);
      }
      // At most 16 addresses are kept after repeats are removed.
      addresses.resize(std::min<size_t>(addresses.size(), 16));
      const std::string name = resolution.canonical.empty() ? host : resolution.canonical;
      // A 0x14-byte record at A2 holds the name pointer, the alias-list pointer, the family, the
      // address length 4 and the address-list pointer. It is followed by an alias list holding
      // only a null, the address pointers ended by a null, the 4-byte addresses and the name. With
      // 2 addresses, the address data starts at A2 + 0x24 and the name at A2 + 0x2C.
      const uint32_t aliasList = a2 + 0x14;
      const uint32_t addressList = aliasList + 4;
      const uint32_t addressData = addressList + 4 * static_cast<uint32_t>(addresses.size() + 1);
      const uint32_t nameAddress = addressData + 4 * static_cast<uint32_t>(addresses.size());
      const uint32_t end = nameAddress + static_cast<uint32_t>(name.size()) + 1;
      // The whole record is checked before any byte of it is written.
      if (!fits(a2, end - a2)) {
        result = lastError_ = kWsaFault;
        break;
      }
      put32(a2, nameAddress);
      put32(a2 + 4, aliasList);
      put32(a2 + 8, AF_INET);
      put32(a2 + 0xC, 4);
      put32(a2 + 0x10, addressList);
      put32(aliasList, 0);
      for (size_t i = 0; i < addresses.size(); ++i) {
        put32(addressList + 4 * static_cast<uint32_t>(i), addressData + 4 * static_cast<uint32_t>(i));
        // Addresses are copied in network order, as the resolver gave them.
        std::memcpy(memory + addressData + 4 * i, &addresses[i], 4);
      }
      put32(addressList + 4 * static_cast<uint32_t>(addresses.size()), 0);
      std::memcpy(memory + nameAddress, name.c_str(), name.size() + 1);
      memory_.MemoryWritten(a2, end - a2);
      break;
    }
    case 0x64: {
      std::string service;
      if (!cString(a1, service)) {
        result = lastError_ = kWsaFault;
        break;
      }
      servent entry{}, *found = nullptr;
      char buffer[1024];
      // Any protocol is accepted. An unknown service gives the same number that EAI_SERVICE maps
      // to.
      if (::getservbyname_r(service.c_str(), nullptr, &entry, buffer, sizeof buffer, &found) != 0 || !found) {
        result = lastError_ = 10109;  // no such service
        break;
      }
      const std::string name = found->s_name ? found->s_name : service;
      const std::string protocol = found->s_proto ? found->s_proto : "tcp";
      // The record at A2 holds the name pointer, the alias pointer (to a null long at A2 + 0x10),
      // the port and the protocol pointer. The name starts at A2 + 0x14 and the protocol at the
      // next even address: "ftp" fills 0x14 to 0x17, so the protocol starts at 0x18.
      const uint32_t nameAddress = a2 + 0x14;
      const uint32_t protocolAddress = (nameAddress + static_cast<uint32_t>(name.size()) + 1 + 1) & ~1u;
      const uint32_t end = protocolAddress + static_cast<uint32_t>(protocol.size()) + 1;
      if (!fits(a2, end - a2)) {
        result = lastError_ = kWsaFault;
        break;
      }
      // The region is zeroed first, so the alignment gap before the protocol name is zero.
      std::memset(memory + a2, 0, end - a2);
      put32(a2, nameAddress);
      put32(a2 + 4, a2 + 0x10);
      // s_port is in network order, so it is turned to host order and then stored as a QL long.
      put32(a2 + 8, ntohs(static_cast<uint16_t>(found->s_port)));
      put32(a2 + 0xC, protocolAddress);
      put32(a2 + 0x10, 0);
      std::memcpy(memory + nameAddress, name.c_str(), name.size() + 1);
      std::memcpy(memory + protocolAddress, protocol.c_str(), protocol.size() + 1);
      memory_.MemoryWritten(a2, end - a2);
      break;
    }
    default:
      result = QdosNotImplemented;
      break;
  }
  d0 = static_cast<uint32_t>(result);
}

}  // namespace tarvel
