// The machine side of SMSQ: which loads are looked at, what recognition changes, the Gold Card
// and Aurora registers, the take-over, and the reset hook with and without SMSQ running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "cpu/cpu_fixture.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/run_loop.h"
#include "machine/basic_names.h"
#include "machine/machine_flags.h"
#include "machine/machine_seams.h"
#include "machine/smsq/smsq_image_builder.h"
#include "machine/smsq/smsq_support.h"

namespace tarvel {
namespace {

struct CountingDevices : ISessionDevices {
  void InitSerialPorts() override { ++serial; }
  void InitParallelPorts() override { ++parallel; }
  void ClosePorts() override { ++closed; }
  void LinkNativeDrivers(const DriveNameAliases& aliases) override {
    ++linked;
    ramDiskAlias = aliases.ramDisk;
  }
  void InstallSampledSound() override { ++sampledSound; }
  int serial = 0, parallel = 0, closed = 0, linked = 0, sampledSound = 0;
  std::string ramDiskAlias = "unset";
};

class SmsqSupportTest : public test::CpuTest {
 protected:
  void SetUp() override {
    test::CpuTest::SetUp();
    MachineFlags = MachineFlagsRecord();
    BasicRoutineLimit = kBasicRoutineLimit;
    config_.SetDefaults();
    config_.HasParPort = true;
    config_.SampledSound = true;
    config_.HasRamDisk = true;
    CSmsqSupport::Wiring wiring;
    wiring.config = &config_;
    wiring.devices = &devices_;
    wiring.takeOver = [this] { ++takeOvers_; };
    wiring.installMouseDriver = [this] { ++mouse_; };
    wiring.installBaudHook = [this] { ++baud_; };
    smsq_ = std::make_unique<CSmsqSupport>(std::move(wiring));
    smsq_->Register();
    EnterHostCalls();
  }
  void TearDown() override {
    smsq_.reset();
    MachineFlags = MachineFlagsRecord();
    BasicRoutineLimit = kBasicRoutineLimit;
    StartDecodeSession();
    test::CpuTest::TearDown();
  }
  std::vector<uint8_t> GoodImage(size_t fileSize) {
    test::SmsqCodeOffsets at;
    test::SmsqImageBuilder builder;
    builder.modules = test::SmsqModules(10, at);
    builder.fileSize = fileSize;
    return builder.Build().bytes;
  }

  CConfig config_;
  CountingDevices devices_;
  std::unique_ptr<CSmsqSupport> smsq_;
  int takeOvers_ = 0, mouse_ = 0, baud_ = 0;
};

// 100 KB is never looked at, 120 KB (0x1E000) is; nothing on a One Per Desk.
TEST_F(SmsqSupportTest, OnlyFilesOf120KbOnAQlAreExamined) {
  std::vector<uint8_t> small = GoodImage(100 * 1024);
  smsq_->LoadSmsq(small.data(), static_cast<uint32_t>(small.size()));
  EXPECT_FALSE(MachineFlags.SmsqLoaded);
  EXPECT_EQ(smsq_->Version(), "?.??");

  config_.Machine = true;
  std::vector<uint8_t> image = GoodImage(0x1E000);
  smsq_->LoadSmsq(image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_FALSE(MachineFlags.SmsqLoaded);

  config_.Machine = false;
  smsq_->LoadSmsq(image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_TRUE(MachineFlags.SmsqLoaded);
  EXPECT_EQ(smsq_->Version(), "3.38");
  EXPECT_EQ(BasicRoutineLimit, CSmsqSupport::kSmsqBasicRoutineLimit);
  EXPECT_FALSE(CpuState.OddAccessAllowed);
  EXPECT_EQ(OpcodeHandler(0x4E7A), IllegalInstructionHandler());
}

// With the Aurora card, recognition makes MOVEC a no-operation and odd addresses work, and the
// status register shows bit 0x1000 until the take-over (the write to the shadow of 0x440).
TEST_F(SmsqSupportTest, AuroraShadowAreaAndTheTakeOver) {
  config_.VideoCard = 2;
  std::vector<uint8_t> image = GoodImage(0x1E000);
  smsq_->LoadSmsq(image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_TRUE(MachineFlags.SmsqLoaded);
  EXPECT_TRUE(CpuState.OddAccessAllowed);
  EXPECT_NE(OpcodeHandler(0x4E7A), IllegalInstructionHandler());

  EXPECT_TRUE(smsq_->WriteRegister(0x410000, 0x5A));
  EXPECT_EQ(Bus.Base[0x10000], 0x5A);
  EXPECT_EQ(takeOvers_, 0);
  EXPECT_TRUE(smsq_->WriteRegister(CSmsqSupport::kAuroraTakeOver, 0x33));
  EXPECT_EQ(Bus.Base[0x440], 0x33);
  EXPECT_TRUE(MachineFlags.SmsqRunning);
  EXPECT_FALSE(MachineFlags.SmsqLoaded);
  EXPECT_EQ(takeOvers_, 1);
}

struct RegisterCase {
  const char* name;
  uint32_t videoCard;
};

// Gold Card registers: ignored before an image is known; 0x1C060 maps ROM (page 0 writes to I/O
// on the Q60), 0x1C064 maps RAM, or with A5 = 0x440 completes the take-over: ports closed and
// opened again, the machine told; afterwards reads from 0x1C000 up are plain memory.
TEST_F(SmsqSupportTest, GoldCardRegistersSwitchRomAndRamAndTakeOver) {
  for (const RegisterCase c : {RegisterCase{"Ql", 0}, RegisterCase{"Q60", 1}}) {
    SCOPED_TRACE(c.name);
    MachineFlags = MachineFlagsRecord();
    config_.VideoCard = c.videoCard;
    takeOvers_ = 0;
    devices_ = CountingDevices();
    uint8_t value = 0;
    EXPECT_FALSE(smsq_->WriteRegister(CSmsqSupport::kRamSwitch, 0));
    EXPECT_FALSE(smsq_->ReadRegister(0x1C100, value));
    MachineFlags.SmsqLoaded = true;
    MachineFlags.AcceleratedGraphicsActive = true;
    MachineFlags.RomIsMinerva = true;
    CpuState.A[5] = 0;
    EXPECT_TRUE(smsq_->WriteRegister(CSmsqSupport::kRamSwitch, 0));
    for (uint32_t page = 0; page < 3; ++page) EXPECT_EQ(PageType(page << 15), 0x03);
    EXPECT_TRUE(smsq_->WriteRegister(CSmsqSupport::kRomSwitch, 0));
    EXPECT_EQ(PageType(0), c.videoCard == 1 ? 0x11 : 0x01);
    EXPECT_EQ(PageType(0x8000), 0x01);
    EXPECT_EQ(PageType(0x10000), 0x01);
    EXPECT_FALSE(smsq_->WriteRegister(0x1C068, 0));  // not a register: on to the extensions
    EXPECT_FALSE(MachineFlags.SmsqRunning);

    CpuState.A[5] = CSmsqSupport::kTakeOverA5;
    EXPECT_TRUE(smsq_->WriteRegister(CSmsqSupport::kRamSwitch, 0));
    EXPECT_EQ(PageType(0), c.videoCard == 1 ? 0x11 : 0x01);  // the take-over maps nothing
    EXPECT_TRUE(MachineFlags.SmsqRunning);
    EXPECT_FALSE(MachineFlags.SmsqLoaded);
    EXPECT_FALSE(MachineFlags.AcceleratedGraphicsActive);
    EXPECT_FALSE(MachineFlags.RomIsMinerva);
    EXPECT_EQ(takeOvers_, 1);
    EXPECT_EQ(devices_.closed, 1);
    EXPECT_EQ(devices_.serial, 1);
    EXPECT_EQ(devices_.parallel, 1);

    Bus.Base[0x1C100] = 0x77;
    EXPECT_TRUE(smsq_->ReadRegister(0x1C100, value));
    EXPECT_EQ(value, 0x77);
    // A second take-over write (SMSQ reset) does not start SMSQ mode again.
    EXPECT_TRUE(smsq_->WriteRegister(CSmsqSupport::kRamSwitch, 0));
    EXPECT_EQ(takeOvers_, 1);
  }
}

// The hook needs its marker; it always performs the drop to user mode, and installs the
// services only once SMSQ runs (with no RAM-disk alias).
TEST_F(SmsqSupportTest, ResetHookChecksItsMarkerAndInstallsTheServicesUnderSmsq) {
  ResetLastExceptionVector();
  Load({0xADCF, 0x1234});
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorIllegal);
  EXPECT_EQ(smsq_->ResetHookCalls(), 0);

  ResetLastExceptionVector();
  Load({0xADCF, 0xDFFF, 0x4E71});
  Step();
  EXPECT_EQ(LastExceptionVector(), 0);
  EXPECT_EQ(PcAddress(), kCode + 4);
  EXPECT_EQ(GetSR() & 0x2000, 0);
  EXPECT_EQ(CpuState.A[7], kUserStack);
  EXPECT_EQ(smsq_->ResetHookCalls(), 1);
  EXPECT_EQ(devices_.linked + mouse_ + baud_ + devices_.sampledSound, 0);

  MachineFlags.SmsqRunning = true;
  Load({0xADCF, 0xDFFF, 0x4E71});
  Step();
  EXPECT_EQ(PcAddress(), kCode + 4);
  EXPECT_EQ(GetSR() & 0x2700, 0x0700);
  EXPECT_EQ(devices_.linked, 1);
  EXPECT_EQ(devices_.ramDiskAlias, "");
  EXPECT_EQ(mouse_, 1);
  EXPECT_EQ(baud_, 1);
  EXPECT_EQ(devices_.sampledSound, 1);
}

}  // namespace
}  // namespace tarvel
