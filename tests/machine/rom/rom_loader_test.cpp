/*
 * Exercises the ROM loading paths against a 1 MB byte vector that starts filled with 0xEE, so any
 * byte still 0xEE was never written. LoadRomFile places one image, from a host file or a pack, and
 * reports the bytes loaded. LoadQlRoms loads the main ROM, hands its size to a patch callback,
 * then loads the back ROM and expansion ROMs and marks pages. LoadOpdRoms lays out the OPD map.
 * COpdComponent saves and restores permanent RAM around Start and Stop. Each test runs in a fresh
 * temporary folder that also receives the log, and the expected results are error codes, bytes at
 * fixed addresses, marked pages and log text.
 */
#include "machine/rom/rom_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "machine/opd_component.h"
#include "machine/rom/rom_patch.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A private folder for the files of one test; the log goes there too, never to the user's.
class TempFolderTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of the string; if it
  // fails, the ASSERT ends SetUp and the test body does not run.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-rom-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    SetLogDirectory(folder_ / "log");
    // The log is flushed here and again before each case whose log is checked, so PendingLogText
    // is compared only against text from that point on.
    FlushLog(false);
  }
  void TearDown() override {
    // The log is closed before the folder is removed because its directory lies inside that
    // folder; the error_code overload keeps a failed removal from throwing in TearDown.
    CloseLog();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Opening with ofstream truncates an existing file, so a loop can rewrite the same name with a
  // new size on each case; the default fill of 0x5A is the byte the size test expects at the load
  // address.
  std::filesystem::path WriteFile(const std::string& name, size_t size, uint8_t fill = 0x5A) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream out(path, std::ios::binary);
    std::vector<char> bytes(size, static_cast<char>(fill));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::filesystem::path folder_;
};

// The QL memory of a session with expansion ROMs: 1 MB, and a record of the pages marked.
struct Memory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100000, 0xEE);
  std::set<uint32_t> marked;
  // The target bundles the memory, a page-marking callback and the base folder for relative names.
  // The lambda captures this, so the Memory must outlive every use of the target. The expected
  // page numbers below are address / 0x8000, for example 0xC0000 gives page 24 and 0x58000 gives
  // page 11.
  RomLoadTarget Target(const std::filesystem::path& base = {}) {
    return {bytes, [this](uint32_t page) { marked.insert(page); }, base};
  }
};

// Wraps a host path as a RomImageRef. Only the file name and the active flag are set; pack fields
// and runInitialisation keep their defaults.
RomImageRef File(const std::filesystem::path& path, bool active = true) {
  RomImageRef rom;
  rom.fileName = path.string();
  rom.active = active;
  return rom;
}

using LoadRomFileTest = TempFolderTest;

// Bounds are inclusive, so 16384 and 32768 load and one byte either side fails. The failure code
// is the sixth argument of LoadRomFile, -1 here.
TEST_F(LoadRomFileTest, SizeBoundsAndFileKinds) {
  struct Case {
    const char* name;
    size_t size;  // of a regular file
    int32_t expected;
  };
  const Case cases[] = {
      {"empty", 0, -1},
      {"one byte short", 16383, -1},
      {"minimum", 16384, 0},
      {"maximum", 32768, 0},
      {"one byte over", 32769, -1},
  };
  for (const Case& c : cases) {
    Memory memory;
    const auto path = WriteFile("rom.bin", c.size);
    // Starts at 123 so the test can see that a failed load resets the count to 0 rather than
    // leaving it untouched.
    uint32_t loaded = 123;
    const int32_t error = LoadRomFile(memory.Target(), 0xC000, File(path), 16384, 32768, -1, loaded);
    EXPECT_EQ(error, c.expected) << c.name;
    EXPECT_EQ(loaded, c.expected == 0 ? c.size : 0u) << c.name;
    // On a size error the byte at 0xC000 is still 0xEE, so the size check comes before any byte is
    // copied.
    EXPECT_EQ(memory.bytes[0xC000], c.expected == 0 ? 0x5A : 0xEE) << c.name;
  }
}

TEST_F(LoadRomFileTest, DirectoriesDevicesAndMissingFilesAreRefused) {
  Memory memory;
  uint32_t loaded = 0;
  // A directory: its own message, nothing read.
  EXPECT_EQ(LoadRomFile(memory.Target(), 0, File(folder_), 128, 32768, -1, loaded), kErrIsDirectory);
  // A device and a FIFO are never read (a FIFO without a writer would wait for ever).
  EXPECT_EQ(LoadRomFile(memory.Target(), 0, File("/dev/zero"), 128, 32768, -1, loaded), -1);
  const auto fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(LoadRomFile(memory.Target(), 0, File(fifo), 128, 32768, -1, loaded), -1);
  // Missing file and missing folder.
  EXPECT_EQ(LoadRomFile(memory.Target(), 0, File(folder_ / "none"), 128, 32768, -1, loaded), kHostFileNotFound);
  // A missing file and a missing parent folder give two different codes, kHostFileNotFound and
  // kHostPathNotFound.
  EXPECT_EQ(LoadRomFile(memory.Target(), 0, File(folder_ / "no" / "none"), 128, 32768, -1, loaded),
            kHostPathNotFound);
  EXPECT_EQ(memory.bytes[0], 0xEE);
}

TEST_F(LoadRomFileTest, NamesUseEitherSeparatorAndResolveAgainstTheBaseFolder) {
  // The next three lines leave "sub" as an empty directory under the temporary folder.
  WriteFile("sub", 0);
  std::filesystem::remove(folder_ / "sub");
  std::filesystem::create_directory(folder_ / "sub");
  WriteFile("sub/back.rom", 16384, 0x11);
  Memory memory;
  uint32_t loaded = 0;
  RomImageRef rom;
  // A relative name with a backslash separator, resolved against the base folder given to Target.
  rom.fileName = "sub\\back.rom";
  EXPECT_EQ(LoadRomFile(memory.Target(folder_), 0xC000, rom, 16384, 32768, -1, loaded), 0);
  EXPECT_EQ(memory.bytes[0xC000], 0x11);
  // RomHostPath turns backslashes into path separators and joins relative names to the base. An
  // absolute name keeps its own root and ignores the base.
  EXPECT_EQ(RomHostPath("QL ROMs\\QL_ROM_JS", "/opt/x"), std::filesystem::path("/opt/x/QL ROMs/QL_ROM_JS"));
  EXPECT_EQ(RomHostPath("/abs/rom", "/opt/x"), std::filesystem::path("/abs/rom"));
  // The log repeats the name as configured, backslash included, followed by the load address in
  // hex.
  EXPECT_THAT(PendingLogText(), HasSubstr("ROM sub\\back.rom loaded at C000"));
}

TEST_F(LoadRomFileTest, PackImagesAndTheEndOfMemory) {
  Memory memory;
  uint32_t loaded = 0;
  std::vector<uint8_t> image(200, 0x33);
  RomImageRef rom;
  rom.fromPack = true;
  rom.packImage = image;
  // A pack image of 200 bytes lies between the minimum of 128 and the maximum of 16384, so it
  // loads. Raising the minimum to 256 makes the same image a size error, -7.
  EXPECT_EQ(LoadRomFile(memory.Target(), 0xC0000, rom, 128, 16384, -7, loaded), 0);
  EXPECT_EQ(loaded, 200u);
  EXPECT_EQ(memory.bytes[0xC0000 + 199], 0x33);
  EXPECT_EQ(LoadRomFile(memory.Target(), 0xC0000, rom, 256, 16384, -7, loaded), -7);
  // An image that would run past the end of QL memory is a size error, never an overrun.
  EXPECT_EQ(LoadRomFile(memory.Target(), 0x100000 - 100, rom, 128, 16384, -7, loaded), -7);
  const auto path = WriteFile("big.rom", 300);
  // The same rule holds for host files: 300 bytes at 0x100000 - 200 would overrun.
  EXPECT_EQ(LoadRomFile(memory.Target(), 0x100000 - 200, File(path), 128, 16384, -7, loaded), -7);
}

class LoadQlRomsTest : public TempFolderTest {
 protected:
  // patchedSize_ is reset on every call, so a value of 0 afterwards means the patch callback was
  // never reached. Whatever the callback returns in patchError_ becomes the result of LoadQlRoms.
  int32_t Load(QlRomSet roms) {
    patchedSize_ = 0;
    return LoadQlRoms(memory_.Target(), roms, [this](uint32_t size) {
      patchedSize_ = size;
      return patchError_;
    });
  }
  Memory memory_;
  uint32_t patchedSize_ = 0;
  int32_t patchError_ = 0;
};

TEST_F(LoadQlRomsTest, MainRomSizesAndErrors) {
  struct Case {
    const char* name;
    // Negative sizes stand for cases that have no regular file: a missing path, the folder itself,
    // or a RomImageRef with no name at all.
    int64_t size;  // -1: no file, -2: a directory, -3: empty name
    int32_t expected;
    const char* logged;
  };
  const Case cases[] = {
      {"missing", -1, kErrMainRomNotFound, "Error FFFFDAE0: Main ROM"},
      {"no name", -3, kErrMainRomNotFound, "Error FFFFDAE0: Main ROM"},
      {"a directory", -2, kErrIsDirectory, "Error FFFFDAD5: Main ROM"},
      {"empty", 0, kErrMainRomSize, "Error FFFFDAD3: Main ROM"},
      {"31 KB", 31 * 1024, kErrMainRomSize, "Error FFFFDAD3: Main ROM"},
      {"32 KB", 32768, 0, nullptr},
      {"48 KB", 49152, 0, nullptr},
      {"80 KB", 81920, 0, nullptr},
      {"80 KB and one byte", 81921, kErrMainRomSize, "Error FFFFDAD3: Main ROM"},
  };
  for (const Case& c : cases) {
    FlushLog(false);
    QlRomSet roms;
    // For -3 none of these branches runs, so mainRom keeps its default empty name.
    if (c.size >= 0) roms.mainRom = File(WriteFile("main.rom", static_cast<size_t>(c.size)));
    if (c.size == -1) roms.mainRom = File(folder_ / "main-missing.rom");
    if (c.size == -2) roms.mainRom = File(folder_);
    EXPECT_EQ(Load(roms), c.expected) << c.name;
    // The patch callback runs only after a main ROM loads, and it receives the file size; the
    // accepted range is 32768 to 81920 bytes inclusive.
    EXPECT_EQ(patchedSize_, c.expected == 0 ? static_cast<uint32_t>(c.size) : 0u) << c.name;
    if (c.logged) {
      EXPECT_THAT(PendingLogText(), HasSubstr(c.logged)) << c.name;
    }
  }
}

TEST_F(LoadQlRomsTest, BackRomRules) {
  const auto main48 = File(WriteFile("main48.rom", 49152, 0x48));
  const auto main64 = File(WriteFile("main64.rom", 65536, 0x64));
  struct Case {
    const char* name;
    RomImageRef main;
    // Negative sizes encode the cases with no usable file. For -2 the ref keeps its empty name,
    // but the active flag is still set below.
    int64_t backSize;  // -1: none configured, -2: active with no name, -3: missing file
    bool backActive;
    bool runInit;
    int32_t expected;
    uint32_t longAtC000;
    uint16_t wordAtC006;
  };
  // With no active back ROM, only the long at 0xC000 is zeroed and 0xC006 keeps 0xEEEE. A back ROM
  // with initialisation off gets 0 at 0xC006. A 64 KB main ROM covers 0xC000, so an active back
  // ROM collides with it, while an inactive one leaves the main ROM's bytes in place.
  const Case cases[] = {
      {"no back ROM: no header at 0xC000", main48, -1, false, true, 0, 0, 0xEEEE},
      {"inactive back ROM is not loaded", main48, 16384, false, true, 0, 0, 0xEEEE},
      {"16 KB back ROM", main48, 16384, true, true, 0, 0x42424242, 0x4242},
      {"32 KB back ROM", main48, 32768, true, true, 0, 0x42424242, 0x4242},
      {"initialisation switched off", main48, 16384, true, false, 0, 0x42424242, 0},
      {"back ROM too small", main48, 8192, true, true, kErrBackRomSize, 0, 0},
      {"back ROM too big", main48, 32769, true, true, kErrBackRomSize, 0, 0},
      {"active without a name", main48, -2, true, true, kErr16KRomNotFound, 0, 0},
      {"missing file", main48, -3, true, true, kErr16KRomNotFound, 0, 0},
      {"64 KB main ROM and a back ROM collide", main64, 16384, true, true, kErrRomCollisionMainBack, 0, 0},
      {"64 KB main ROM keeps its upper part", main64, 16384, false, true, 0, 0x64646464, 0x6464},
  };
  for (const Case& c : cases) {
    // Memory is rebuilt for each case so bytes from one case cannot satisfy the checks of the
    // next.
    memory_ = Memory();
    QlRomSet roms;
    roms.mainRom = c.main;
    if (c.backSize >= 0) roms.backRom = File(WriteFile("back.rom", static_cast<size_t>(c.backSize), 0x42));
    if (c.backSize == -3) roms.backRom = File(folder_ / "back-missing.rom");
    roms.backRom.active = c.backActive;
    roms.backRom.runInitialisation = c.runInit;
    EXPECT_EQ(Load(roms), c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(PeekLong(memory_.bytes, 0xC000), c.longAtC000) << c.name;
      EXPECT_EQ(PeekWord(memory_.bytes, 0xC006), c.wordAtC006) << c.name;
    }
  }
}

TEST_F(LoadQlRomsTest, PatchErrorEndsLoadingBeforeTheBackRom) {
  QlRomSet roms;
  roms.mainRom = File(WriteFile("main.rom", 49152));
  roms.backRom = File(WriteFile("back.rom", 16384, 0x42));
  patchError_ = kErrUnknownQdosRomType;
  EXPECT_EQ(Load(roms), kErrUnknownQdosRomType);
  // The patch error returns before the back-ROM step, and that step is also what clears 0xC000
  // when no back ROM is loaded.
  EXPECT_EQ(memory_.bytes[0xC000], 0xEE);  // neither loaded nor cleared
}

TEST_F(LoadQlRomsTest, ExpansionRomPlacementAndPages) {
  struct Case {
    const char* name;
    int64_t first, second;  // sizes; -1 unused
    bool enabled;
    int32_t expected;
    // Pages are marked even when a later ROM fails: in the colliding case the first ROM has
    // already marked page 24.
    std::set<uint32_t> pages;
  };
  // The first slot starts at 0xC0000 and takes 128 to 65536 bytes; the second starts at 0xC4000
  // and takes up to 49152. A 20 KB first ROM ends at 0xC5000, past the second slot's start. A
  // 49152-byte ROM in the second slot ends at 0xD0000 and so touches pages 24 and 25.
  const Case cases[] = {
      {"two 16 KB ROMs", 16384, 16384, true, 0, {24}},
      {"20 KB then 20 KB collide", 20480, 20480, true, kErrRomCollisionExpansion, {24}},
      {"40 KB ROM alone covers two pages", 40960, -1, true, 0, {24, 25}},
      {"second slot alone", -1, 49152, true, 0, {24, 25}},
      {"first slot at its maximum", 65536, -1, true, 0, {24, 25}},
      {"first slot over its maximum", 65537, -1, true, kErrHighRomSize, {}},
      {"second slot over its maximum", -1, 49153, true, kErrHighRomSize, {}},
      {"too small", 127, -1, true, kErrHighRomSize, {}},
      {"disabled", 16384, 16384, false, 0, {}},
  };
  const auto main = File(WriteFile("main.rom", 49152));
  for (const Case& c : cases) {
    memory_ = Memory();
    QlRomSet roms;
    roms.mainRom = main;
    roms.expansionRomsEnabled = c.enabled;
    if (c.first >= 0) roms.expansionRom[0] = File(WriteFile("exp0.rom", static_cast<size_t>(c.first), 0x10));
    if (c.second >= 0) roms.expansionRom[1] = File(WriteFile("exp1.rom", static_cast<size_t>(c.second), 0x20));
    // Initialisation is turned off on the second slot in every case, which is why the word at
    // 0xC4006 must read 0 whenever that slot loads.
    roms.expansionRom[1].runInitialisation = false;
    EXPECT_EQ(Load(roms), c.expected) << c.name;
    EXPECT_EQ(memory_.marked, c.pages) << c.name;
    if (c.expected == 0 && c.enabled && c.second >= 0) {
      EXPECT_EQ(memory_.bytes[0xC4000], 0x20) << c.name;
      EXPECT_EQ(PeekWord(memory_.bytes, 0xC4006), 0) << c.name;  // initialisation switched off
    }
  }
  // Missing expansion ROM file.
  memory_ = Memory();
  QlRomSet roms;
  roms.mainRom = main;
  roms.expansionRomsEnabled = true;
  roms.expansionRom[0] = File(folder_ / "missing.rom");
  FlushLog(false);
  EXPECT_EQ(Load(roms), kErr16KRomNotFound);
  // A missing expansion file gives the same code as a missing back ROM; the log line names it as a
  // High ROM.
  EXPECT_THAT(PendingLogText(), HasSubstr(": High ROM"));
}

TEST_F(LoadQlRomsTest, RealJsAndToolkitLoad) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  QlRomSet roms;
  roms.mainRom = File(test::SharedPath("roms/js.rom"));
  roms.backRom = File(test::SharedPath("roms/tk232.rom"));
  EXPECT_EQ(Load(roms), 0);
  EXPECT_EQ(patchedSize_, 49152u);
  // The long at 0 is 0x00030000, the same first long the synthetic non-Minerva images in the patch
  // tests use.
  EXPECT_EQ(PeekLong(memory_.bytes, 0xC000), 0x4AFB0001u);  // the add-on ROM header
  EXPECT_EQ(PeekLong(memory_.bytes, 0), 0x00030000u);
}

TEST_F(LoadQlRomsTest, OnePerDeskMap) {
  OpdRomSet roms;
  roms.mainRom[0] = File(WriteFile("opd0.rom", 32768, 0x01));
  roms.mainRom[2] = File(WriteFile("opd2.rom", 16384, 0x03));
  roms.packActive = true;
  roms.packRom[0] = File(WriteFile("pack0.rom", 40000, 0x50));
  roms.packRom[2] = File(WriteFile("pack2.rom", 128, 0x52));
  roms.capsuleRom[1] = File(WriteFile("cap1.rom", 1000, 0x61));
  roms.capsuleRom[3] = File(WriteFile("cap3.rom", 1000, 0x63), /*active=*/false);
  EXPECT_EQ(LoadOpdRoms(memory_.Target(), roms), 0);
  // Main slots 0 and 2 load at 0x00000 and 0xA0000, pack slots 0 and 2 at 0xC0000 and 0xD0000, and
  // capsule slot 1 at 0x58000. The inactive capsule in slot 3 leaves 0x78000 untouched. The
  // 40000-byte pack image spans pages 24 and 25.
  EXPECT_EQ(memory_.bytes[0x00000], 0x01);
  EXPECT_EQ(memory_.bytes[0xA0000], 0x03);
  EXPECT_EQ(memory_.bytes[0xC0000], 0x50);
  EXPECT_EQ(memory_.bytes[0xD0000], 0x52);
  EXPECT_EQ(memory_.bytes[0x58000], 0x61);
  EXPECT_EQ(memory_.bytes[0x78000], 0xEE);
  EXPECT_EQ(memory_.marked, (std::set<uint32_t>{0, 20, 24, 25, 26, 11}));

  // The pack's first image reaches into the second slot.
  roms.packRom[1] = File(WriteFile("pack1.rom", 128, 0x51));
  EXPECT_EQ(LoadOpdRoms(memory_.Target(), roms), kErrRomCollisionExpansion);
  // An OPD system ROM over 32 KB.
  OpdRomSet big;
  big.mainRom[1] = File(WriteFile("opd1.rom", 32769));
  // OPD system ROMs are limited to 32768 bytes; one byte more gives kErrHighRomSize.
  EXPECT_EQ(LoadOpdRoms(memory_.Target(), big), kErrHighRomSize);
}

// ---- OPD permanent RAM ------------------------------------------------------------------------

class OpdPermanentRamTest : public TempFolderTest {
 protected:
  // Every hook captures this, so the component must not outlive the fixture. Each hook call is
  // counted, letting tests check how often Start switches speed and clears counters.
  COpdComponent MakeComponent() {
    COpdComponent::Hooks hooks;
    hooks.isOpd = [this] { return isOpd_; };
    hooks.memory = [this] { return std::span<uint8_t>(memory_); };
    hooks.switchToQlSpeed = [this] { ++speedSwitches_; };
    hooks.clearOpdCounters = [this] { ++counterClears_; };
    COpdComponent component(hooks);
    component.SetDataFolder(folder_ / "data");
    return component;
  }
  uint8_t* Ram() { return memory_.data() + kOpdPermanentRamAddress; }

  std::vector<uint8_t> memory_ = std::vector<uint8_t>(0x100000, 0);
  bool isOpd_ = true;
  int speedSwitches_ = 0;
  int counterClears_ = 0;
};

TEST_F(OpdPermanentRamTest, SurvivesAStopAndStart) {
  COpdComponent component = MakeComponent();
  EXPECT_EQ(component.Start(), 0);  // no file yet: the RAM stays as it is
  EXPECT_EQ(speedSwitches_, 1);
  EXPECT_EQ(counterClears_, 1);
  // Multiplying i by 7 and truncating to a byte gives a pattern that varies across the area, so an
  // offset or truncated restore would be caught.
  for (uint32_t i = 0; i < kOpdPermanentRamSize; ++i) Ram()[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(component.Stop(), 0);
  // Stop writes exactly the permanent RAM area, no more.
  EXPECT_EQ(std::filesystem::file_size(component.FilePath()), kOpdPermanentRamSize);

  std::fill(memory_.begin(), memory_.end(), 0xFF);
  EXPECT_EQ(component.Start(), 0);
  for (uint32_t i = 0; i < kOpdPermanentRamSize; ++i) ASSERT_EQ(Ram()[i], static_cast<uint8_t>(i * 7)) << i;
  // The restore stops at the end of the area: the next byte still holds the 0xFF fill.
  EXPECT_EQ(memory_[kOpdPermanentRamAddress + kOpdPermanentRamSize], 0xFF);  // nothing beyond
  component.Stop();
}

TEST_F(OpdPermanentRamTest, EraseRequestClearsTheRamAndDeletesTheFile) {
  COpdComponent component = MakeComponent();
  component.Start();
  std::fill(Ram(), Ram() + kOpdPermanentRamSize, 0x77);
  component.Stop();
  ASSERT_TRUE(std::filesystem::exists(component.FilePath()));

  component.RequestErase();
  std::fill(Ram(), Ram() + kOpdPermanentRamSize, 0x55);
  // A pending erase makes Start zero the area and delete the file instead of restoring it, and the
  // request is cleared once handled.
  EXPECT_EQ(component.Start(), 0);
  EXPECT_FALSE(component.EraseRequested());
  EXPECT_FALSE(std::filesystem::exists(component.FilePath()));
  for (uint32_t i = 0; i < kOpdPermanentRamSize; ++i) ASSERT_EQ(Ram()[i], 0) << i;
  component.Stop();
  // Stop after an erase writes a fresh file.
  EXPECT_TRUE(std::filesystem::exists(component.FilePath()));
}

TEST_F(OpdPermanentRamTest, ShortFileAndQlMachine) {
  std::filesystem::create_directories(folder_ / "data");
  {
    std::ofstream out(folder_ / "data" / kOpdPermanentRamFileName, std::ios::binary);
    out.write("\x01\x02\x03", 3);
  }
  COpdComponent component = MakeComponent();
  std::fill(Ram(), Ram() + kOpdPermanentRamSize, 0x99);
  component.Start();
  EXPECT_EQ(Ram()[2], 0x03);
  // A three-byte file restores only the first three bytes; the rest of the area keeps what was
  // there.
  EXPECT_EQ(Ram()[3], 0x99);  // a short file leaves the rest
  component.Stop();

  // On a QL the component does nothing at all.
  isOpd_ = false;
  std::filesystem::remove(component.FilePath());
  EXPECT_EQ(component.Start(), 0);
  EXPECT_EQ(component.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(component.FilePath()));
  // With isOpd false, Start and Stop return 0 without touching the file or the hooks, so the speed
  // switch count stays at 1 from the first Start.
  EXPECT_EQ(speedSwitches_, 1);
}

}  // namespace
}  // namespace tarvel
