// Stands in for the emulator in an installation that the updater tests build: writes its
// arguments, one a line, to the file named by TARVEL_TEST_START_RECORD.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* record = std::getenv("TARVEL_TEST_START_RECORD");
  if (record == nullptr) return 2;
  std::FILE* file = std::fopen(record, "w");
  if (file == nullptr) return 2;
  for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  std::fclose(file);
  return 0;
}
