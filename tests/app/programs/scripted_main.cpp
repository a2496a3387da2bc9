// The tarvel program with the end-to-end tests' script driver: the script named by the
// environment variable TARVEL_TEST_SCRIPT is played through the window once start-up is over,
// and message boxes are written to stdout instead of shown.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main_window.h"
#include "test_script.h"

int main(int argc, char** argv) {
  const char* path = std::getenv("TARVEL_TEST_SCRIPT");
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr, "tarvel-scripted: TARVEL_TEST_SCRIPT names no script\n");
    return 2;
  }
  std::vector<std::string> lines;
  std::string problem;
  if (!tarvel::CTestScript::Load(path, lines, problem)) {
    std::fprintf(stderr, "tarvel-scripted: %s\n", problem.c_str());
    return 2;
  }
  tarvel::TarvelHooks hooks;
  hooks.recordMessages = true;
  hooks.attach = [&lines](tarvel::CMainFrame& frame) -> std::unique_ptr<QObject> {
    auto script = std::make_unique<tarvel::CTestScript>(frame, std::move(lines));
    script->Begin();
    return script;
  };
  return tarvel::RunTarvel(argc, argv, hooks);
}
