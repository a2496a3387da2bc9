// The serial channel's own rules, over a byte pipe the test fills and drains: the open
// options, what received bytes become (character size, CR as LF, the end-of-file mark), what
// sent bytes become (translation, mark parity), the results QDOS gets, and the shared baud
// rate list.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "config/config.h"
#include "devices/port_devices.h"
#include "devices/serial_channel.h"
#include "filesys/drive.h"
#include "filesys/native_drivers.h"

namespace tarvel {
namespace {

// A pipe whose incoming bytes the test queues and whose outgoing bytes it reads; `accept`
// limits what one write takes (a port holding its output).
class FakePipe : public ISerDriver {
 public:
  std::deque<uint8_t> incoming;
  std::string sent;
  uint32_t accept = 0xFFFFFFFF;
  int opens = 0, closes = 0;
  int32_t openResult = 0;

  int32_t Open(int) override {
    ++opens;
    return openResult;
  }
  int32_t Close() override {
    ++closes;
    return 0;
  }
  int32_t Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
    got = 0;
    while (got < count && !incoming.empty()) {
      buffer[got++] = incoming.front();
      incoming.pop_front();
    }
    return 0;
  }
  int32_t Write(const uint8_t* buffer, uint32_t count, uint32_t& done) override {
    done = std::min(count, accept);
    sent.append(reinterpret_cast<const char*>(buffer), done);
    return 0;
  }
  int32_t Available(uint32_t& count) override {
    count = static_cast<uint32_t>(incoming.size());
    return 0;
  }
};

struct Channel {
  FakePipe* pipe;
  std::unique_ptr<CSerial> serial;
  explicit Channel(const char* options, bool handshakeCapable = true, bool inputCapable = true) {
    auto owned = std::make_unique<FakePipe>();
    pipe = owned.get();
    serial = std::make_unique<CSerial>(std::move(owned), 0, handshakeCapable, inputCapable);
    serial->ResetState(handshakeCapable);
    EXPECT_EQ(serial->ApplyOptions(options), 0) << options;
    EXPECT_EQ(serial->OpenPort(0, 9600), 0);
  }
  void Receive(const std::string& bytes) { pipe->incoming.insert(pipe->incoming.end(), bytes.begin(), bytes.end()); }
  std::string Send(const std::string& bytes) {
    uint32_t done = 0;
    EXPECT_EQ(serial->Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), done), 0);
    return pipe->sent;
  }
};

struct OptionCase {
  const char* options;
  int32_t result;
  bool handshake, translate, endOfFile;
  uint8_t endOfFileChar;
  char parity;
  int dataBits;
};

TEST(SerialChannelTest, OpenOptionsSetTheChannel) {
  const OptionCase cases[] = {
      {"", 0, true, false, false, 0x1A, 0, 8},
      {"hc", 0, true, true, true, 0x1A, 0, 8},
      {"IcR", 0, false, false, false, 0x1A, 0, 8},
      {"ez", 0, true, false, true, 0x1A, 'E', 8},
      {"OF", 0, true, false, true, 0xFF, 'O', 8},
      {"mv", 0, true, false, false, 0x1A, 'M', 7},
      {"s", 0, true, false, false, 0x1A, 'S', 8},
      {"5", QdosBadParameter, true, false, false, 0x1A, 0, 8},  // "ser15": 5 is no option
      {"e_", QdosBadParameter, true, false, false, 0x1A, 'E', 8},
  };
  for (const OptionCase& c : cases) {
    CSerial serial(std::make_unique<FakePipe>(), 0, true, true);
    serial.ResetState(true);
    EXPECT_EQ(serial.ApplyOptions(c.options), c.result) << c.options;
    if (c.result != 0) continue;
    EXPECT_EQ(serial.handshake, c.handshake) << c.options;
    EXPECT_EQ(serial.translate, c.translate) << c.options;
    EXPECT_EQ(serial.endOfFileEnabled, c.endOfFile) << c.options;
    if (c.endOfFile) {
      EXPECT_EQ(serial.endOfFileChar, c.endOfFileChar) << c.options;
    }
    EXPECT_EQ(serial.parity, c.parity) << c.options;
    EXPECT_EQ(serial.dataBits, c.dataBits) << c.options;
  }
  // A parallel port has no handshake lines to ask for.
  CSerial parallel(std::make_unique<FakePipe>(), 0, false, false);
  parallel.ResetState(false);
  EXPECT_EQ(parallel.ApplyOptions("h"), QdosBadParameter);
}

TEST(SerialChannelTest, SentBytesAreTranslatedAndMarked) {
  // Mark parity sets the top data bit; C turns LF into CR.
  EXPECT_EQ(Channel("mc").Send("AB\n"), "\xC1\xC2\x8D");
  // With 7 bits the top data bit is bit 6; other parities clear it.
  EXPECT_EQ(Channel("mv").Send("\x01"), "\x41");
  EXPECT_EQ(Channel("e").Send("\xC1\n"), "\x41\n");
  EXPECT_EQ(Channel("s").Send("\xFF"), "\x7F");
  // Without parity the channel is eight bits clean.
  EXPECT_EQ(Channel("").Send("\xFF\x80"), "\xFF\x80");
}

TEST(SerialChannelTest, ClosingSendsTheEndOfFileMarkOnce) {
  Channel channel("hc");
  channel.serial->ClosePort(true);
  EXPECT_EQ(channel.pipe->sent, "\x1A");
  EXPECT_EQ(channel.pipe->closes, 1);
  channel.serial->ClosePort(true);
  EXPECT_EQ(channel.pipe->sent, "\x1A");
  // Machine stop closes without the mark.
  Channel other("f");
  other.serial->ClosePort(false);
  EXPECT_EQ(other.pipe->sent, "");
}

TEST(SerialChannelTest, ReceivedBytesAreMaskedTranslatedAndCutAtTheMark) {
  Channel channel("ec");
  channel.Receive("\xC1\rxy\x1Azz");
  uint8_t buffer[16] = {};
  uint32_t got = 0;
  EXPECT_EQ(channel.serial->ReadLine(buffer, 16, got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "A\n");
  // The rest of the data up to the mark; then end of file, and nothing after it is read.
  EXPECT_EQ(channel.serial->ReadBytes(buffer, 16, got), QdosEndOfFile);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "xy");
  EXPECT_EQ(channel.serial->TestPending(), QdosEndOfFile);
  EXPECT_EQ(channel.pipe->incoming.size(), 0u);  // read, and discarded
}

TEST(SerialChannelTest, ReadResultsFollowQdos) {
  Channel channel("");
  uint8_t buffer[8] = {};
  uint32_t got = 0;
  EXPECT_EQ(channel.serial->TestPending(), QdosNotComplete);
  EXPECT_EQ(channel.serial->ReadBytes(buffer, 1, got), QdosNotComplete);
  channel.Receive("abc");
  EXPECT_EQ(channel.serial->TestPending(), 0);
  // A line without its line feed: not complete while there is room, buffer full without.
  EXPECT_EQ(channel.serial->ReadLine(buffer, 8, got), QdosNotComplete);
  EXPECT_EQ(got, 3u);
  channel.Receive("defgh");
  EXPECT_EQ(channel.serial->ReadLine(buffer, 4, got), QdosBufferFull);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "defg");
  EXPECT_EQ(channel.serial->ReadBytes(buffer, 1, got), 0);
  EXPECT_EQ(buffer[0], 'h');
  // Without parity the full byte arrives.
  channel.Receive("\xE9");
  EXPECT_EQ(channel.serial->ReadBytes(buffer, 1, got), 0);
  EXPECT_EQ(buffer[0], 0xE9);
}

TEST(SerialChannelTest, MoreThanTheRingHoldsArrivesInOrder) {
  Channel channel("");
  std::string all;
  for (int i = 0; i < 1500; ++i) all.push_back(static_cast<char>('A' + i % 26));
  channel.Receive(all);
  std::vector<uint8_t> buffer(1500);
  uint32_t got = 0;
  EXPECT_EQ(channel.serial->ReadBytes(buffer.data(), 1500, got), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), all);
}

TEST(SerialChannelTest, APortHoldingItsOutputAnswersNotComplete) {
  Channel channel("");
  channel.pipe->accept = 2;
  uint32_t done = 0;
  EXPECT_EQ(channel.serial->Write(reinterpret_cast<const uint8_t*>("hello"), 5, done), QdosNotComplete);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(channel.pipe->sent, "he");
}

TEST(SerialChannelTest, AParallelPortCannotBeRead) {
  Channel channel("", false, false);
  uint8_t buffer[4];
  uint32_t got = 0;
  EXPECT_EQ(channel.serial->ReadBytes(buffer, 1, got), QdosBadParameter);
  EXPECT_EQ(channel.serial->ReadLine(buffer, 4, got), QdosBadParameter);
}

TEST(SerialChannelTest, BaudRatesComeFromTheList) {
  CConfig config;
  config.SetDefaults();
  CNativeDrivers drivers(config);
  CPortDevices ports(config, drivers);
  ports.InitSerialPorts();
  EXPECT_EQ(ports.CurrentBaud(), 9600u);
  EXPECT_TRUE(ports.SetBaud(4800, false));
  EXPECT_EQ(ports.CurrentBaud(), 4800u);
  // 115200 passed as the word $C200 is found by its low 16 bits, when that is allowed.
  EXPECT_FALSE(ports.SetBaud(0xC200, false));
  EXPECT_TRUE(ports.SetBaud(0xC200, true));
  EXPECT_EQ(ports.CurrentBaud(), 115200u);
  EXPECT_FALSE(ports.SetBaud(1000, true));
  EXPECT_FALSE(ports.SetBaud(0, true));
  EXPECT_EQ(ports.CurrentBaud(), 115200u);
  // The QL's own baud codes: 19200 halved per step, and 110 for the code of 150.
  ports.OpenWithBaudCode(0, 7);
  EXPECT_EQ(ports.CurrentBaud(), 110u);
  ports.OpenWithBaudCode(0, 2);
  EXPECT_EQ(ports.CurrentBaud(), 4800u);
}

}  // namespace
}  // namespace tarvel
