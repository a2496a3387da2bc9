# Run with cmake -P: refuses an object with relocations, extracts the flat binary of its
# .text and writes it as a C++ byte array.
#   READELF, OBJCOPY: the m68k tools; OBJECT: the assembled object; BINARY: the flat binary;
#   OUTPUT: the .cpp to write; FUNCTION: the accessor's name; SOURCE: for the messages.
execute_process(COMMAND ${READELF} -r -S ${OBJECT}
                OUTPUT_VARIABLE _sections RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${OBJECT}")
endif()
# Relocation sections (.rela.text and the like) mean the code would depend on where it is
# loaded: the QL copies it to wherever its heap has room.
if(_sections MATCHES "\\.rela?\\." OR NOT _sections MATCHES "There are no relocations in this file")
  file(REMOVE ${OBJECT})
  message(FATAL_ERROR "${SOURCE}: the 68000 code has relocations; it must be position-independent "
                      "(PC-relative references only):\n${_sections}")
endif()
# Only .text is shipped: data placed in other sections would be lost.
execute_process(COMMAND ${READELF} -S -W ${OBJECT} OUTPUT_VARIABLE _headers)
string(REGEX MATCHALL "\\] \\.(data|bss)[ ]+[A-Z]+[ ]+[0-9a-f]+ [0-9a-f]+ [0-9a-f]+" _other "${_headers}")
foreach(_section IN LISTS _other)
  if(NOT _section MATCHES " 000000$")
    file(REMOVE ${OBJECT})
    message(FATAL_ERROR "${SOURCE}: put everything in .text (found: ${_section})")
  endif()
endforeach()

execute_process(COMMAND ${OBJCOPY} -O binary -j .text ${OBJECT} ${BINARY} RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} failed on ${OBJECT}")
endif()
file(READ ${BINARY} _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
# Sixteen bytes a line.
set(_bytes "")
set(_offset 0)
while(_offset LESS _digits)
  string(SUBSTRING "${_hex}" ${_offset} 32 _line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " _line "${_line}")
  string(STRIP "${_line}" _line)
  string(APPEND _bytes "    ${_line}\n")
  math(EXPR _offset "${_offset} + 32")
endwhile()
get_filename_component(_source_name ${SOURCE} NAME)
file(WRITE ${OUTPUT}
"// Generated from resources/${_source_name} at build time; do not edit.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvel {
namespace {
constexpr uint8_t kCode[${_size}] = {
${_bytes}};
}  // namespace

std::span<const uint8_t> ${FUNCTION}() { return kCode; }

}  // namespace tarvel
")
