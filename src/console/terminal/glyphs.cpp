// Line glyphs on a terminal without Unicode: its alternate character set, which ncurses maps to whatever
// the terminal offers (plain ASCII as a last resort).
#include "console/terminal/curses.hpp"

namespace kd714::terminal {

// Usable only once ncurses has started: the ACS_ names are not constants but look-ups in a table
// that initscr fills for the terminal in use, so a result must not be computed earlier, for
// example in a static initialiser. Each value can carry attribute bits beside the character, which
// is why the return type is chtype; narrowed to char, a line could come out as a plain letter.
chtype line_glyph_char(LineGlyph g) {
  switch (g) {
    case LineGlyph::kNone:
      return ' ';
    case LineGlyph::kHLine:
      return ACS_HLINE;
    case LineGlyph::kVLine:
      return ACS_VLINE;
    case LineGlyph::kULCorner:
      return ACS_ULCORNER;
    case LineGlyph::kURCorner:
      return ACS_URCORNER;
    case LineGlyph::kLLCorner:
      return ACS_LLCORNER;
    case LineGlyph::kLRCorner:
      return ACS_LRCORNER;
    case LineGlyph::kLTee:
      return ACS_LTEE;
    case LineGlyph::kRTee:
      return ACS_RTEE;
    case LineGlyph::kTTee:
      return ACS_TTEE;
    case LineGlyph::kBTee:
      return ACS_BTEE;
    case LineGlyph::kPlus:
      return ACS_PLUS;
    case LineGlyph::kBlock:
      return ACS_BLOCK;
    case LineGlyph::kBoard:
      return ACS_BOARD;
    case LineGlyph::kCkBoard:
      return ACS_CKBOARD;
    case LineGlyph::kBullet:
      return ACS_BULLET;
    case LineGlyph::kDiamond:
      return ACS_DIAMOND;
    case LineGlyph::kDegree:
      return ACS_DEGREE;
    case LineGlyph::kPlMinus:
      return ACS_PLMINUS;
    case LineGlyph::kUArrow:
      return ACS_UARROW;
    case LineGlyph::kDArrow:
      return ACS_DARROW;
    case LineGlyph::kLArrow:
      return ACS_LARROW;
    case LineGlyph::kRArrow:
      return ACS_RARROW;
    case LineGlyph::kLEqual:
      return ACS_LEQUAL;
    case LineGlyph::kGEqual:
      return ACS_GEQUAL;
    case LineGlyph::kPi:
      return ACS_PI;
    case LineGlyph::kSterling:
      return ACS_STERLING;
  }
  // Reached only by a value that matches no case, which then shows as a blank like kNone.
  return ' ';
}

}  // namespace kd714::terminal
