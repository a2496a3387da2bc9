#pragma once
// SuperBASIC's name table as native code finds keywords in it.
#include <cstdint>
#include <string_view>

namespace tarvel {

enum class BasicNameKind { Procedure, Function };

// Keyword routines "in ROM" end below this address...
inline constexpr uint32_t kBasicRoutineLimit = 0x14000;
// ...or below the limit in force: 0x18000 once an SMSQ image is known this session.
extern uint32_t BasicRoutineLimit;

// The routine address of a SuperBASIC procedure or function `name` (any case), or 0. With
// inRom only a routine that lies below `routineLimit` counts. Every table read is checked
// against the memory image.
uint32_t FindBasicName(std::string_view name, BasicNameKind kind, bool inRom,
                       uint32_t routineLimit = BasicRoutineLimit);

}  // namespace tarvel
