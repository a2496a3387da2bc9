// SER, PAR and TCP/IP under the real JS ROM: SuperBASIC programs open the devices as QL
// software does, and the test stands at the other end of the cable, the printer port or the
// network: a pseudo-terminal's master side, a FIFO or file, and sockets on 127.0.0.1 that it
// serves between frames. Results the QL sees are written to a file in slot 1.
//
// Programs that need the QDOS calls themselves (SCK_ channels, listen, time-outs) use a small
// routine poked into memory that loads D0-D3/A0-A2 from a block, runs TRAP #1, #2 or #3 and
// stores them back (trp(trap, d0, d1, d2, d3, a0, a1, a2) answers D0).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "devices/port_devices.h"
#include "devices/tcp_device.h"
#include "machine/ql_machine.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::DriveRomTest;
using test::kEndRun;
using test::Program;
using test::ReadText;
using test::WriteBytes;

const std::vector<std::string> kTrapHelper = {
    "9100 DEFine PROCedure mkt",
    "9110 tc=ALCHP(64):rg=ALCHP(64):nm=ALCHP(128):bf=ALCHP(512):rc=ALCHP(512)",
    "9120 FOR t=1 TO 3:b=tc+(t-1)*16:POKE_W b,10305:POKE_W b+2,19668:POKE_W b+4,1807:POKE_W b+6,20032+t:"
    "POKE_W b+8,18644:POKE_W b+10,1807:POKE_W b+12,28672:POKE_W b+14,20085",
    "9130 END DEFine",
    "9140 DEFine FuNction trp(t,d0,d1,d2,d3,a0,a1,a2)",
    "9150 POKE_L rg,d0:POKE_L rg+4,d1:POKE_L rg+8,d2:POKE_L rg+12,d3:POKE_L rg+16,a0:POKE_L rg+20,a1:POKE_L rg+24,a2",
    "9160 CALL tc+(t-1)*16,rg",
    "9170 RETurn s32(PEEK_L(rg))",
    "9180 END DEFine",
    "9190 DEFine FuNction s32(v)",
    "9200 IF v>2147483647 THEN RETurn v-4294967296",
    "9210 RETurn v",
    "9220 END DEFine",
    "9230 DEFine PROCedure nam(n$)",
    "9240 POKE_W nm,LEN(n$):FOR i=1 TO LEN(n$):POKE nm+1+i,CODE(n$(i))",
    "9250 END DEFine",
    "9260 DEFine PROCedure cstr(a,s$)",
    "9270 FOR i=1 TO LEN(s$):POKE a+i-1,CODE(s$(i))",
    "9280 POKE a+LEN(s$),0",
    "9290 END DEFine",
};

// The program's lines, then the end of the run and the helper.
std::string Basic(std::vector<std::string> lines) {
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  lines.insert(lines.end(), kTrapHelper.begin(), kTrapHelper.end());
  return Program(lines);
}

// A pseudo-terminal: the test keeps the master, SER opens the slave by its path.
struct PseudoTerminal {
  int master = -1;
  std::string slave;
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
  }
  ~PseudoTerminal() {
    if (master >= 0) ::close(master);
  }
  void Drain(std::string& into) const {
    char buffer[256];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<size_t>(n));
  }
};

// A port on 127.0.0.1 that nobody listens on (yet).
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A listening socket of the test's on 127.0.0.1, served between frames.
struct Server {
  int listener = -1;
  int peer = -1;
  int port = 0;
  std::string received;
  Server() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Server() {
    if (peer >= 0) ::close(peer);
    if (listener >= 0) ::close(listener);
  }
  bool Accept() {
    if (peer < 0) peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    return peer >= 0;
  }
  void Drain() {
    char buffer[256];
    ssize_t n;
    while (peer >= 0 && (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<size_t>(n));
  }
};

class PortsRomTest : public DriveRomTest {
 protected:
  void SetUp() override {
    DriveRomTest::SetUp();
    js_ = test::SharedPath("roms/js.rom");
    if (!fs::exists(js_)) GTEST_SKIP() << "missing " << js_;
  }
  std::string Out() { return ReadText(drive_ / "out"); }
  std::string Log() {
    FlushLog(true);
    return ReadText(root_ / kLogFileName);
  }
  fs::path js_;
};

// ---- SER ------------------------------------------------------------------------------------

struct SerialCase {
  const char* name;
  const char* rom;
  bool handshake;
};

class SerialRomTest : public PortsRomTest, public ::testing::WithParamInterface<SerialCase> {};

// SER1 on a pseudo-terminal at 4800 baud (set with BAUD), even parity, handshake on or off:
// the QL sends a line, the test answers, the QL reads the answer.
TEST_P(SerialRomTest, ASuperBasicProgramTalksToTheOtherEndOfTheCable) {
  const bool handshake = GetParam().handshake;
  const fs::path rom = test::SharedPath(std::string("roms/") + GetParam().rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  PseudoTerminal pty;
  ASSERT_FALSE(pty.slave.empty());
  config_.SerType[0] = 1;
  config_.SerPort[0] = 0;
  std::string sent;
  bool answered = false;
  termios line{};
  SerialLine programmed;
  prepare_ = [&](CQlMachine& ql) { ql.Ports().HostDevices().com[0] = pty.slave; };
  onFrame_ = [&](CQlMachine& ql, int) {
    pty.Drain(sent);
    if (!answered && sent.find('\r') != std::string::npos) {
      ::tcgetattr(pty.master, &line);
      programmed = static_cast<CHwDriver&>(ql.Ports().Serial(0)->Driver()).Line();
      ASSERT_EQ(::write(pty.master, "world\r", 6), 6);
      answered = true;
    }
  };
  WriteBytes(drive_ / "BOOT", Basic({
                                  "100 BAUD 4800",
                                  std::string("110 OPEN #3,\"ser1ec") + (handshake ? "h" : "i") + "\"",
                                  "120 PRINT #3,\"hello\"",
                                  "130 INPUT #3,a$",
                                  "140 CLOSE #3",
                                  "150 OPEN_NEW #4,mdv1_out:PRINT #4,a$:CLOSE #4",
                              }));
  EXPECT_TRUE(Boot(rom, true)) << Messages() << Log();
  // C: LF goes out as CR, the CR that comes in is a line feed; close sends the $1A mark.
  EXPECT_EQ(sent.substr(0, 6), "hello\r");
  EXPECT_EQ(Out(), "world\n");
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B4800));
  EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, handshake);
  EXPECT_EQ(programmed.parity, 'E');
  EXPECT_EQ(programmed.baud, 4800u);
  pty.Drain(sent);
  EXPECT_EQ(sent, std::string("hello\r\x1A"));
}

INSTANTIATE_TEST_SUITE_P(Roms, SerialRomTest,
                         ::testing::Values(SerialCase{"HandshakeOn", "js.rom", true},
                                           SerialCase{"HandshakeOff", "js.rom", false},
                                           SerialCase{"Minerva", "minerva198j4.rom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// MT.BAUD: a rate of the list, also one above 65535 given as its low word; another is refused.
TEST_F(PortsRomTest, TheBaudTrapTakesRatesFromTheList) {
  uint32_t baud = 0;
  onFrame_ = [&](CQlMachine& ql, int) { baud = ql.Ports().CurrentBaud(); };
  WriteBytes(drive_ / "BOOT", Basic({
                                  "100 mkt:OPEN_NEW #4,mdv1_out",
                                  "110 PRINT #4,trp(1,18,1000,0,0,0,0,0);\" \";trp(1,18,49664,0,0,0,0,0)",
                                  "120 CLOSE #4:PAUSE 5",
                              }));
  EXPECT_TRUE(Boot(js_, true)) << Messages() << Log();
  EXPECT_EQ(Out(), "-15 0\n");
  EXPECT_EQ(baud, 115200u);
}

// A configured serial device that does not exist, is no terminal, or is held by another
// program: the open answers -16 (bad medium) and the log says why.
TEST_F(PortsRomTest, ASerialDeviceThatCannotServeGivesTheQdosErrorAndALogLine) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.slave.empty());
  const int holder = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  WriteBytes(root_ / "plain", "x");
  config_.SerType = {1, 1, 1, 0};
  config_.SerPort = {0, 1, 2, 3};
  prepare_ = [&](CQlMachine& ql) {
    ql.Ports().HostDevices().com = {(root_ / "missing").string(), (root_ / "plain").string(), pty.slave, ""};
  };
  WriteBytes(drive_ / "BOOT", Basic({
                                  "100 mkt:OPEN_NEW #4,mdv1_out",
                                  "110 FOR p=1 TO 4:nam \"ser\"&p:PRINT #4,trp(2,1,-1,0,0,nm,0,0)",
                                  "120 CLOSE #4",
                              }));
  EXPECT_TRUE(Boot(js_, true)) << Messages();
  ::close(holder);
  // SER4 is configured as none.
  EXPECT_EQ(Out(), "-16\n-16\n-16\n-16\n");
  const std::string log = Log();
  EXPECT_NE(log.find("COM1: cannot open " + (root_ / "missing").string()), std::string::npos) << log;
  EXPECT_NE(log.find("COM2: " + (root_ / "plain").string() + " is not a terminal"), std::string::npos) << log;
  EXPECT_NE(log.find("COM3: " + pty.slave + " is in use by another program"), std::string::npos) << log;
  EXPECT_NE(log.find("Open serial driver"), std::string::npos) << log;
  EXPECT_NE(Messages().find("Hardware serial port not found"), std::string::npos) << Messages();
}

// ---- PAR ------------------------------------------------------------------------------------

class ParallelRomTest : public PortsRomTest, public ::testing::WithParamInterface<bool> {};

// PAR to a FIFO that the test drains between frames, or to a file: every byte arrives, in
// order, eight bits clean.
TEST_P(ParallelRomTest, EveryByteArrivesInOrder) {
  const bool fifo = GetParam();
  const fs::path target = root_ / "printer";
  int reader = -1;
  if (fifo) {
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
  }
  config_.HasParPort = true;
  std::string printed;
  auto drain = [&] {
    char buffer[4096];
    ssize_t n;
    while (reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0) printed.append(buffer, static_cast<size_t>(n));
  };
  prepare_ = [&](CQlMachine& ql) { ql.Ports().HostDevices().lpt[0] = target.string(); };
  onFrame_ = [&](CQlMachine&, int) { drain(); };
  WriteBytes(drive_ / "BOOT", Basic({
                                  "100 OPEN #3,par",
                                  "110 FOR i=0 TO 2999:BPUT #3,(i*7) MOD 256",
                                  "120 CLOSE #3",
                              }));
  EXPECT_TRUE(Boot(js_, true)) << Messages() << Log();
  drain();
  if (reader >= 0) ::close(reader);
  if (!fifo) printed = ReadText(target);
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected.push_back(static_cast<char>((i * 7) % 256));
  EXPECT_EQ(printed.size(), expected.size());
  EXPECT_EQ(printed, expected);
}

INSTANTIATE_TEST_SUITE_P(Target, ParallelRomTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Fifo" : "File"; });

// ---- TCP ------------------------------------------------------------------------------------

class TcpClientRomTest : public PortsRomTest, public ::testing::WithParamInterface<const char*> {};

// Under JS the drivers head QDOS's list themselves; Minerva links them with MT.LIOD.
TEST_P(TcpClientRomTest, AQlProgramConnectsToAServerAndTalks) {
  const fs::path rom = test::SharedPath(std::string("roms/") + GetParam() + ".rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  config_.TCP = true;
  Server server;
  bool answered = false;
  onFrame_ = [&](CQlMachine&, int) {
    if (!server.Accept()) return;
    server.Drain();
    if (!answered && server.received.find('\n') != std::string::npos) {
      ASSERT_EQ(::send(server.peer, "pong\n", 5, 0), 5);
      answered = true;
    }
  };
  WriteBytes(drive_ / "BOOT", Basic({
                                  "100 OPEN_IN #3,\"TCP_127.0.0.1:" + std::to_string(server.port) + "\"",
                                  "110 PRINT #3,\"ping\"",
                                  "120 INPUT #3,a$",
                                  "130 CLOSE #3",
                                  "140 OPEN_NEW #4,mdv1_out:PRINT #4,a$:CLOSE #4",
                              }));
  EXPECT_TRUE(Boot(rom, true)) << Messages() << Log();
  EXPECT_EQ(server.received, "ping\n");
  EXPECT_EQ(Out(), "pong\n");
}

INSTANTIATE_TEST_SUITE_P(Roms, TcpClientRomTest, ::testing::Values("js", "minerva198j4"),
                         [](const auto& info) { return std::string(info.param); });

// The QL binds, listens and accepts through an SCK_ channel; the test connects, sends a line
// and reads the QL's answer.
TEST_F(PortsRomTest, AQlProgramListensAndTheTestConnects) {
  config_.TCP = true;
  const int port = FreePort();
  int client = -1;
  std::string reply;
  onFrame_ = [&](CQlMachine&, int) {
    if (client < 0) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        client = fd;
        ::fcntl(client, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(::send(client, "hello\n", 6, 0), 6);
      } else {
        ::close(fd);
      }
      return;
    }
    char buffer[64];
    ssize_t n;
    while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  };
  WriteBytes(drive_ / "BOOT", Basic({
      "100 mkt:OPEN_NEW #4,mdv1_out",
      "110 nam \"TCP_127.0.0.1:" + std::to_string(port) + "\":r=trp(2,1,-1,0,2,nm,0,0):ls=PEEK_L(rg+16)",
      "120 PRINT #4,\"bind \";r",
      "130 PRINT #4,\"listen \";trp(3,80,1,0,-1,ls,0,0)",
      "140 nam \"SCK_\"",
      "150 REPeat acc:r=trp(2,1,-1,0,ls,nm,0,0):IF r<>-1 THEN EXIT acc",
      "160 PRINT #4,\"accept \";r:cs=PEEK_L(rg+16)",
      "170 r=trp(3,2,0,200,-1,cs,bf,0):n=PEEK_L(rg+4):l$=\"\"",
      "180 FOR i=0 TO n-1:l$=l$&CHR$(PEEK(bf+i))",
      "190 PRINT #4,\"line \";r;\" \";l$;",
      "200 cstr bf,\"got \"&l$:PRINT #4,\"send \";trp(3,7,0,LEN(l$)+4,-1,cs,bf,0)",
      "210 x=trp(2,2,0,0,0,cs,0,0):x=trp(2,2,0,0,0,ls,0,0):CLOSE #4",
  }));
  EXPECT_TRUE(Boot(js_, true)) << Messages() << Log();
  if (client >= 0) {
    char buffer[64];
    ssize_t n;
    while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    ::close(client);
  }
  EXPECT_EQ(Out(), "bind 0\nlisten 0\naccept 0\nline 0 hello\nsend 0\n");
  EXPECT_EQ(reply, "got hello\n");
}

// Name look-ups through an SCK_ channel: a host name, a service and the host's own name.
TEST_F(PortsRomTest, NameLookUpsGoThroughAnSckChannel) {
  config_.TCP = true;
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  WriteBytes(drive_ / "BOOT", Basic({
      "100 mkt:OPEN_NEW #4,mdv1_out",
      "110 nam \"SCK_\":r=trp(2,1,-1,0,0,nm,0,0):sk=PEEK_L(rg+16)",
      "120 cstr bf,\"127.0.0.1\":r=trp(3,94,0,0,-1,sk,bf,rc)",
      "130 ap=PEEK_L(PEEK_L(rc+16)):PRINT #4,r;\" \";PEEK(ap);\".\";PEEK(ap+1);\".\";PEEK(ap+2);\".\";PEEK(ap+3);\" \";PEEK_L(rc+8);\" \";PEEK_L(rc+12)",
      "140 cstr bf,\"ftp\":r=trp(3,100,0,0,-1,sk,bf,rc)",
      "150 PRINT #4,r;\" \";PEEK_L(rc+8)",
      "160 r=trp(3,91,0,200,-1,sk,bf,0):h$=\"\":i=0",
      "162 REPeat hn",
      "164 IF PEEK(bf+i)=0 OR i>60 THEN EXIT hn",
      "166 h$=h$&CHR$(PEEK(bf+i)):i=i+1",
      "168 END REPeat hn",
      "170 PRINT #4,r;\" \";h$",
      "180 PRINT #4,trp(3,7,0,0,-1,sk,bf,0)",
      "190 x=trp(2,2,0,0,0,sk,0,0):CLOSE #4",
  }));
  EXPECT_TRUE(Boot(js_, true)) << Messages() << Log();
  const bool ftpKnown = ReadText("/etc/services").find("\nftp\t") != std::string::npos;
  const std::string expected = "0 127.0.0.1 2 4\n" + std::string(ftpKnown ? "0 21\n" : "") + "0 " + host + "\n-19\n";
  if (ftpKnown) {
    EXPECT_EQ(Out(), expected);
  } else {
    EXPECT_EQ(Out().substr(0, 16), expected.substr(0, 16));
  }
}

// Socket options and send flags pass only from a fixed list; anything else is refused with
// Winsock's number and never reaches the host.
TEST_F(PortsRomTest, SocketOptionsAndFlagsComeFromAFixedList) {
  config_.TCP = true;
  WriteBytes(drive_ / "BOOT", Basic({
      "100 mkt:OPEN_NEW #4,mdv1_out",
      "110 nam \"TCP_\":r=trp(2,1,-1,0,0,nm,0,0):c=PEEK_L(rg+16):PRINT #4,r",
      "120 POKE_L bf,1:PRINT #4,trp(3,86,4,65535,-1,c,bf,4);\" \";trp(3,86,4,6,-1,c,bf,1)",
      "130 PRINT #4,trp(3,86,4,65535,-1,c,bf,4660);\" \";trp(3,86,4,41,-1,c,bf,1)",
      "140 PRINT #4,trp(3,81,8,1,-1,c,bf,0);\" \";trp(3,124,0,0,-1,c,0,0);\" \";PEEK_L(rg+4)",
      "150 x=trp(2,2,0,0,0,c,0,0):CLOSE #4",
  }));
  EXPECT_TRUE(Boot(js_, true)) << Messages() << Log();
  EXPECT_EQ(Out(), "0\n0 0\n10042 10042\n10045 0 10045\n");
}

// Peers that misbehave: refused, reset, closed early, or silent. The QL gets QDOS errors and
// the emulation keeps running (frames go on while the QL waits for the silent one).
struct PeerCase {
  const char* name;
  const char* result;
};

class PeerFaultRomTest : public PortsRomTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerFaultRomTest, APeerThatMisbehavesGivesQdosErrors) {
  const std::string kind = GetParam().name;
  config_.TCP = true;
  Server server;
  const int port = kind == "Refused" ? FreePort() : server.port;
  int servedAt = -1;
  int lastFrame = 0;
  onFrame_ = [&](CQlMachine&, int frame) {
    lastFrame = frame;
    if (servedAt >= 0 || !server.Accept()) return;
    servedAt = frame;
    if (kind == "Reset") {
      linger hard{1, 0};
      ::setsockopt(server.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    if (kind != "Silent") {
      ::close(server.peer);
      server.peer = -1;
    }
  };
  WriteBytes(drive_ / "BOOT", Basic({
      "100 mkt:OPEN_NEW #4,mdv1_out",
      "110 nam \"TCP_127.0.0.1:" + std::to_string(port) + "\":r=trp(2,1,-1,0,1,nm,0,0)",
      "120 IF r<>0 THEN PRINT #4,\"open \";r:GO TO 160",
      "130 c=PEEK_L(rg+16)",
      "140 PRINT #4,\"line \";trp(3,2,0,100,150,c,bf,0)",
      "150 x=trp(2,2,0,0,0,c,0,0)",
      "160 CLOSE #4",
  }));
  EXPECT_TRUE(Boot(js_, true)) << Messages() << Log();
  EXPECT_EQ(Out(), std::string(GetParam().result) + "\n");
  if (kind == "Silent") {
    EXPECT_GE(lastFrame - servedAt, 140);  // the QL waited 3 s of frames
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerFaultRomTest,
                         ::testing::Values(PeerCase{"Refused", "open 10061"}, PeerCase{"Reset", "line -10"},
                                           PeerCase{"ClosedEarly", "line -10"}, PeerCase{"Silent", "line -1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
