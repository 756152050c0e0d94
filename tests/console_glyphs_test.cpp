#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>

#include "console/glyphs.hpp"

namespace kd714 {
namespace {

struct GlyphCase {
  int byte;
  char32_t unicode;
};

// The glyphs the program's screens draw, and the ends of each range of the table.
constexpr GlyphCase kGlyphCases[] = {
    {0, U' '},   {1, U'☺'},   {7, U'•'},   {13, U'♪'},  {24, U'↑'},  {25, U'↓'},       {26, U'→'},
    {27, U'←'},  {31, U'▼'},  {32, U' '},  {65, U'A'},  {126, U'~'}, {127, U'⌂'},      {128, U'Ç'},
    {174, U'«'}, {175, U'»'}, {176, U'░'}, {179, U'│'}, {182, U'╢'}, {185, U'╣'},      {186, U'║'},
    {187, U'╗'}, {188, U'╝'}, {196, U'─'}, {199, U'╟'}, {200, U'╚'}, {201, U'╔'},      {202, U'╩'},
    {203, U'╦'}, {204, U'╠'}, {205, U'═'}, {206, U'╬'}, {215, U'╫'}, {219, U'█'},      {223, U'▀'},
    {224, U'α'}, {225, U'ß'}, {227, U'π'}, {248, U'°'}, {254, U'■'}, {255, U'\u00A0'},
};

TEST(Cp437Glyphs, ShowsEachByteAsItsUnicodeCharacter) {
  for (const auto& c : kGlyphCases)
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(c.byte)), c.unicode) << "byte " << c.byte;
}

TEST(Cp437Glyphs, GivesEveryByteButNulItsOwnCharacter) {
  // A slip in the table (a glyph typed twice, a row shifted) shows as a repeated character.
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b)
    EXPECT_TRUE(seen.insert(cp437_to_unicode(static_cast<std::uint8_t>(b))).second) << "byte " << b;
}

TEST(Cp437Glyphs, FindsEveryHighByteFromItsCharacter) {
  for (int b = 128; b < 256; ++b)
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b))), b) << "byte " << b;
}

TEST(Cp437Glyphs, FindsNoByteForCharactersOutsideTheHighHalf) {
  // The pictures of the control codes and ASCII itself are no high byte; nor is a character the code
  // page lacks.
  for (char32_t u : {U'A', U'☺', U'↑', U'⌂', U'€', U'\u4E2D', U'\0'})
    EXPECT_EQ(unicode_to_cp437(u), -1) << static_cast<unsigned>(u);
}

struct FallbackCase {
  int byte;
  LineGlyph line;
  char ascii;
};

constexpr FallbackCase kFallbackCases[] = {
    {0, LineGlyph::kNone, ' '},       {24, LineGlyph::kUArrow, '^'},    {25, LineGlyph::kDArrow, 'v'},
    {65, LineGlyph::kNone, 'A'},      {174, LineGlyph::kNone, '<'},     {175, LineGlyph::kNone, '>'},
    {179, LineGlyph::kVLine, '|'},    {182, LineGlyph::kRTee, '+'},     {185, LineGlyph::kRTee, '+'},
    {186, LineGlyph::kVLine, '|'},    {187, LineGlyph::kURCorner, '+'}, {188, LineGlyph::kLRCorner, '+'},
    {196, LineGlyph::kHLine, '-'},    {199, LineGlyph::kLTee, '+'},     {200, LineGlyph::kLLCorner, '+'},
    {201, LineGlyph::kULCorner, '+'}, {202, LineGlyph::kBTee, '+'},     {203, LineGlyph::kTTee, '+'},
    {204, LineGlyph::kLTee, '+'},     {205, LineGlyph::kHLine, '='},    {206, LineGlyph::kPlus, '+'},
    {215, LineGlyph::kPlus, '+'},     {218, LineGlyph::kULCorner, '+'}, {217, LineGlyph::kLRCorner, '+'},
    {219, LineGlyph::kBlock, '#'},    {223, LineGlyph::kNone, '^'},     {130, LineGlyph::kNone, 'e'},
};

TEST(Cp437Fallback, DrawsLinesWithLineGlyphsAndTheRestInAscii) {
  for (const auto& c : kFallbackCases) {
    const GlyphFallback f = cp437_fallback(static_cast<std::uint8_t>(c.byte));
    EXPECT_EQ(f.line, c.line) << "byte " << c.byte;
    EXPECT_EQ(f.ascii, c.ascii) << "byte " << c.byte;
  }
}

TEST(Cp437Fallback, GivesEveryBytePrintableAscii) {
  for (int b = 0; b < 256; ++b) {
    const char a = cp437_fallback(static_cast<std::uint8_t>(b)).ascii;
    EXPECT_TRUE(a >= 32 && a < 127) << "byte " << b;
  }
}

TEST(PcColours, SwapRedAndBlueForTheTerminal) {
  // PC: 1 blue, 2 green, 4 red; terminal: 1 red, 2 green, 4 blue. Brightness (8) stays.
  constexpr int kTerminal[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(pc_to_terminal_colour(pc), kTerminal[pc]) << "colour " << pc;
}

struct CharCase {
  char32_t typed;
  bool gives_key;
  int code;
};

constexpr CharCase kCharCases[] = {
    {U'\r', true, 13}, {U'\n', true, 13}, {8, true, 8},      {127, true, 8},      {27, true, 27},
    {U'\t', true, 9},  {3, true, 3},      {1, true, 1},      {U' ', true, 32},    {U'a', true, 'a'},
    {U'Q', true, 'Q'}, {U'~', true, '~'}, {U'é', true, 130}, {U'«', true, 174},   {U'═', true, 205},
    {0, false, 0},     {U'€', false, 0},  {U'☺', false, 0},  {0x1F600, false, 0},
};

TEST(TypedCharacters, BecomeConsoleKeys) {
  for (const auto& c : kCharCases) {
    KeyEvent key{-1, true};
    EXPECT_EQ(translate_char(c.typed, key), c.gives_key) << static_cast<unsigned>(c.typed);
    if (!c.gives_key) continue;
    EXPECT_EQ(key.code, c.code) << static_cast<unsigned>(c.typed);
    EXPECT_FALSE(key.extended) << static_cast<unsigned>(c.typed);
  }
}

// File names typed at the console are code page 437; the file system gets them in the locale's encoding.
TEST(Cp437ToLocale, NamesInTheLocalesEncoding) {
  const std::string old = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(cp437_to_locale("caf\x82.map"), "caf\xC3\xA9.map");  // é
  EXPECT_EQ(cp437_to_locale("\x9A\xE1"), "\xC3\x9C\xC3\x9F");    // Üß
  EXPECT_EQ(cp437_to_locale("plain-1.MAP"), "plain-1.MAP");
  EXPECT_EQ(cp437_to_locale(""), "");
  // A locale that cannot encode the glyph: the byte stays as typed.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(cp437_to_locale("caf\x82"), "caf\x82");
  std::setlocale(LC_CTYPE, old.c_str());
}

}  // namespace
}  // namespace kd714
