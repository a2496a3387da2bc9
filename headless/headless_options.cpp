/*
 * Turns the headless program's command line into an Options record and supplies the usage text
 * printed with it. ParseOptions walks argv once. It splits a "--name=value" word into name and
 * value, then takes that value or the next word as the argument. Each option then checks the
 * argument and stores it in its Options field. The first bad word ends parsing with a message in
 * error, and later words are never looked at. A single-value option given twice keeps the later
 * one, while --set, --slot, --serial and --break collect every occurrence in order.
 */
#include "headless_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tarvel::headless {

// One concatenated literal; main prints it on standard output for --help, and on standard error
// after the message when parsing fails.
std::string UsageText() {
  return "Usage: tarvel-headless [options]\n"
         "Runs a Tarvel QL machine without a window.\n"
         "\n"
         "Machine:\n"
         "  --config FILE.tcf       read the machine configuration from FILE.tcf\n"
         "                          (without it: default.tcf in the current folder, if any,\n"
         "                          else the built-in defaults); a QL software package\n"
         "                          FILE.qlpak goes into slot 1 and brings its own settings\n"
         "  --allow-package-access  let a package's settings reach beyond the package (host\n"
         "                          folders and files, serial ports, TCP/IP); refused without it\n"
         "  --set KEYWORD=VALUE     change one setting after the configuration is read; any\n"
         "                          .tcf keyword (RAM=640K, SLOT1=/home/me/ql, SPEED=Full);\n"
         "                          may be given more than once\n"
         "  --rom FILE              the main ROM image (the configured back ROM is not used;\n"
         "                          give one with --set BackRom=FILE --set BackRomActive=Yes)\n"
         "  --speed full|ql|goldcard  the emulation speed\n"
         "  --slot N=MEDIUM         put MEDIUM in drive slot N (1-8), as a SLOT line does: a\n"
         "                          host folder, an image or archive file (.mdv, .img,\n"
         "                          .win, .zip, .qlpak, or IMG:, MDV:, QXL:, PAK: and a path),\n"
         "                          or EMPTY; MDV1_, FLP1_ and WIN1_ all reach\n"
         "                          slot 1, and the QL starts the BOOT program it finds there\n"
         "  --allow-mount           let QL software attach host folders to slots (emulator\n"
         "                          service 4); refused without it\n"
         "  --serial N=DEVICE       SERn (1-4) on the host terminal DEVICE (/dev/ttyUSB0, a\n"
         "                          pseudo-terminal); may be given for each port\n"
         "  --par FILE              PAR (PAR1) writes to FILE: a printer device, a FIFO or a\n"
         "                          file, which collects the output\n"
         "\n"
         "Input:\n"
         "  --keys TEXT             type TEXT once a program waits for keyboard input (the\n"
         "                          prompt): characters, {ENTER}, {F1}, {CTRL+X}, {WAIT 500}...\n"
         "\n"
         "Running (time is emulated time: a frame is one 20 ms timer tick):\n"
         "  --frames N              run N frames\n"
         "  --seconds S             run S seconds of emulated time\n"
         "  --max-frames N          hard limit on frames (default 3000, one minute); a run\n"
         "                          that --frames or --seconds made longer is cut there and\n"
         "                          ends with status 6\n"
         "  --until-prompt          end at the end of the frame in which a program first waits\n"
         "                          for keyboard input (SuperBASIC's prompt)\n"
         "                          The run also ends when the QL asks the emulator to end.\n"
         "\n"
         "Output:\n"
         "  --write-config FILE     write the resulting configuration, normalised, to FILE\n"
         "                          (\"-\" writes to standard output) and end\n"
         "  --stats                 print instructions, emulated and host seconds and rates\n"
         "  --screenshot FILE       write the display at the end as PNG or BMP (by extension)\n"
         "  --dump-screen FILE      write the display memory at the end (32 KB, raw)\n"
         "  --audio FILE.wav        write the sound of the run (44100 Hz, 16-bit stereo, in\n"
         "                          emulated time; silent where \"Sound\" is off)\n"
         "  --load-state FILE       continue the machine saved in FILE (a state of the same\n"
         "                          configured machine) instead of starting it afresh\n"
         "  --save-state FILE       save the whole machine to FILE at the end of the run\n"
         "  --print-to FILE.pdf     write everything printed on the emulated printer (SER\n"
         "                          channels set to \"Printer\") in the run to FILE.pdf\n"
         "  --print-quality 9pin|high  print dot by dot as the 9-pin head would, or in high\n"
         "                          quality with a host font (the default)\n"
         "  --log FOLDER            write the log (tarvel.log) into FOLDER\n"
         "\n"
         "Debugging (the debugger library libfennik.so beside the program):\n"
         "  --debug-script FILE     run the debugger's commands in FILE at the debugger's\n"
         "                          stops and print what it prints: each stop runs lines\n"
         "                          until one continues the QL (g, F11, or F2, F3 and\n"
         "                          Shift+F3 running to a target); F1-F3 step; .registers,\n"
         "                          .code and .stack print those panes; ';' starts a comment;\n"
         "                          an exception report opens the debugger instead of\n"
         "                          stopping the QL\n"
         "  --break ADDRESS         stop at the hexadecimal ADDRESS: the breakpoint is set\n"
         "                          when a program loaded with FS.LOAD (LBYTES, EXEC...)\n"
         "                          covers it; may be given more than once\n"
         "\n"
         "  --help                  show this text\n"
         "\n"
         "Without --log the log is written to tarvel.log in $TARVEL_LOG_DIR, else in the\n"
         "per-user data folder ($XDG_DATA_HOME/tarvel or ~/.local/share/tarvel).\n";
}

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  // argv[0] is the program's name, so the scan starts at 1.
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // Matched against the whole word before any '=' split, so "--help=x" reaches the final else
    // and is reported as an unknown option. Help does not stop the scan: a bad word after it still
    // fails the parse.
    if (word == "--help" || word == "-h") {
      options.help = true;
      continue;
    }
    std::string name = word;
    std::optional<std::string> value;
    // Only words starting with "--" are split, and only at the first '=': "--slot=1=/ql" gives
    // name "--slot" and value "1=/ql". Any other word keeps itself as the name and ends as an
    // unknown option.
    if (word.rfind("--", 0) == 0) {
      if (const std::size_t equals = word.find('='); equals != std::string::npos) {
        name = word.substr(0, equals);
        value = word.substr(equals + 1);
      }
    }
    // An inline value wins, even an empty one such as "--config=", which the per-option empty
    // checks then reject. Otherwise the next word is consumed, and ++i makes the loop skip it.
    // That word is taken even if it starts with "--", so "--config --stats" names a configuration
    // file called "--stats".
    auto argument = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 >= argc) {
        error = "option " + name + " needs an argument";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (name == "--config") {
      const auto path = argument();
      if (!path) return false;
      if (path->empty()) {
        error = "--config needs a file name";
        return false;
      }
      options.config_path = *path;
    } else if (name == "--set") {
      const auto setting = argument();
      if (!setting) return false;
      const std::size_t equals = setting->find('=');
      // Needs an '=' with something other than blanks before it: "=x" and "  =x" are refused
      // because the first non-blank character is the '=' itself. An empty value after the '='
      // passes here.
      if (equals == std::string::npos || setting->find_first_not_of(" \t") == equals) {
        error = "--set needs KEYWORD=VALUE, not \"" + *setting + "\"";
        return false;
      }
      // Run passes each string whole to one ApplySettings call; this keeps a single --set to a
      // single line.
      if (setting->find_first_of("\r\n") != std::string::npos) {
        error = "--set takes one setting; a line break is not allowed";
        return false;
      }
      options.settings.push_back(*setting);
    } else if (name == "--slot") {
      const auto slot = argument();
      if (!slot) return false;
      const std::size_t equals = slot->find('=');
      // With no '=', substr(0, npos) is the whole argument, and the npos test rejects it. Exactly
      // one digit 1-8 and a non-empty medium are required: "10=x" fails on length and "1=" fails
      // because nothing follows the '='.
      const std::string number = slot->substr(0, equals);
      if (equals == std::string::npos || number.size() != 1 || number[0] < '1' || number[0] > '8' ||
          equals + 1 >= slot->size()) {
        error = "--slot needs N=MEDIUM with N from 1 to 8, not \"" + *slot + "\"";
        return false;
      }
      options.slots.emplace_back(number[0] - '0', slot->substr(equals + 1));
    } else if (name == "--serial") {
      const auto serial = argument();
      if (!serial) return false;
      const std::size_t equals = serial->find('=');
      // The port must be 1-4 because RunMachine indexes SerType, SerPort and the host port table
      // with port - 1. A port given twice is stored twice, and the later device overwrites the
      // earlier one there.
      const std::string number = serial->substr(0, equals);
      if (equals == std::string::npos || number.size() != 1 || number[0] < '1' || number[0] > '4' ||
          equals + 1 >= serial->size()) {
        error = "--serial needs N=DEVICE with N from 1 to 4, not \"" + *serial + "\"";
        return false;
      }
      options.serial.emplace_back(number[0] - '0', serial->substr(equals + 1));
    } else if (name == "--par") {
      const auto path = argument();
      if (!path) return false;
      if (path->empty()) {
        error = "--par needs a file name";
        return false;
      }
      options.par_path = *path;
    } else if (name == "--write-config") {
      const auto path = argument();
      if (!path) return false;
      if (path->empty()) {
        error = "--write-config needs a file name";
        return false;
      }
      options.write_config_path = *path;
    } else if (name == "--rom" || name == "--screenshot" || name == "--dump-screen" || name == "--log" ||
               name == "--audio" || name == "--print-to" || name == "--load-state" || name == "--save-state") {
      const auto path = argument();
      if (!path) return false;
      if (path->empty()) {
        // --log names a folder, which becomes the log directory; every other option in this group
        // names a file.
        error = name + (name == "--log" ? " needs a folder name" : " needs a file name");
        return false;
      }
      if (name == "--rom") options.rom_path = *path;
      if (name == "--screenshot") options.screenshot_path = *path;
      if (name == "--dump-screen") options.dump_screen_path = *path;
      if (name == "--log") options.log_path = *path;
      if (name == "--audio") options.audio_path = *path;
      if (name == "--print-to") options.print_path = *path;
      if (name == "--load-state") options.load_state_path = *path;
      if (name == "--save-state") options.save_state_path = *path;
    } else if (name == "--print-quality") {
      const auto quality = argument();
      if (!quality) return false;
      // The number is handed to the printer's ApplySettings as its quality. Without this option
      // the field keeps its default.
      if (*quality == "9pin") {
        options.print_quality = 0;
      } else if (*quality == "high") {
        options.print_quality = 1;
      } else {
        error = "--print-quality takes 9pin or high";
        return false;
      }
    } else if (name == "--debug-script") {
      const auto path = argument();
      if (!path) return false;
      if (path->empty()) {
        error = "--debug-script needs a file name";
        return false;
      }
      options.debug_script_path = *path;
    } else if (name == "--break") {
      const auto text = argument();
      if (!text) return false;
      std::string digits = *text;
      // A 0x, 0X or $ prefix is removed first, so "$2F000" leaves "2F000", which parses to 0x2F000
      // and is accepted because it is even and within 24 bits.
      if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.erase(0, 2);
      else if (!digits.empty() && digits[0] == '$') digits.erase(0, 1);
      char* end = nullptr;
      // errno is cleared so that a range error seen afterwards comes from this strtoul call.
      errno = 0;
      const unsigned long address = std::strtoul(digits.c_str(), &end, 16);
      // strtoul skips leading blanks and accepts a sign. The find_first_of test therefore refuses
      // any blank, '+' or '-'. The digits.empty() test catches a bare prefix such as "0x".
      if (digits.empty() || *end != '\0' || errno != 0 || address > 0xFFFFFF || (address & 1) ||
          digits.find_first_of("+- ") != std::string::npos) {
        error = "--break needs an even hexadecimal address below 1000000, not \"" + *text + "\"";
        return false;
      }
      options.breakpoints.push_back(static_cast<uint32_t>(address));
    } else if (name == "--keys") {
      const auto text = argument();
      if (!text) return false;
      // Any text, even an empty one, is kept. RunMachine types it through TypeScript once, in the
      // first frame in which a program waits for input.
      options.keys = *text;
    } else if (name == "--speed") {
      const auto speed = argument();
      if (!speed) return false;
      // The numbers 0, 1 and 2 go straight into config.Speed. RunMachine also turns automatic
      // speed off whenever this option is set.
      if (*speed == "full") {
        options.speed = 0;
      } else if (*speed == "ql") {
        options.speed = 1;
      } else if (*speed == "goldcard") {
        options.speed = 2;
      } else {
        error = "--speed takes full, ql or goldcard, not \"" + *speed + "\"";
        return false;
      }
    } else if (name == "--frames" || name == "--max-frames") {
      const auto count = argument();
      if (!count) return false;
      char* end = nullptr;
      errno = 0;
      // Base 10 with the whole word consumed: "12abc" fails on *end, and zero or negative counts
      // fail on n < 1. In RunMachine, --max-frames caps the count from --frames or --seconds, and
      // a run it shortens exits with status 6.
      const long n = std::strtol(count->c_str(), &end, 10);
      if (count->empty() || *end != '\0' || errno != 0 || n < 1) {
        error = name + " needs a whole number of frames above 0, not \"" + *count + "\"";
        return false;
      }
      if (name == "--frames") options.frames = n;
      else options.max_frames = n;
    } else if (name == "--seconds") {
      const auto count = argument();
      if (!count) return false;
      char* end = nullptr;
      errno = 0;
      // RunMachine turns seconds into frames as ceil(s * 1000 / period - 1e-9). With a 20 ms tick,
      // 1.5 s gives 75 frames and 0.01 s gives 1. The 1e-9 keeps an exact multiple such as 2 s at
      // 100 frames. If both --frames and --seconds are given, --seconds decides.
      const double s = std::strtod(count->c_str(), &end);
      if (count->empty() || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0 || s > 1e6) {
        error = "--seconds needs a number of seconds above 0, not \"" + *count + "\"";
        return false;
      }
      options.seconds = s;
    } else if (name == "--until-prompt") {
      // The switches below refuse an inline value. A following word is not taken as an argument;
      // it is parsed as an option of its own.
      if (value) {
        error = "--until-prompt takes no argument";
        return false;
      }
      options.until_prompt = true;
    } else if (name == "--stats") {
      if (value) {
        error = "--stats takes no argument";
        return false;
      }
      options.stats = true;
    } else if (name == "--allow-mount") {
      if (value) {
        error = "--allow-mount takes no argument";
        return false;
      }
      options.allow_mount = true;
    } else if (name == "--allow-package-access") {
      if (value) {
        error = "--allow-package-access takes no argument";
        return false;
      }
      options.allow_package_access = true;
    } else {
      // The message quotes the whole word, including any "=value" part.
      error = "unknown option " + word;
      return false;
    }
  }
  // Returns true even when --help was seen; main checks options.help afterwards and prints the
  // usage instead of running.
  return true;
}

}  // namespace tarvel::headless
