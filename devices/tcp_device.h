#pragma once
// TCP_ and SCK_ channels: the host's stream sockets for QL network software.
//
// TCP_host:port opened with key 1 connects, with key 2 or 3 binds (a server then listens with
// operation $50); key 0 only makes the socket. SCK_ opened with key 0 is a channel without a
// socket for name look-ups; opened with the channel ID of a listening channel it accepts a
// connection. Socket numbers the QL sees (the results of the socket operations) are the
// classic Winsock error numbers, translated from errno by one table.
//
// Every socket is non-blocking and nothing waits for a peer: a read with nothing to read
// answers "not complete" and QDOS tries again with its own time-out; connects and name
// look-ups wait a bounded, short time and otherwise carry on in the background. SIGPIPE is
// ignored and every send carries MSG_NOSIGNAL, so a peer that goes away ends nothing.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvel {

class CStateArchive;

class CConfig;
class IDriveContext;

// Winsock error numbers the QL sees.
inline constexpr int32_t kWsaWouldBlock = 10035;
inline constexpr int32_t kWsaAddressInUse = 10048;
inline constexpr int32_t kWsaNetReset = 10052;
inline constexpr int32_t kWsaConnectionAborted = 10053;
inline constexpr int32_t kWsaConnectionReset = 10054;
inline constexpr int32_t kWsaNotConnected = 10057;
inline constexpr int32_t kWsaTimedOut = 10060;
inline constexpr int32_t kWsaConnectionRefused = 10061;
inline constexpr int32_t kWsaDisconnected = 10101;
inline constexpr int32_t kWsaHostNotFound = 11001;
inline constexpr int32_t kWsaTryAgain = 11002;

// The Winsock number for an errno value (0 stays 0), and for a getaddrinfo result.
int32_t WinsockErrorFromErrno(int errnoValue);
int32_t WinsockErrorFromResolver(int gaiResult);
// The QDOS code of a failure on a stream operation (fetch and send).
int32_t QdosCodeForSocketError(int32_t error);

class CTcpDevice {
 public:
  static constexpr uint32_t kChannelBlockSize = 0x1E;
  static constexpr uint32_t kSocketSlotOffset = 0x1A;

  CTcpDevice(CConfig& config, IDriveContext& memory);
  ~CTcpDevice();
  CTcpDevice(const CTcpDevice&) = delete;
  CTcpDevice& operator=(const CTcpDevice&) = delete;

  // Inside the ROM's initialisation, when the TCP switch is on.
  void Install();
  // The host calls of the drivers (Install does this first; a loaded machine state too).
  void RegisterHostCalls();
  // First use of the socket layer; false when it cannot be used.
  bool TcpStartup();
  // Machine stop: every socket closed, the table back to its reserved slot.
  void CloseSockets();

  // Entry points (host calls).
  void TcpIo();
  void TcpOpen();
  void TcpClose();

  // For tests: the sockets in use.
  int SocketCount() const;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  struct Slot {
    int fd = -1;
    bool connecting = false;  // a connect still on its way
  };
  bool EnteredFromStub(int index);
  int NewSlot(int fd);
  void FreeSlot(uint32_t slot);
  Slot* UsedSlot(uint32_t slot);
  int32_t OpenTcp(const std::string& name, uint32_t key, uint32_t& block);
  int32_t Accept(uint32_t channelId, uint32_t& block);
  void SocketIo(Slot& slot, uint32_t operation);
  void LookupIo(uint32_t operation);
  // The socket is readable now (or has failed); a connect still on its way is finished first.
  bool Readable(Slot& slot, int32_t& error);
  bool FinishConnect(Slot& slot, int32_t& error, int waitMs);
  int32_t Fail(int errnoValue);

  CConfig& config_;
  IDriveContext& memory_;
  std::vector<Slot> slots_;
  bool started_ = false;
  uint32_t stub_ = 0;
  int32_t lastError_ = 0;
};

}  // namespace tarvel
