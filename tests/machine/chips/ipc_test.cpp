// The IPC: commands and replies over the bit-serial link, the host-call paths that carry a
// whole command at once, and the keyboard translation call.
#include "machine/chips/ipc.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "machine/chips/chip_fakes.h"

namespace tarvel::test {
namespace {

using Bits = std::vector<std::pair<uint32_t, int>>;  // (value, width in bits)

// Fixture that wires a CIpcController to the doubles. The controller is built only after every
// wiring pointer is set, and then reset.
class IpcTest : public ::testing::Test {
 public:  // the case table's set-up functions reach the doubles
  IpcTest() {
    wiring_.Machine = &machine_;
    wiring_.Keyboard = &keyboard_;
    wiring_.Sound = &beeper_;
    wiring_.Serial = &serial_;
    wiring_.Baud = &baud_;
    wiring_.Timing = &timing_;
    wiring_.Random = &random_;
    ipc_ = std::make_unique<CIpcController>(wiring_);
    ipc_->Reset();
    // Cleared after Reset so a test sees only the timing calls made by its own exchanges.
    timing_.calls.clear();
  }

  // The 68008's side of the link: each bit is a strobe with the data in bit 1.
  void Send(uint32_t value, int width) {
    // Bits go out most significant first. Each write ORs 0x0C with the bit placed in bit 1, so a 1
    // writes 0x0E and a 0 writes 0x0C. cycles_ moves on by 100 per bit, so every write carries a
    // later time.
    for (int b = width - 1; b >= 0; --b) {
      ipc_->WriteLink(static_cast<uint8_t>(0x0C | (((value >> b) & 1) << 1)), cycles_);
      cycles_ += 100;
    }
  }
  uint32_t Receive(int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      // Each reply bit is clocked by writing 0x0E and then read from bit 7 of the status 100
      // cycles later. Bits are shifted in most significant first, so a width of 8 yields one whole
      // byte.
      ipc_->WriteLink(0x0E, cycles_);
      cycles_ += 100;
      value = (value << 1) | (ipc_->ReadLinkStatus(cycles_) >> 7);
    }
    return value;
  }
  // Sends the command nibble, then each parameter at its own width, then clocks one reply of each
  // requested width. The reply comes back in the same (value, width) form as the case tables, so
  // the two compare directly.
  Bits Exchange(int command, const Bits& parameters, const std::vector<int>& replyWidths) {
    Send(static_cast<uint32_t>(command), 4);
    for (auto [value, width] : parameters) Send(value, width);
    Bits reply;
    for (int width : replyWidths) reply.emplace_back(Receive(width), width);
    return reply;
  }

  FakeMachine machine_;
  FakeKeyboard keyboard_;
  FakeBeeper beeper_;
  FakeSerial serial_;
  FakeBaud baud_;
  FakeTiming timing_;
  FakeRandom random_;
  CIpcController::Wiring wiring_;
  std::unique_ptr<CIpcController> ipc_;
  // Only ever increases; Send and Receive share it across every exchange in a test.
  uint64_t cycles_ = 0;
};

// ---- the command set over the link -----------------------------------------------------

TEST_F(IpcTest, CommandsAndRepliesOverTheLink) {
  // setup runs after the doubles and the controller are reset, so each case starts from an idle
  // link.
  struct Case {
    const char* name;
    void (*setup)(IpcTest&);
    int command;
    Bits parameters;
    Bits reply;
  } cases[] = {
      {"status idle", [](IpcTest&) {}, 1, {}, {{0x40, 8}}},
      {"status with a key waiting", [](IpcTest& t) { t.keyboard_.queue.push_back({0, 40, 0}); }, 1, {},
       {{0x41, 8}}},
      {"status with a key held", [](IpcTest& t) { t.keyboard_.held = true; }, 1, {}, {{0x41, 8}}},
      {"status while the beep sounds", [](IpcTest& t) { t.beeper_.sounding = true; }, 1, {}, {{0x42, 8}}},
      {"keyboard, none waiting", [](IpcTest&) {}, 8, {}, {{0, 4}}},
      {"keyboard, three keys",
       [](IpcTest& t) {
         // Three keys give a count nibble of 3, then per key a nibble from its first field and a
         // byte from its second; the third field never shows in the link reply.
         t.keyboard_.queue = {{4, 28, 0x41}, {0, 48, 0}, {2, 0x31, 0}};
       },
       8,
       {},
       {{3, 4}, {4, 4}, {28, 8}, {0, 4}, {48, 8}, {2, 4}, {0x31, 8}}},
      {"keyboard, held key adds 8", [](IpcTest& t) {
         // With a key held the count nibble is 1 + 8 = 9.
         t.keyboard_.queue = {{1, 10, 0}};
         t.keyboard_.held = true;
       },
       8, {}, {{9, 4}, {1, 4}, {10, 8}}},
      {"keyboard row 3", [](IpcTest&) {}, 9, {{3, 4}}, {{0x33, 8}}},
      {"keyboard row 7", [](IpcTest&) {}, 9, {{7, 4}}, {{0x77, 8}}},
      {"test echoes its byte", [](IpcTest&) {}, 15, {{0xA5, 8}}, {{0xA5, 8}}},
      {"random", [](IpcTest& t) { t.random_.values = {0x1234, 2}; }, 14, {}, {{0x12, 8}, {0x34, 8}}},
      {"random negated", [](IpcTest& t) { t.random_.values = {0x1234, 1}; }, 14, {},
       {{0xED, 8}, {0xCC, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning fresh doubles by value clears their state while the controller's wiring pointers
    // to these members stay valid.
    keyboard_ = FakeKeyboard{};
    beeper_ = FakeBeeper{};
    ipc_->Reset();
    c.setup(*this);
    std::vector<int> widths;
    // Only the widths are taken from the expected reply, so Exchange clocks exactly the number of
    // bits the case expects.
    for (auto [value, width] : c.reply) widths.push_back(width);
    EXPECT_EQ(Exchange(c.command, c.parameters, widths), c.reply);
    // A count of 0 shows the controller queued no more reply than the case read.
    EXPECT_EQ(ipc_->RepliesLeft(), 0);
  }
}

// Nine keys are queued, yet the count nibble reads 7. The seven keys fill reply entries 1 to 14:
// entry 2 is the first key's byte (10) and entry 14 the seventh's (16), and two keys stay queued.
TEST_F(IpcTest, KeyboardReadTakesAtMostSevenKeys) {
  for (int i = 0; i < 9; ++i) keyboard_.queue.push_back({0, static_cast<uint8_t>(10 + i), 0});
  std::vector<int> widths = {4};
  for (int i = 0; i < 7; ++i) widths.insert(widths.end(), {4, 8});
  Bits reply = Exchange(8, {}, widths);
  EXPECT_EQ(reply[0].first, 7u);
  EXPECT_EQ(reply[2].first, 10u);
  EXPECT_EQ(reply[14].first, 16u);
  EXPECT_EQ(keyboard_.queue.size(), 2u);
}

TEST_F(IpcTest, KeyReplyBytesHandTheirCharacterWordOver) {
  keyboard_.queue = {{0, 28, 0x83}};
  // The reply is the count nibble, then the key's nibble, then its byte.
  Exchange(8, {}, {4, 4, 8});
  // The count byte carries no word; the key's two bytes carry 0x83.
  EXPECT_EQ(keyboard_.wordsHandedOver, (std::vector<uint16_t>{0, 0x83, 0x83}));
  EXPECT_EQ(keyboard_.characterWord, 0x83);
}

// Commands 13, 12 and 0 take no reply. Afterwards CurrentCommand is -1 and a test command still
// echoes, so none of them left the link in the middle of a command.
TEST_F(IpcTest, CommandsWithoutReplyLeaveTheLinkReadyForTheNext) {
  Exchange(13, {{5, 4}}, {});  // baud rate: accepted, ignored
  Exchange(12, {{1, 4}}, {});
  Exchange(0, {}, {});
  EXPECT_EQ(ipc_->CurrentCommand(), -1);
  EXPECT_EQ(Exchange(15, {{0x3C, 8}}, {8}), (Bits{{0x3C, 8}}));
}

// The status byte reads 0x42 while the beep sounds and 0x40 once command 11 has killed it.
TEST_F(IpcTest, SoundCommandsReachTheBeeper) {
  Exchange(10, {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}, {0x88, 8}}, {});
  ASSERT_EQ(beeper_.starts.size(), 1u);
  EXPECT_EQ(beeper_.starts[0], (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 0x88}));
  EXPECT_EQ(Exchange(1, {}, {8}), (Bits{{0x42, 8}}));
  Exchange(11, {}, {});
  EXPECT_EQ(beeper_.kills, 1);
  EXPECT_EQ(Exchange(1, {}, {8}), (Bits{{0x40, 8}}));
}

TEST_F(IpcTest, SerialCommandsOpenCloseAndRead) {
  // Command 2 opens port 1 at the baud code; command 5 is sent once with port 2 closed and once
  // with it open, and it ends closed.
  serial_.configured[1] = serial_.configured[2] = true;
  Exchange(2, {}, {});
  EXPECT_TRUE(serial_.open[1]);
  EXPECT_EQ(serial_.openedBaud[1], 3);  // the ZX8302's baud code
  Exchange(5, {}, {});
  serial_.open[2] = true;
  Exchange(5, {}, {});
  EXPECT_FALSE(serial_.open[2]);

  // An unrecognised ROM reads the port through the IPC: the status command fills the buffer.
  machine_.romNonStandard = true;
  serial_.incoming[1] = {'h', 'i'};
  // Two waiting bytes add 0x10 to the idle status 0x40. Command 6 then returns the count 2 and
  // both bytes, and a second command 6 finds none.
  EXPECT_EQ(Exchange(1, {}, {8}), (Bits{{0x50, 8}}));
  EXPECT_EQ(Exchange(6, {}, {8, 8, 8}), (Bits{{2, 8}, {'h', 8}, {'i', 8}}));
  EXPECT_EQ(Exchange(6, {}, {8}), (Bits{{0, 8}}));
  // A recognised ROM's status never touches the ports.
  machine_.romNonStandard = false;
  serial_.incoming[1] = {'x'};
  EXPECT_EQ(Exchange(1, {}, {8}), (Bits{{0x40, 8}}));
  EXPECT_EQ(serial_.incoming[1].size(), 1u);
}

// Port 2 holds 40 bytes. After two status commands command 7 returns a count of 25 and bytes 0 to
// 24, so 40 - 25 = 15 remain with the port.
TEST_F(IpcTest, SerialBufferHoldsAtMost25Bytes) {
  machine_.romNonStandard = true;
  serial_.open[2] = true;
  for (int i = 0; i < 40; ++i) serial_.incoming[2].push_back(static_cast<uint8_t>(i));
  Exchange(1, {}, {8});
  Exchange(1, {}, {8});
  std::vector<int> widths(26, 8);
  Bits reply = Exchange(7, {}, widths);
  EXPECT_EQ(reply[0].first, 25u);
  EXPECT_EQ(reply[25].first, 24u);
  EXPECT_EQ(serial_.incoming[2].size(), 15u);
}

TEST_F(IpcTest, LinkResetAbandonsAHalfSentCommand) {
  // Two bits of a command go out, then a write of 0x01 resets the link, and the following status
  // command is parsed from its first bit.
  Send(0b10, 2);
  ipc_->WriteLink(0x01, cycles_);
  EXPECT_EQ(Exchange(1, {}, {8}), (Bits{{0x40, 8}}));
  // Writes without the strobe, or with reset, clock nothing.
  ipc_->WriteLink(0x0A, cycles_);
  ipc_->WriteLink(0x0F, cycles_);
  // The test command still echoes after those two writes, so neither of them shifted a bit in.
  EXPECT_EQ(Exchange(15, {{0x81, 8}}, {8}), (Bits{{0x81, 8}}));
}

// At normal speed the timing double hears nothing. With qlSpeed set, the four command bits each
// log ClockBit, CommandStart follows the first, and CommandQueued with command 8 and two keys
// follows the fourth.
TEST_F(IpcTest, TimingModelIsToldOnlyAtQlSpeed) {
  Exchange(1, {}, {8});
  EXPECT_TRUE(timing_.calls.empty());
  machine_.qlSpeed = true;
  keyboard_.queue = {{0, 1, 0}, {0, 2, 0}};
  Exchange(8, {}, {});
  ASSERT_GE(timing_.calls.size(), 6u);
  EXPECT_EQ(timing_.calls[0], "ClockBit");
  EXPECT_EQ(timing_.calls[1], "CommandStart");
  EXPECT_EQ(timing_.calls[4], "ClockBit");
  EXPECT_EQ(timing_.calls[5], "CommandQueued 8 2");
  // Bit 6 of the link status is set only when qlSpeed is on and the timing model reports not
  // ready.
  timing_.ready = false;
  EXPECT_EQ(ipc_->ReadLinkStatus(cycles_) & 0x40, 0x40);
  timing_.ready = true;
  EXPECT_EQ(ipc_->ReadLinkStatus(cycles_) & 0x40, 0);
  machine_.qlSpeed = false;
  timing_.ready = false;
  EXPECT_EQ(ipc_->ReadLinkStatus(cycles_) & 0x40, 0);
}

TEST(IpcTimeTest, CpuCyclesConvertToIpcCycles) {
  // The three cases fit a scale of 22/225 with truncation: 7500000 gives 733333 and 225 gives
  // exactly 22.
  EXPECT_EQ(CIpcController::IpcTime(0), 0u);
  EXPECT_EQ(CIpcController::IpcTime(7500000), 733333u);
  EXPECT_EQ(CIpcController::IpcTime(225), 22u);
}

// ---- host calls ------------------------------------------------------------------------

class IpcHostCallTest : public IpcTest {
 protected:
  IpcHostCallTest() {
    // Command, receive and send sites with the words they replaced. Each handler is accepted only
    // with pc two bytes past its site, which is what Send, ReceiveByte and Block set.
    IpcPatchSites sites;
    sites.site[0] = 0x2C72;
    sites.site[1] = 0x2F9C;
    sites.site[2] = 0x2F7C;
    sites.replacedWord[0] = 0x40E7;
    sites.replacedWord[1] = 0x12BC;
    sites.replacedWord[2] = 0xE908;
    ipc_->SetPatchSites(sites);
  }
  void Send(uint8_t d0) {
    // The byte to send goes in D0.
    cpu_.pc = 0x2F7E;
    cpu_.d[0] = d0;
    ipc_->HostCallSend(cpu_);
  }
  uint32_t ReceiveByte() {
    cpu_.pc = 0x2F9E;
    // The received byte comes back in D1.
    ipc_->HostCallReceive(cpu_);
    return cpu_.d[1];
  }
  // A QDOS command block at 0x30000.
  void Block(std::initializer_list<uint8_t> bytes) {
    // A3 points at the block, and pc sits just past the command site.
    cpu_.a[3] = 0x30000;
    cpu_.Bytes(0x30000, bytes);
    cpu_.pc = 0x2C74;
  }
  FakeHostCpu cpu_;
};

// The command call made at its site rather than at site + 2, and each call made from 0x40000,
// raise an illegal instruction and start no command.
TEST_F(IpcHostCallTest, CallsFromAnywhereButTheirSiteAreIllegal) {
  cpu_.pc = 0x2C72;  // the site itself, not site + 2
  ipc_->HostCallCommand(cpu_);
  cpu_.pc = 0x40000;
  ipc_->HostCallReceive(cpu_);
  ipc_->HostCallSend(cpu_);
  ipc_->HostCallMinerva(cpu_);
  EXPECT_EQ(cpu_.actions, (std::vector<std::string>{"illegal", "illegal", "illegal", "illegal"}));
  EXPECT_EQ(ipc_->CurrentCommand(), -1);
}

TEST_F(IpcHostCallTest, CommandBlockBeepIsServedNatively) {
  // BEEP: command 10, eight parameters of eight bits (code 2 each).
  Block({10, 8, 0x00, 0x00, 0xAA, 0xAA, 0x10, 0x20, 0x34, 0x12, 0x00, 0x00, 0x5F, 0x88});
  ipc_->HostCallCommand(cpu_);
  EXPECT_EQ(cpu_.actions, (std::vector<std::string>{"rts"}));
  ASSERT_EQ(beeper_.starts.size(), 1u);
  EXPECT_EQ(beeper_.starts[0], (std::array<uint8_t, 8>{0x10, 0x20, 0x34, 0x12, 0, 0, 0x5F, 0x88}));
}

TEST_F(IpcHostCallTest, CommandBlockPacksNibblesAndSkipsUnsentParameters) {
  // Codes (lowest bits first): 4 bits, 4 bits, not sent, 8 bits, 4 bits, 4 bits.
  // 0b00_00_10_01_00_00 = 0x090 -> parameters 0xA, 0xB, skipped, 0xCD, 0x1, 0x2.
  Block({10, 6, 0x00, 0x00, 0x00, 0x90, 0x0A, 0xFB, 0x77, 0xCD, 0x01, 0x02});
  // Nibbles pair up high first into bytes: 0xA and 0xB make 0xAB, 0x1 and 0x2 make 0x12. A 4-bit
  // parameter keeps only its low nibble (0xFB gives 0xB), the 8-bit 0xCD stays whole, and the
  // skipped 0x77 never appears.
  ipc_->HostCallCommand(cpu_);
  ASSERT_EQ(beeper_.starts.size(), 1u);
  EXPECT_EQ(beeper_.starts[0], (std::array<uint8_t, 8>{0xAB, 0xCD, 0x12, 0, 0, 0, 0, 0}));
}

// Replies return in D1: KEYROW(4) gives 0x44, and random gives the first queued value 0xBEEF when
// the second is 2. Each call ends with rts.
TEST_F(IpcHostCallTest, CommandBlockRepliesInD1) {
  Block({9, 1, 0, 0, 0, 0, 4, 2});  // KEYROW(4)
  ipc_->HostCallCommand(cpu_);
  EXPECT_EQ(cpu_.d[1], 0x44u);
  random_.values = {0xBEEF, 2};
  Block({14, 0, 0, 0, 0, 0, 1});
  ipc_->HostCallCommand(cpu_);
  EXPECT_EQ(cpu_.d[1], 0xBEEFu);
  Block({11, 0, 0, 0, 0, 0, 1});
  ipc_->HostCallCommand(cpu_);
  EXPECT_EQ(beeper_.kills, 1);
  EXPECT_EQ(cpu_.actions, (std::vector<std::string>{"rts", "rts", "rts"}));
  EXPECT_EQ(ipc_->RepliesLeft(), 0);  // nothing stale left for the link
}

// Status, and any command at QL speed, leave the work to the ROM: each handler executes its own
// site's replaced word instead, and no beep starts.
TEST_F(IpcHostCallTest, OtherCommandsAndQlSpeedRunTheRomRoutine) {
  Block({1, 0, 0, 0, 0, 0, 2});
  ipc_->HostCallCommand(cpu_);
  machine_.qlSpeed = true;
  Block({10, 8, 0, 0, 0xAA, 0xAA});
  ipc_->HostCallCommand(cpu_);
  cpu_.pc = 0x2F9E;
  ipc_->HostCallReceive(cpu_);
  cpu_.pc = 0x2F7E;
  ipc_->HostCallSend(cpu_);
  EXPECT_EQ(cpu_.actions, (std::vector<std::string>{"exec 40E7", "exec 40E7", "exec 12BC", "exec E908"}));
  EXPECT_TRUE(beeper_.starts.empty());
}

// For KEYROW the trap returns true, zeroes D0 and puts the reply in D1. For a keyboard read it
// returns false and leaves D0 and the action log untouched.
TEST_F(IpcHostCallTest, IpcTrapServesTheSameCommands) {
  Block({9, 1, 0, 0, 0, 0, 2, 2});
  cpu_.d[0] = 0x11;
  EXPECT_TRUE(ipc_->ServeIpcTrap(cpu_));
  EXPECT_EQ(cpu_.d[0], 0u);
  EXPECT_EQ(cpu_.d[1], 0x22u);
  Block({8, 0, 0, 0, 0, 0, 2});
  cpu_.d[0] = 0x11;
  EXPECT_FALSE(ipc_->ServeIpcTrap(cpu_));
  EXPECT_EQ(cpu_.d[0], 0x11u);
  EXPECT_TRUE(cpu_.actions.empty());
}

// Receives step through the count, then nibble and byte for each key, and return 0 once the reply
// is used up; the first key's word 0x41 goes over with its nibble.
TEST_F(IpcHostCallTest, SendAndReceiveCarryAKeyboardRead) {
  keyboard_.queue = {{4, 28, 0x41}, {0, 48, 0}};
  Send(0x38);  // command 8 in the low nibble; the high bits are the routine's own
  EXPECT_EQ(cpu_.actions, (std::vector<std::string>{"rts"}));
  EXPECT_EQ(ReceiveByte(), 2u);
  EXPECT_EQ(ReceiveByte(), 4u);
  EXPECT_EQ(keyboard_.characterWord, 0x41);
  EXPECT_EQ(ReceiveByte(), 28u);
  EXPECT_EQ(ReceiveByte(), 0u);
  EXPECT_EQ(ReceiveByte(), 48u);
  EXPECT_EQ(ReceiveByte(), 0u);  // nothing left
  EXPECT_EQ(ReceiveByte(), 0u);
}

TEST_F(IpcHostCallTest, SendCollectsParameterNibbles) {
  // KEYROW: the row travels as one nibble.
  Send(9);
  Send(5);
  EXPECT_EQ(ReceiveByte(), 0x55u);
  // BEEP: eight bytes travel as sixteen nibbles, high nibble first.
  Send(10);
  const uint8_t bytes[8] = {0x10, 0x20, 0x34, 0x12, 0x00, 0x00, 0x5F, 0x88};
  for (uint8_t b : bytes) {
    Send(b >> 4);
    // No beep starts until the last low nibble arrives.
    EXPECT_TRUE(beeper_.starts.empty());
    Send(b & 0x0F);
  }
  ASSERT_EQ(beeper_.starts.size(), 1u);
  EXPECT_EQ(beeper_.starts[0], (std::array<uint8_t, 8>{0x10, 0x20, 0x34, 0x12, 0, 0, 0x5F, 0x88}));
  // The test command's byte and the baud rate's nibble are parameters, not new commands.
  Send(15);
  Send(0xA);
  Send(0x5);
  EXPECT_EQ(ReceiveByte(), 0xA5u);
  Send(13);
  Send(1);
  Send(1);
  EXPECT_EQ(ReceiveByte(), 0x42u);  // a status (beep sounding), not command 1 taken as the baud rate's
}

class MinervaIpcTest : public IpcTest {
 protected:
  // Only the receive slot is set, at 0xFBE with its replaced word, and pc sits two bytes past it.
  MinervaIpcTest() {
    IpcPatchSites sites;
    sites.site[1] = 0xFBE;
    sites.replacedWord[1] = 0xD281;
    ipc_->SetPatchSites(sites);
    cpu_.pc = 0xFC0;
  }
  void Call(uint32_t d1) {
    cpu_.d[1] = d1;
    ipc_->HostCallMinerva(cpu_);
  }
  FakeHostCpu cpu_;
};

// D1 selects the request and every answer comes back shifted left 7. 0x8FFFFFFC gives the key
// count plus 8 for a held key. 0xFFFFFFFA gives one key as nibble then byte. 0x1FFFFFFA gives the
// status byte, with N set when a key waits.
TEST_F(MinervaIpcTest, KeyboardAndStatusRequests) {
  keyboard_.queue = {{2, 0x31, 0}, {0, 54, 0}};
  keyboard_.held = true;
  Call(0x8FFFFFFC);
  EXPECT_EQ(cpu_.d[1], (2u | 8u) << 7);
  Call(0xFFFFFFFA);
  EXPECT_EQ(cpu_.d[1], 0x0231u << 7);
  Call(0xFFFFFFFA);
  EXPECT_EQ(cpu_.d[1], 0x0036u << 7);
  Call(0xFFFFFFFA);
  EXPECT_EQ(cpu_.d[1], 0u);  // fewer than two left

  keyboard_.held = false;
  Call(0x1FFFFFFA);
  EXPECT_EQ(cpu_.d[1], 0x40u << 7);
  EXPECT_FALSE(cpu_.n);
  keyboard_.queue = {{0, 1, 0}};
  Call(0x1FFFFFFA);
  EXPECT_EQ(cpu_.d[1], 0x41u << 7);
  EXPECT_TRUE(cpu_.n);
  EXPECT_EQ(cpu_.actions, std::vector<std::string>(6, "rts"));

  Call(0x12345678);  // anything else: Minerva's own code runs
  EXPECT_EQ(cpu_.actions.back(), "exec D281");
  EXPECT_EQ(cpu_.d[1], 0x12345678u);
}

// ---- keyboard translation call ---------------------------------------------------------

TEST_F(IpcHostCallTest, KeyboardCallSubstitutesTheHostCharacter) {
  // Per case: the patch flags, the pc, the waiting word, and the expected actions, D1, stacked
  // return address and byte at 0x28145.
  struct Case {
    const char* name;
    bool methodB, minerva, smsq;
    uint32_t pc;
    uint16_t word;
    std::vector<std::string> actions;
    uint32_t d1;
    uint32_t returnAddress;
    uint8_t minervaFlag;
  } cases[] = {
      {"method A", false, false, false, 0xAA02, 0x83, {"rts"}, 0x83, 0x1002, 0xFF},
      {"method B", true, false, false, 0xAA02, 0x41FF, {"rts"}, 0x41FF, 0x1004, 0xFF},
      {"Minerva", false, true, false, 0xAA02, 0x83, {}, 0x83, 0x1000, 0x00},
      {"SMSQ anywhere", false, false, true, 0x50000, 0x83, {}, 0x83, 0x1000, 0xFF},
      {"no word: ROM translates", false, false, false, 0xAA02, 0, {"exec 4E93"}, 0xDEAD, 0x1000, 0xFF},
      {"no word under SMSQ", false, false, true, 0xAA02, 0, {"exec 1234"}, 0xDEAD, 0x1000, 0xFF},
      {"wrong address", false, false, false, 0xAA04, 0x83, {"illegal"}, 0xDEAD, 0x1000, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from D1 = 0xDEAD, a stacked return address of 0x1000 and 0xFF at 0x28145,
    // so any change shows against those values.
    cpu_ = FakeHostCpu{};
    cpu_.pc = c.pc;
    cpu_.d[1] = 0xDEAD;
    cpu_.a[7] = 0x3F000;
    cpu_.WriteLong(0x3F000, 0x1000);
    cpu_.WriteByte(0x28145, 0xFF);
    keyboard_.characterWord = c.word;
    KeyboardPatch patch;
    patch.site = 0xAA00;
    patch.replacedWord = 0x4E93;
    patch.methodB = c.methodB;
    patch.minerva = c.minerva;
    patch.smsq = c.smsq;
    patch.smsqReplacedWord = 0x1234;
    // Accepted from site + 2 (0xAA02), or from any address under SMSQ; 0xAA04 raises an illegal
    // instruction. Method A returns 2 bytes past the stacked address and method B 4 bytes past it.
    ipc_->HostCallKeyboard(cpu_, patch);
    EXPECT_EQ(cpu_.actions, c.actions);
    EXPECT_EQ(cpu_.d[1], c.d1);
    EXPECT_EQ(cpu_.ReadLong(0x3F000), c.returnAddress);
    EXPECT_EQ(cpu_.ReadByte(0x28145), c.minervaFlag);
    // After any accepted call the character word has been taken, even when none was waiting.
    if (c.actions != std::vector<std::string>{"illegal"}) {
      EXPECT_EQ(keyboard_.characterWord, 0);
    }
  }
}

}  // namespace
}  // namespace tarvel::test
