// tarvel-headless: runs the QL machine without a window, for scripts, tests and benchmarks.
#include <cstdio>
#include <cstring>

static void PrintUsage() {
  std::printf(
      "Usage: tarvel-headless [options]\n"
      "Runs a Tarvel QL machine without a window.\n"
      "\n"
      "  --help               show this text\n");
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
  }
  PrintUsage();
  return 0;
}
