#pragma once
// What the benchmarks that boot the JS ROM from a host folder share: where the ROM is, a
// temporary folder for slot 1, the configuration of a quiet full-speed QL, and the SuperBASIC
// lines that end the run through the emulator service.
//
// The ROM is read from $TARVEL_SHARED_DIR/roms/js.rom (default: ../shared beside the checkout).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <chrono>
#include <functional>
#include <memory>

#include "config/config.h"
#include "machine/machine_flags.h"
#include "machine/ql_front_end.h"
#include "support/messages.h"

namespace tarvel::bench {

inline std::filesystem::path JsRomPath() {
  namespace fs = std::filesystem;
  const char* shared = std::getenv("TARVEL_SHARED_DIR");
  const fs::path base = shared ? fs::path(shared) : fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared";
  return base / "roms" / "js.rom";
}

// MOVEQ #-26,D0; MOVEQ #3,D1; TRAP #1; MOVEQ #0,D0; RTS: the emulator service that ends the run.
inline constexpr const char* kEndRunLines =
    "9000 a=RESPR(16)\n"
    "9010 POKE_W a,28902:POKE_W a+2,29187:POKE_W a+4,20033:POKE_W a+6,28672:POKE_W a+8,20085\n"
    "9020 CALL a\n";

// A temporary folder, removed with everything in it.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The JS ROM alone at full speed, without sound, RAM disk or printer port, answering the
// start-up question with F1; the machine flags start afresh.
inline void ConfigureQuietJs(CConfig& config) {
  config.SetDefaults();
  config.MainRom.Set(JsRomPath().c_str(), true);
  config.BackRom.Set("", false);
  config.Speed = 0;
  config.SpeedAuto = false;
  config.Sound = false;
  config.FastStartup = true;
  config.FirstKey = 1;
  config.HasRamDisk = false;
  config.HasParPort = false;
  MachineFlags = MachineFlagsRecord();
}

// Boots the quiet JS with `folder` in slot 1 (and whatever `prepare` adds; false from it
// refuses the run) until the BOOT program ends the run. Host seconds, or a negative value when
// the run did not end by itself within the frame limit.
inline double RunJsUntilItEnds(const std::filesystem::path& folder, int frameLimit,
                               const std::function<bool(IQlFrontEnd&)>& prepare = nullptr) {
  CConfig config;
  ConfigureQuietJs(config);
  CRecordingMessageHost messages(true);
  SetMessageHost(&messages);
  const auto start = std::chrono::steady_clock::now();
  double seconds = -1;
  {
    const std::unique_ptr<IQlFrontEnd> machine = CreateQlMachine(config);
    IQlFrontEnd& ql = *machine;
    if ((!prepare || prepare(ql)) && ql.MountHostFolder(0, folder.string()) && ql.Start() == 0) {
      for (int frame = 0; frame < frameLimit && ql.RunFrame(); ++frame) {
      }
      if (ql.CloseRequested()) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ql.Stop();
    }
  }
  SetMessageHost(nullptr);
  return seconds;
}

}  // namespace tarvel::bench
