#pragma once
// 68000 code for QL programs in tests, assembled at test time with the m68k cross binutils
// (GNU syntax, -m68000) into the bytes of a flat binary.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/file_contents.h"

namespace tarvel::test {

// Assembles `source` in `folder` (scratch files named after `name`); empty when the tools are
// missing or the source does not assemble.
inline std::string AssembleM68k(const std::filesystem::path& folder, const std::string& name,
                                const std::string& source) {
  const std::filesystem::path text = folder / (name + ".s"), object = folder / (name + ".o"),
                              binary = folder / (name + ".bin");
  {
    std::ofstream out(text, std::ios::binary);
    out << source;
  }
  const std::string command = "m68k-linux-gnu-as -m68000 -o '" + object.string() + "' '" + text.string() +
                              "' && m68k-linux-gnu-objcopy -O binary '" + object.string() + "' '" +
                              binary.string() + "'";
  if (std::system(command.c_str()) != 0) return "";
  return ReadText(binary);
}

}  // namespace tarvel::test
