#pragma once
// The program's log: a text buffer written to "tarvel.log" in the per-user data folder
// ($XDG_DATA_HOME/tarvel, else ~/.local/share/tarvel). Each run starts a new file, created at the
// first flush. TARVEL_LOG_DIR or SetLogDirectory chooses another folder (tests never write to the
// real home). A message never disappears silently: one that does not fit in the buffer is cut
// with a marker, and when no log file can be created the text goes to stderr instead.
#include <cstddef>
#include <filesystem>
#include <string>

namespace tarvel {

inline constexpr std::size_t kLogBufferSize = 9728;
inline constexpr const char* kLogFileName = "tarvel.log";
// Appended where a message was cut because it was longer than the whole buffer.
inline constexpr const char* kLogCutMarker = " [...cut]";

// Appends formatted text.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends formatted text and CR LF.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends just CR LF (an empty format would draw a warning).
void LogLine();
// Logs "<what> not built yet" the first time a stand-in for a missing part is used in this run;
// later calls with the same text log nothing.
void LogNotBuiltYet(const std::string& what);
// Writes the buffer to the log file (creating it on first use); with force, also to disk.
void FlushLog(bool force);
// Flushes with force and closes the file (program exit).
void CloseLog();

// The folder the log file goes to; empty path returns to the default. Closes an open log file
// (the next flush creates the file in the new folder).
void SetLogDirectory(const std::filesystem::path& folder);
std::filesystem::path LogDirectory();
// Full path of the log file that is (or will be) written.
std::filesystem::path LogFilePath();
// Text in the buffer, not yet written (for tests).
std::string PendingLogText();

}  // namespace tarvel
