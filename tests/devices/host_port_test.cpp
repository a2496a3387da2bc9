// The host side of the ports: a pseudo-terminal pair stands in for a serial cable (the test
// holds the far end), FIFOs and files for the printer port, and the table that turns errno
// into the socket numbers the QL sees.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/file_contents.h"
#include "config/config.h"
#include "devices/port_devices.h"
#include "filesys/native_drivers.h"
#include "devices/serial_channel.h"
#include "devices/serial_driver.h"
#include "devices/tcp_device.h"
#include "filesys/drive.h"
#include "support/errors.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal: the test keeps the master, the port opens the slave by its path.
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
  std::string Drain() const {
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
  }
  termios Line() const {
    termios tio{};
    ::tcgetattr(master, &tio);
    return tio;
  }
};

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarvel-ports-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

TEST(HostPortTest, ASerialChannelProgramsAndUsesThePseudoTerminal) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.slave.empty());
  HostPortDevices devices;
  devices.com[1] = pty.slave;
  CSer port(1, devices);
  port.ResetState(true);
  ASSERT_EQ(port.ApplyOptions("eh"), 0);
  ASSERT_EQ(port.OpenPort(1, 4800), 0);
  // A pseudo-terminal keeps the speed and the handshake; it has no parity generator, so the
  // parity is seen in what the port asked for.
  termios line = pty.Line();
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B4800));
  EXPECT_NE(line.c_cflag & CRTSCTS, 0u);
  const auto& programmed = static_cast<CHwDriver&>(port.Driver()).Line();
  EXPECT_EQ(programmed.parity, 'E');
  EXPECT_EQ(programmed.dataBits, 8);  // seven of them data, the eighth the parity bit
  EXPECT_EQ(programmed.baud, 4800u);

  uint32_t done = 0;
  EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>("hi\n"), 3, done), 0);
  EXPECT_EQ(pty.Drain(), "hi\n");
  ASSERT_EQ(::write(pty.master, "ok\n", 3), 3);
  uint8_t buffer[8] = {};
  uint32_t got = 0;
  for (int tries = 0; tries < 100 && got == 0; ++tries) {
    port.ReadLine(buffer, 8, got);
    if (got == 0) ::usleep(1000);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "ok\n");

  // Another rate, odd parity, no handshake; a rate without a termios constant is set too.
  port.parity = 'O';
  port.handshake = false;
  EXPECT_EQ(port.SetBaud(19200), 0);
  line = pty.Line();
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B19200));
  EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(programmed.parity, 'O');
  EXPECT_EQ(port.SetBaud(31250), 0);
  port.ClosePort(true);
}

// The QL's own serial hardware (the ZX8302's transmitter, the IPC's serial commands) reaches
// SER1 and SER2 as ports 1 and 2, opened at the ZX8302's baud code.
TEST(HostPortTest, TheSerialHardwarePathOpensSendsAndReceives) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.slave.empty());
  CConfig config;
  config.SetDefaults();
  config.SerType = {0, 1, 0, 0};
  config.SerPort = {0, 2, 2, 3};
  CNativeDrivers drivers(config);
  CPortDevices ports(config, drivers);
  ports.HostDevices().com[2] = pty.slave;
  ports.InitSerialPorts();
  EXPECT_FALSE(ports.IsConfigured(1));
  ASSERT_TRUE(ports.IsConfigured(2));
  EXPECT_FALSE(ports.IsOpen(2));
  EXPECT_EQ(ports.Open(2, 3), 0);  // code 3: 2400 baud
  EXPECT_TRUE(ports.IsOpen(2));
  termios line = pty.Line();
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B2400));
  EXPECT_NE(line.c_cflag & CRTSCTS, 0u);  // the QL's ports always handshake
  EXPECT_FALSE(ports.IsHeld(2));
  ports.Send(2, 'Q');
  ports.Send(2, 0xA5);
  EXPECT_EQ(pty.Drain(), "Q\xA5");
  ASSERT_EQ(::write(pty.master, "ok", 2), 2);
  uint8_t buffer[25] = {};
  int got = 0;
  for (int tries = 0; tries < 100 && got == 0; ++tries) {
    got = ports.Receive(2, buffer, 25);
    if (got == 0) ::usleep(1000);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got)), "ok");
  ports.Close(2);
  EXPECT_FALSE(ports.IsOpen(2));
  EXPECT_EQ(ports.Receive(2, buffer, 25), 0);
}

// A channel set to "Printer" hands its bytes to the printer emulation's sink.
TEST(HostPortTest, APrinterChannelFeedsThePrinterSink) {
  struct Sink : IPrinterSink {
    std::string bytes;
    int jobs = 0;
    void Begin() override { ++jobs; }
    void Put(const uint8_t* data, uint32_t count) override { bytes.append(reinterpret_cast<const char*>(data), count); }
  } sink;
  CConfig config;
  config.SetDefaults();  // SER1 and SER2 are printers
  CNativeDrivers drivers(config);
  CPortDevices ports(config, drivers);
  ports.SetPrinterSink(&sink);
  ports.InitSerialPorts();
  ASSERT_EQ(ports.Open(1, 1), 0);
  ports.Send(1, 'P');
  ports.Send(1, 0x1B);
  ports.Close(1);
  EXPECT_EQ(sink.bytes, "P\x1B");
  EXPECT_EQ(sink.jobs, 1);
}

TEST(HostPortTest, SerialDevicesThatCannotServeAreRefused) {
  TempFolder folder;
  PseudoTerminal pty;
  ASSERT_FALSE(pty.slave.empty());
  const fs::path plain = folder.path / "not-a-terminal";
  WriteText(plain, "x");
  // Another program holds the terminal.
  const int holder = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  struct Case {
    std::string device;
    int32_t result;
  } const cases[] = {
      {(folder.path / "missing").string(), kErrSerialPortNotFound},
      {plain.string(), kHostInvalidFunction},
      {pty.slave, kHostDeviceInUse},
      {"", kHostFileNotFound},
  };
  for (const Case& c : cases) {
    HostPortDevices devices;
    devices.com[0] = c.device;
    CHwDriver driver("COM", devices);
    EXPECT_EQ(driver.Open(0), c.result) << c.device;
  }
  ::close(holder);
}

TEST(HostPortTest, ParallelOutputReachesAFileAndAFifoInOrder) {
  TempFolder folder;
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7));

  HostPortDevices devices;
  devices.lpt[0] = (folder.path / "printed").string();
  devices.lpt[1] = (folder.path / "spool").string();
  ASSERT_EQ(::mkfifo(devices.lpt[1].c_str(), 0600), 0);

  // A file collects the output, after what it held already.
  WriteText(devices.lpt[0], "old:");
  CPar file(0, devices);
  file.ResetState(false);
  ASSERT_EQ(file.OpenPort(0, 9600), 0);
  uint32_t done = 0;
  EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), 3000, done), 0);
  file.ClosePort(true);
  std::string expected = "old:";
  expected += bytes;
  EXPECT_EQ(test::ReadText(devices.lpt[0]), expected);

  // A FIFO without a reader is no printer; with one, every byte arrives.
  CPar fifo(1, devices);
  fifo.ResetState(false);
  EXPECT_EQ(fifo.OpenPort(1, 9600), kHostDeviceNotConnected);
  const int reader = ::open(devices.lpt[1].c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fifo.OpenPort(1, 9600), 0);
  EXPECT_EQ(fifo.Write(reinterpret_cast<const uint8_t*>(bytes.data()), 3000, done), 0);
  fifo.ClosePort(true);
  std::string read;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(reader, buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_EQ(read, expected.substr(4));
}

TEST(HostPortTest, SocketFailuresMapToQdosAndWinsockNumbers) {
  struct Case {
    int errnoValue;
    int32_t winsock;
    int32_t qdos;
  } const cases[] = {
      {EAGAIN, 10035, QdosNotComplete},      {ECONNRESET, 10054, QdosEndOfFile},
      {ECONNABORTED, 10053, QdosEndOfFile},  {EPIPE, 10053, QdosEndOfFile},
      {ENETRESET, 10052, QdosEndOfFile},     {EADDRINUSE, 10048, QdosInUse},
      {ENOMEM, 8, QdosOutOfMemory},          {ECONNREFUSED, 10061, QdosTransmissionError},
      {ETIMEDOUT, 10060, QdosTransmissionError}, {ENOTCONN, 10057, QdosTransmissionError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WinsockErrorFromErrno(c.errnoValue), c.winsock) << c.errnoValue;
    EXPECT_EQ(QdosCodeForSocketError(c.winsock), c.qdos) << c.errnoValue;
  }
  EXPECT_EQ(QdosCodeForSocketError(kWsaDisconnected), QdosEndOfFile);
  EXPECT_EQ(QdosCodeForSocketError(-7), -7);
  EXPECT_EQ(WinsockErrorFromErrno(0), 0);
  // An errno the table does not know is still a failure.
  EXPECT_GT(WinsockErrorFromErrno(EDOM), 10000);
}

}  // namespace
}  // namespace tarvel
