// Recognising and patching SMSQ images: the module chain is walked with every offset checked,
// each patch lands where its pattern is and nowhere else, and broken chains are refused
// without a byte outside the image being read or written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/smsq/smsq_image.h"
#include "machine/smsq/smsq_image_builder.h"

namespace tarvel {
namespace {

using test::AppendWords;
using test::BuiltSmsqImage;
using test::GetWord;
using test::PutLong;
using test::PutWord;
using test::SmsqCodeOffsets;
using test::SmsqImageBuilder;

// The Gold Card's start-up delay at the file start: MOVEQ #0,D1; loop: MOVE.B $18021,D0;
// DBF D1,loop; RTS.
constexpr size_t kLoopStart = 2;
std::vector<uint8_t> DelayLoopPrefix() {
  std::vector<uint8_t> code;
  AppendWords(code, {0x7200, 0x1039, 0x0001, 0x8021, 0x51C9, 0xFFF8, 0x4E75});
  return code;
}

struct Walk {
  SmsqImageResult result;
  std::vector<std::string> log;
};

// Patches the image inside a larger buffer whose guard bytes on both sides must stay as they
// were: the walk never writes outside the bytes it was given.
Walk PatchGuarded(std::vector<uint8_t>& image) {
  constexpr size_t kGuard = 64;
  std::vector<uint8_t> buffer(kGuard, 0xA5);
  buffer.insert(buffer.end(), image.begin(), image.end());
  buffer.insert(buffer.end(), kGuard, 0x5A);
  Walk walk;
  walk.result = PatchSmsqImage(std::span<uint8_t>(buffer.data() + kGuard, image.size()),
                               [&](const std::string& line) { walk.log.push_back(line); });
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer[i], 0xA5) << "before the image, " << i;
    EXPECT_EQ(buffer[kGuard + image.size() + i], 0x5A) << "after the image, " << i;
  }
  std::copy(buffer.begin() + kGuard, buffer.begin() + static_cast<std::ptrdiff_t>(kGuard + image.size()), image.begin());
  return walk;
}

// The offsets at which the patched image differs from the original, word by word.
std::vector<size_t> ChangedWords(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  std::vector<size_t> changed;
  for (size_t i = 0; i + 1 < before.size(); i += 2) {
    if (before[i] != after[i] || before[i + 1] != after[i + 1]) changed.push_back(i);
  }
  return changed;
}

SmsqImageBuilder GoodBuilder(SmsqCodeOffsets& at, int modules = 11) {
  SmsqImageBuilder builder;
  builder.prefix = DelayLoopPrefix();
  builder.modules = test::SmsqModules(modules, at);
  return builder;
}

TEST(SmsqImageTest, AGoodImageIsRecognisedAndPatchedExactlyAtItsPatterns) {
  SmsqCodeOffsets at;
  const BuiltSmsqImage built = GoodBuilder(at).Build();
  std::vector<uint8_t> image = built.bytes;
  const Walk walk = PatchGuarded(image);

  EXPECT_TRUE(walk.result.recognised);
  EXPECT_EQ(walk.result.modules, 11);
  EXPECT_EQ(walk.result.version, "3.38");
  EXPECT_EQ(walk.log, (std::vector<std::string>{"GCInit OK", "SMSQ 3.38"}));

  const size_t smsq = built.code[0], dv3 = built.code[1], drivers = built.code[2];
  std::vector<size_t> expected = {kLoopStart, kLoopStart + 2, kLoopStart + 4, kLoopStart + 6, kLoopStart + 8};
  expected.push_back(smsq + at.hookAndi);
  expected.push_back(dv3 + at.floppyStartCall + 6);
  expected.push_back(dv3 + at.floppyStartCall + 8);
  for (size_t routine : at.floppyRoutines) {
    expected.push_back(dv3 + routine);
    expected.push_back(dv3 + routine + 2);
  }
  expected.push_back(drivers + at.keyboardMove);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ChangedWords(built.bytes, image), expected);

  for (size_t word = kLoopStart; word <= kLoopStart + 8; word += 2) EXPECT_EQ(GetWord(image, word), 0x4E71);
  EXPECT_EQ(GetWord(image, smsq + at.hookAndi), 0xADCF);
  EXPECT_EQ(GetWord(image, smsq + at.hookAndi + 2), 0xDFFF);  // the marker stays
  EXPECT_EQ(GetWord(image, dv3 + at.floppyStartCall + 6), 0x7000);
  EXPECT_EQ(GetWord(image, dv3 + at.floppyStartCall + 8), 0x4E75);
  for (size_t routine : at.floppyRoutines) {
    EXPECT_EQ(GetWord(image, dv3 + routine), 0x70F0);
    EXPECT_EQ(GetWord(image, dv3 + routine + 2), 0x4E75);
  }
  EXPECT_EQ(GetWord(image, drivers + at.keyboardMove), 0xADC8);
  EXPECT_EQ(walk.result.resetHook, static_cast<int64_t>(smsq + at.hookAndi));
  EXPECT_EQ(walk.result.keyboardHook, static_cast<int64_t>(drivers + at.keyboardMove));
  EXPECT_EQ(walk.result.floppyRoutines, 3);
}

// The trailer's two forms: 8 bytes after it ("XTcc" and a long), and a relocated first offset.
TEST(SmsqImageTest, TrailerAfterXtccAndRelocatedFirstModuleAreFound) {
  for (const bool xtcc : {false, true}) {
    for (const uint32_t shift : {0u, 8u}) {
      SmsqCodeOffsets at;
      SmsqImageBuilder builder = GoodBuilder(at);
      builder.xtcc = xtcc;
      builder.relocationShift = shift;
      std::vector<uint8_t> image = builder.Build().bytes;
      const Walk walk = PatchGuarded(image);
      EXPECT_TRUE(walk.result.recognised) << "xtcc " << xtcc << " shift " << shift;
      EXPECT_EQ(walk.result.version, "3.38");
    }
  }
}

// The first module header 0x40 bytes before the end, with its name's offset and length word:
// a name that starts or runs past the end of the file.
void FirstHeaderNearTheEnd(BuiltSmsqImage& image, uint16_t nameOffset, uint16_t nameLength) {
  const size_t m = image.bytes.size() - 0x40;
  PutLong(image.bytes, m, 0x20);
  PutLong(image.bytes, m + 4, 0x10);
  PutWord(image.bytes, m + 0x16, nameOffset);
  if (m + 0x16 + nameOffset + 2 <= image.bytes.size()) PutWord(image.bytes, m + 0x16 + nameOffset, nameLength);
  PutLong(image.bytes, image.trailer, static_cast<uint32_t>(m));
}

struct BrokenCase {
  const char* name;
  void (*breakIt)(BuiltSmsqImage& image);
  int modulesWalked;  // before the walk gave up
};

// Each case breaks one rule of the chain; the image is then not SMSQ. Patches found before the
// failure are still made (the first module's loop, the SMSQ module's hook), none after it.
const BrokenCase kBroken[] = {
    {"FirstOffsetPastTheEnd",
     [](BuiltSmsqImage& image) { PutLong(image.bytes, image.trailer, static_cast<uint32_t>(image.bytes.size())); }, 0},
    {"RelocationPastTheEnd",
     [](BuiltSmsqImage& image) { PutLong(image.bytes, image.bytes.size() - 4, 0xFFFFFFF0); }, 0},
    {"HeaderRunsPastTheEnd",
     [](BuiltSmsqImage& image) {
       const size_t m = image.bytes.size() - 0x18;
       PutLong(image.bytes, m, 0x20);
       PutLong(image.bytes, image.trailer, static_cast<uint32_t>(m));
     },
     0},
    {"NextModulePastTheEnd",
     [](BuiltSmsqImage& image) { PutLong(image.bytes, image.header[3] + 4, 0x7FFFFFF0); }, 3},
    {"NextModuleWrapsBackToAnEarlierOne",
     [](BuiltSmsqImage& image) {
       // Header length + code length wrap around 32 bits to the second module: a loop.
       const uint32_t h = static_cast<uint32_t>(image.code[4] - image.header[4]);
       PutLong(image.bytes, image.header[4] + 4, static_cast<uint32_t>(image.header[1] - image.header[4]) - h);
     },
     4},
    {"ModuleLinksToItself",
     [](BuiltSmsqImage& image) {
       // 0x20 + 0xFFFFFFE0 is 0 in 32 bits: the next module would be this one again.
       PutLong(image.bytes, image.header[5], 0x20);
       PutLong(image.bytes, image.header[5] + 4, 0xFFFFFFE0);
     },
     5},
    {"NameOffsetPastTheEnd", [](BuiltSmsqImage& image) { FirstHeaderNearTheEnd(image, 0x30, 0); }, 0},
    {"NameLengthPastTheEnd", [](BuiltSmsqImage& image) { FirstHeaderNearTheEnd(image, 0x0A, 0x40); }, 0},
    {"NameOf256Characters",
     [](BuiltSmsqImage& image) { PutWord(image.bytes, image.header[7] + 0x20, 256); }, 7},
};

class SmsqBrokenChainTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(SmsqBrokenChainTest, IsRefusedWithinTheImage) {
  SmsqCodeOffsets at;
  BuiltSmsqImage built = GoodBuilder(at).Build();
  GetParam().breakIt(built);
  std::vector<uint8_t> image = built.bytes;
  const Walk walk = PatchGuarded(image);
  EXPECT_FALSE(walk.result.recognised);
  EXPECT_EQ(walk.result.modules, GetParam().modulesWalked);
  // The keyboard hook lies in the third module: patched only when the walk got there.
  EXPECT_EQ(GetWord(image, built.code[2] + at.keyboardMove) == 0xADC8, GetParam().modulesWalked > 2);
}

INSTANTIATE_TEST_SUITE_P(Chains, SmsqBrokenChainTest, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SmsqImageTest, NineModulesAreNotSmsqButTheirPatchesAreMade) {
  SmsqCodeOffsets at;
  const BuiltSmsqImage built = GoodBuilder(at, 9).Build();
  std::vector<uint8_t> image = built.bytes;
  const Walk walk = PatchGuarded(image);
  EXPECT_FALSE(walk.result.recognised);
  EXPECT_EQ(walk.result.modules, 9);
  EXPECT_EQ(GetWord(image, built.code[0] + at.hookAndi), 0xADCF);
}

// Files too short to be walked safely: nothing is read past their end.
TEST(SmsqImageTest, TinyFilesAreNotWalked) {
  for (size_t size : {0u, 3u, 8u, 0x13u, 0x14u, 0x1Bu}) {
    std::vector<uint8_t> image(size, 0);
    if (size >= 8) PutLong(image, size - 8, 0x58546363);
    EXPECT_FALSE(PatchGuarded(image).result.recognised) << size;
  }
}

struct PatchFailure {
  const char* name;
  void (*breakIt)(BuiltSmsqImage& image, const SmsqCodeOffsets& at);
  const char* message;
};

const PatchFailure kPatchFailures[] = {
    {"NoStackSetUp", [](BuiltSmsqImage& b, const SmsqCodeOffsets&) { PutWord(b.bytes, b.code[0], 0x4E71); },
     "Error SMSQ mod"},
    {"NoUserModeDrop",
     [](BuiltSmsqImage& b, const SmsqCodeOffsets& at) { PutWord(b.bytes, b.code[0] + at.hookAndi, 0x4E71); },
     nullptr},  // the decoy further on is then the first one found: patched instead
    {"FloppyTableOffsetOdd",
     [](BuiltSmsqImage& b, const SmsqCodeOffsets& at) { PutWord(b.bytes, b.code[1] + at.floppyText + 14, 0x0101); },
     "Error SMSQ flp2"},
    {"FloppyTablePastTheModule",
     [](BuiltSmsqImage& b, const SmsqCodeOffsets& at) { PutWord(b.bytes, b.code[1] + at.floppyText + 40, 0x7FF0); },
     "Error SMSQ flp2"},
    {"FloppyStartMissing",
     [](BuiltSmsqImage& b, const SmsqCodeOffsets& at) { PutWord(b.bytes, b.code[1] + at.floppyStartCall + 4, 0x4E91); },
     "Error SMSQ flp1"},
    {"KeyRangeCheckMissing",
     [](BuiltSmsqImage& b, const SmsqCodeOffsets& at) { PutWord(b.bytes, b.code[2] + at.keyboardMove - 12, 0x0C42); },
     "Error SMSQ driver2"},
    {"KeyTableLookUpMissing",
     [](BuiltSmsqImage& b, const SmsqCodeOffsets& at) { PutWord(b.bytes, b.code[2] + at.keyboardMove, 0x1231); },
     "Error SMSQ driver1"},
};

class SmsqPatchFailureTest : public ::testing::TestWithParam<PatchFailure> {};

// A patch whose pattern is missing logs its message and the rest goes on: the image is still
// SMSQ, and the failed part is left as it was.
TEST_P(SmsqPatchFailureTest, IsLoggedAndTheRestStillHappens) {
  SmsqCodeOffsets at;
  BuiltSmsqImage built = GoodBuilder(at).Build();
  GetParam().breakIt(built, at);
  std::vector<uint8_t> image = built.bytes;
  const Walk walk = PatchGuarded(image);
  EXPECT_TRUE(walk.result.recognised);
  std::vector<std::string> expected = {"GCInit OK", "SMSQ 3.38"};
  if (GetParam().message) expected.push_back(GetParam().message);
  EXPECT_EQ(walk.log, expected);
  if (std::string(GetParam().name) == "NoUserModeDrop") {
    EXPECT_EQ(walk.result.resetHook, static_cast<int64_t>(built.code[0] + at.decoyAndi));
  }
  if (std::string(GetParam().message ? GetParam().message : "") == "Error SMSQ flp2") {
    for (size_t routine : at.floppyRoutines) EXPECT_EQ(GetWord(image, built.code[1] + routine), 0x4E71);
  }
}

INSTANTIATE_TEST_SUITE_P(Patches, SmsqPatchFailureTest, ::testing::ValuesIn(kPatchFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
