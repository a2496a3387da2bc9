#pragma once
// The printer's character set: 256 glyphs of 9 x 9 dots for the 9-pin head, the international
// substitutions, and the characters the high-quality mode draws with a host font.
//
// Glyphs 0-31 are the international characters (à è ù ò ì º £ ¡ ¿ Ñ ñ ¤ Pt Å å ç § ß Æ æ Ø ø
// ¨ Ä Ö Ü ä ö ü É é ¥), 32-127 the printable ASCII set (127 is Ø), and 128-255 an italic copy
// of 0-127. Each glyph is stored as 81 bits, column by column, nine bits per column with the
// top dot first. The designs are this program's own: capitals and digits stand on rows 0-6
// (the baseline is row 6), lower case has its x-height on rows 2-6 and descends to rows 7-8;
// the italic copy leans the upright design by one column at the top and one at the bottom.
#include <cstdint>

namespace tarvel::printer {

inline constexpr int kGlyphColumns = 9;
inline constexpr int kGlyphRows = 9;
inline constexpr int kGlyphCount = 256;

// The dot at column 0-8 (left to right) and row 0-8 (top to bottom) of a glyph.
bool GlyphDot(int glyph, int column, int row);
// One column of a glyph: bit 8 is the top dot, bit 0 the bottom one.
uint16_t GlyphColumn(int glyph, int column);

// The international set's glyph (0-31) for a printable code 32-127 as received, or -1 when the
// set (0 USA ... 8 Japan) keeps the code.
int InternationalGlyph(int set, uint8_t code);

// The character a glyph 0-127 stands for in the high-quality mode (0-31: the international
// characters; 127: Ø).
char32_t GlyphCharacter(int glyph);
// A code 128-255 printed as it stands (codes 128-159 under ESC 6, 160-255 under ESC 6): the
// host's 8-bit character set (Windows-1252).
char32_t AnsiCharacter(uint8_t code);

}  // namespace tarvel::printer
