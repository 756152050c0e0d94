// What a terminal needs to know about the PC text screen that does not depend on the terminal library:
// the code page 437 glyphs as Unicode and as a plain-terminal fallback, the PC colour numbering as the
// terminal's, and the plain characters of the keyboard as console key codes.
#pragma once

#include <cstdint>
#include <string>

#include "console/backend.hpp"

namespace kd714 {

// The Unicode character that shows code page 437 byte b: the usual pictures for 1-31 and 127, a blank for
// 0, the box drawing, block and accented characters for 128-255.
char32_t cp437_to_unicode(std::uint8_t b);

// The code page 437 byte among 128-255 that shows Unicode character u, or -1 when none does. Bytes below
// 128 are not searched: their pictures stand for control codes, which the keyboard types otherwise.
int unicode_to_cp437(char32_t u);

// The line-drawing characters that a terminal without Unicode can still show (its alternate character
// set). Double and mixed lines of code page 437 fall back to the single ones.
enum class LineGlyph : std::uint8_t {
  kNone,
  kHLine,
  kVLine,
  kULCorner,
  kURCorner,
  kLLCorner,
  kLRCorner,
  kLTee,  // ├
  kRTee,  // ┤
  kTTee,  // ┬
  kBTee,  // ┴
  kPlus,
  kBlock,
  kBoard,
  kCkBoard,
  kBullet,
  kDiamond,
  kDegree,
  kPlMinus,
  kUArrow,
  kDArrow,
  kLArrow,
  kRArrow,
  kLEqual,
  kGEqual,
  kPi,
  kSterling,
};

// How byte b is shown where the terminal cannot show Unicode: a line-drawing character when there is one
// (line != kNone), otherwise the plain ASCII character ascii (always printable).
struct GlyphFallback {
  LineGlyph line;
  char ascii;
};
GlyphFallback cp437_fallback(std::uint8_t b);

// The terminal's 16-colour index of PC colour c (0..15): the PC numbers blue as 1 and red as 4, the
// terminal the other way round, so bits 0 and 2 swap.
inline constexpr int pc_to_terminal_colour(int c) {
  return (c & 0x0A) | ((c & 0x01) << 2) | ((c & 0x04) >> 2);
}

// Turns a character typed at the keyboard (as the terminal delivers it, already decoded from UTF-8) into
// a console key. Enter (CR or LF) gives 13, Backspace (BS or DEL) 8, other control codes and printable
// ASCII themselves, other characters their code page 437 byte. Returns false when the character gives no
// key (NUL, or a character code page 437 cannot show).
bool translate_char(char32_t c, KeyEvent& key);

// The name that text (code page 437 bytes, as typed at the console) has in the locale's encoding, for
// the file system and other programs: typed "café" is the bytes of café in UTF-8 in a UTF-8 locale.
// ASCII stays as it is; a glyph that the locale cannot encode keeps its code page 437 byte.
std::string cp437_to_locale(const char* text);

}  // namespace kd714
