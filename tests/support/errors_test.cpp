/*
 * Checks the texts ErrorText gives for numeric host codes, named error constants and unknown
 * codes. It checks how errno values map to the host numbering through HostErrorFromErrno and
 * LastHostError. It also checks ReportError and ReportErrorLimited, which show warnings through a
 * recording message host. The report fixture resets the once-per-run and rate-limit state before
 * and after each test, and it replaces the clock with now_ms, so tests move time by assigning that
 * field.
 */
#include "support/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "common/recording_message_host.h"

namespace tarvel {
namespace {

using ::testing::ElementsAre;

TEST(ErrorTextTest, CodesGiveTheirTexts) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // A number and a named constant with the same meaning must give the same text, as 3 and
  // kErrPathNotFound do.
  const Case cases[] = {
      {2, "File not found"},
      {3, "Path not found"},
      {8, "Not enough memory"},  // by its meaning, not "Path not found"
      {kErrPathNotFound, "Path not found"},
      {5, "Access denied"},
      {2404, "Device in use"},
      {kErrUserCancelled, "User cancelled command"},
      {kErrNotEnoughMemory, "Not enough memory"},
      {kErrRomCollisionMainBack,
       "ROM memory address collision: you can't use a main ROM bigger than 48KB and a back ROM "
       "at the same time"},
      {kErrMediaTypeMismatch,
       "Access to disk failed, probably due to mismatch between\nQDOS media type and Windows "
       "recognized media type."},
      {kErrArchiveReadOnly, "ZIP and QLPAK files are read-only."},
      {kErrAssertion, "Assertion failure"},
      // No text anywhere: the code in hexadecimal.
      {12345, "unidentified (0x3039)"},
      {-9999, "unidentified (0xFFFFD8F1)"},
      {kErrEmulationStopping, "unidentified (0xFFFFDCD8)"},
  };
  // The code is streamed so that a failure names its case. A code with no text is printed as
  // 32-bit hex: 12345 is 0x3039, and -9999 appears in its two's-complement form 0xFFFFD8F1.
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

TEST(ErrorTextTest, OtherHostNumbersUseTheSystemText) {
  // Host codes without a text of their own use strerror of the matching errno. That includes a
  // code built by HostErrorFromErrno from an unmapped errno.
  EXPECT_EQ(ErrorText(kHostWriteProtect), std::strerror(EROFS));
  EXPECT_EQ(ErrorText(kHostDiskFull), std::strerror(ENOSPC));
  EXPECT_EQ(ErrorText(HostErrorFromErrno(EPROTO)), std::strerror(EPROTO));
  // Only the length is bounded, so the check holds whatever wording the system uses.
  for (int32_t code : {kHostWriteProtect, kHostDirectoryNotEmpty, kHostGeneralFailure}) {
    EXPECT_LE(ErrorText(code).size(), 100u);
  }
}

TEST(HostErrorTest, ErrnoMapsToTheHostNumbering) {
  struct Case {
    int errno_value;
    int32_t host;
  };
  const Case cases[] = {
      {0, 0},
      {ENOENT, kHostFileNotFound},
      {ENOTDIR, kHostPathNotFound},
      {EMFILE, kHostTooManyOpenFiles},
      {EACCES, kHostAccessDenied},
      {EPERM, kHostAccessDenied},
      {EBADF, kHostInvalidHandle},
      {ENOMEM, kHostNotEnoughMemory},
      {EROFS, kHostWriteProtect},
      {EEXIST, kHostFileExists},
      {ENOSPC, kHostDiskFull},
      {ENOTEMPTY, kHostDirectoryNotEmpty},
      {ENAMETOOLONG, kHostFileNameTooLong},
      {EWOULDBLOCK, kHostLockViolation},
      // Unknown errno values stay recognisable instead of turning into a wrong number.
      {EPROTO, kHostErrnoFlag | EPROTO},
  };
  // EACCES and EPERM both map to access denied. An unmapped errno keeps its value with
  // kHostErrnoFlag set.
  for (const Case& c : cases) EXPECT_EQ(HostErrorFromErrno(c.errno_value), c.host) << c.errno_value;
  // LastHostError reads the current errno, so setting errno here drives it.
  errno = ENOENT;
  EXPECT_EQ(LastHostError(), kHostFileNotFound);
  errno = 0;
  EXPECT_EQ(LastHostError(), kHostGeneralFailure);  // a failure never reads as success
}

class ReportErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorReports();
    // The captured this lets a test move time by changing now_ms. TearDown passes nullptr to take
    // the clock back.
    SetReportClock([this] { return now_ms; });
  }
  void TearDown() override {
    SetReportClock(nullptr);
    ResetErrorReports();
  }
  uint64_t now_ms = 1000;
  test::RecordingMessageHost host;
  test::ScopedMessageHost scoped{host};
};

TEST_F(ReportErrorTest, ShowsTheTextAsAWarning) {
  // Here ReportError returns 0 after showing one OK-only warning box with the code's text.
  EXPECT_EQ(ReportError(kErrMainRomNotFound), 0);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, "Cannot find QDOS main ROM file");
  EXPECT_EQ(host.boxes[0].icon, MessageIcon::Warning);
  EXPECT_EQ(host.boxes[0].buttons, MessageButtons::Ok);
}

TEST_F(ReportErrorTest, ReadOnlyMediaAreReportedOncePerRun) {
  // The read-only texts show only on their first report in a run. A disk read error shows each
  // time it is reported.
  ReportError(kErrArchiveReadOnly);
  ReportError(kErrArchiveReadOnly);
  ReportError(kErrQxlReadOnly);
  ReportError(kErrQxlReadOnly);
  ReportError(kErrDiskRead);
  ReportError(kErrDiskRead);
  ReportError(0);  // success is nothing to report
  EXPECT_THAT(host.Texts(), ElementsAre("ZIP and QLPAK files are read-only.",
                                        "Tarvel can't write to QXL hard disk files.",
                                        "Disk read error", "Disk read error"));
}

TEST_F(ReportErrorTest, LimitedReportsShowOncePerMinutePerKey) {
  // ReportErrorLimited returns how many times the key has been reported, counting the reports it
  // did not show. Within a minute of the first box, only the first of these 50 calls shows one.
  for (int i = 1; i <= 50; ++i) {
    EXPECT_EQ(ReportErrorLimited(kErrDiskRead, 7), i);
    now_ms += 1000;  // 50 calls over 50 seconds
  }
  EXPECT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(ReportErrorLimited(kErrDiskWrite, 8), 1);  // another key counts on its own
  EXPECT_EQ(host.boxes.size(), 2u);

  // At 59999 ms after the box shown at 1000, the report is still inside the minute. At exactly
  // 60000 ms a new box appears, and the count goes on to 52 instead of starting again.
  now_ms = 1000 + 59999;
  EXPECT_EQ(ReportErrorLimited(kErrDiskRead, 7), 51);
  EXPECT_EQ(host.boxes.size(), 2u);
  now_ms = 1000 + 60000;
  EXPECT_EQ(ReportErrorLimited(kErrDiskRead, 7), 52);
  EXPECT_EQ(host.boxes.size(), 3u);
  // The box just shown starts a new minute, so a report 10 ms later is counted but not shown.
  now_ms += 10;
  EXPECT_EQ(ReportErrorLimited(kErrDiskRead, 7), 53);
  EXPECT_THAT(host.Texts(), ElementsAre("Disk read error", "Disk write error", "Disk read error"));
}

TEST_F(ReportErrorTest, LimitedReportsAtTimeZeroStillShowTheFirstTime) {
  // A clock reading 0 must not count as a box already shown. The first call still shows a box, and
  // a second call at the same time does not.
  now_ms = 0;
  EXPECT_EQ(ReportErrorLimited(kErrDiskRead, 0), 1);
  EXPECT_EQ(ReportErrorLimited(kErrDiskRead, 0), 2);
  EXPECT_EQ(host.boxes.size(), 1u);
}

}  // namespace
}  // namespace tarvel
