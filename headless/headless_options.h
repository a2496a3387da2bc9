#pragma once
// Command-line options of tarvel-headless. Parsing is kept apart from running so that the
// runner can grow new options without touching the machine code.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::headless {

struct Options {
  bool help = false;
  std::optional<std::string> config_path;        // --config FILE.tcf; otherwise the defaults
  std::vector<std::string> settings;             // --set KEYWORD=VALUE, in order
  // --slot N=MEDIUM: what drive slots 1-8 hold, as SLOT lines (after the configuration's).
  std::vector<std::pair<int, std::string>> slots;
  bool allow_package_access = false;             // --allow-package-access: see the usage text
  bool allow_mount = false;                      // --allow-mount: QL software may mount folders
  // --serial N=DEVICE: SERn (1-4) goes to the host terminal DEVICE (for this run only).
  std::vector<std::pair<int, std::string>> serial;
  std::optional<std::string> par_path;           // --par FILE: PAR1 writes to FILE (device, FIFO, file)
  std::optional<std::string> write_config_path;  // --write-config FILE ("-" for stdout)

  // The run.
  std::optional<std::string> rom_path;           // --rom FILE: the main ROM (no back ROM)
  std::optional<int> speed;                      // --speed full|ql|goldcard: 0, 1, 2
  std::optional<long> frames;                    // --frames N
  std::optional<double> seconds;                 // --seconds S of emulated time
  long max_frames = 3000;                        // --max-frames N: the hard limit (one minute)
  std::optional<std::string> keys;               // --keys SCRIPT (key names in braces)
  bool until_prompt = false;                     // --until-prompt
  bool stats = false;                            // --stats
  std::optional<std::string> screenshot_path;    // --screenshot FILE.png|FILE.bmp
  std::optional<std::string> dump_screen_path;   // --dump-screen FILE (raw 32 KB)
  std::optional<std::string> audio_path;         // --audio FILE.wav: the sound in emulated time
  std::optional<std::string> load_state_path;    // --load-state FILE: continue a saved machine
  std::optional<std::string> save_state_path;    // --save-state FILE: the machine at the end
  std::optional<std::string> print_path;         // --print-to FILE.pdf: what the QL printed
  int print_quality = 1;                         // --print-quality 9pin|high: 0, 1
  std::optional<std::string> log_path;           // --log FOLDER

  // Debugging.
  std::optional<std::string> debug_script_path;  // --debug-script FILE
  std::vector<uint32_t> breakpoints;             // --break ADDRESS (hexadecimal), in order
};

// Parses argv[1..]. Returns false with a message in error for an unknown option, a missing
// argument or a malformed setting. Options take their argument as the next word or after '='
// (--config=FILE).
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

std::string UsageText();

}  // namespace tarvel::headless
