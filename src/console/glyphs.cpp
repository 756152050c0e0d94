#include "console/glyphs.hpp"

#include <climits>
#include <cwchar>

namespace kd714 {

namespace {

// Code page 437, byte by byte, sixteen to a line; every glyph is one UTF-16 unit.
constexpr char16_t kCp437[] =
    // 0x00: blank, then the pictures the PC shows for the control codes
    u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    // 0x10
    u"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    // 0x20-0x7F: ASCII, and the house at 0x7F
    u" !\"#$%&'()*+,-./"
    u"0123456789:;<=>?"
    u"@ABCDEFGHIJKLMNO"
    u"PQRSTUVWXYZ[\\]^_"
    u"`abcdefghijklmno"
    u"pqrstuvwxyz{|}~⌂"
    // 0x80
    u"ÇüéâäàåçêëèïîìÄÅ"
    // 0x90
    u"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    // 0xA0
    u"áíóúñÑªº¿⌐¬½¼¡«»"
    // 0xB0
    u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    // 0xC0
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    // 0xD0
    u"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    // 0xE0
    u"αßΓπΣσµτΦΘΩδ∞φε∩"
    // 0xF0
    u"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof kCp437 / sizeof kCp437[0] == 256 + 1, "256 glyphs and the terminating zero");

// The plain ASCII character for every byte, sixteen to a line, for a terminal without Unicode.
constexpr char kAscii[] =
    " oov*****ooo+dd*"   // 0x00
    "><|!PS_|^v><L-^v"   // 0x10
    " !\"#$%&'()*+,-./"  // 0x20
    "0123456789:;<=>?"   // 0x30
    "@ABCDEFGHIJKLMNO"   // 0x40
    "PQRSTUVWXYZ[\\]^_"  // 0x50
    "`abcdefghijklmno"   // 0x60
    "pqrstuvwxyz{|}~^"   // 0x70
    "CueaaaaceeeiiiAA"   // 0x80
    "EaAooouuyOUcLYPf"   // 0x90
    "aiounNao?--%%!<>"   // 0xA0
    "###|++++++|+++++"   // 0xB0
    "++++-++++++++=++"   // 0xC0
    "+++++++++++#_##^"   // 0xD0
    "aBGpSsutFTOd8fen"   // 0xE0
    "=+><()/~o..vn2# ";  // 0xF0
static_assert(sizeof kAscii == 256 + 1, "256 characters and the terminating zero");

// The bytes that such a terminal's line-drawing set shows better than ASCII. Double and mixed lines
// become single ones.
struct LineByte {
  std::uint8_t byte;
  LineGlyph line;
};
constexpr LineByte kLineBytes[] = {
    {0x04, LineGlyph::kDiamond},  {0x07, LineGlyph::kBullet},   {0x18, LineGlyph::kUArrow},
    {0x19, LineGlyph::kDArrow},   {0x1A, LineGlyph::kRArrow},   {0x1B, LineGlyph::kLArrow},
    {0x1C, LineGlyph::kLLCorner}, {0x1E, LineGlyph::kUArrow},   {0x1F, LineGlyph::kDArrow},
    {0x9C, LineGlyph::kSterling}, {0xB0, LineGlyph::kBoard},    {0xB1, LineGlyph::kCkBoard},
    {0xB2, LineGlyph::kCkBoard},  {0xB3, LineGlyph::kVLine},    {0xB4, LineGlyph::kRTee},
    {0xB5, LineGlyph::kRTee},     {0xB6, LineGlyph::kRTee},     {0xB7, LineGlyph::kURCorner},
    {0xB8, LineGlyph::kURCorner}, {0xB9, LineGlyph::kRTee},     {0xBA, LineGlyph::kVLine},
    {0xBB, LineGlyph::kURCorner}, {0xBC, LineGlyph::kLRCorner}, {0xBD, LineGlyph::kLRCorner},
    {0xBE, LineGlyph::kLRCorner}, {0xBF, LineGlyph::kURCorner}, {0xC0, LineGlyph::kLLCorner},
    {0xC1, LineGlyph::kBTee},     {0xC2, LineGlyph::kTTee},     {0xC3, LineGlyph::kLTee},
    {0xC4, LineGlyph::kHLine},    {0xC5, LineGlyph::kPlus},     {0xC6, LineGlyph::kLTee},
    {0xC7, LineGlyph::kLTee},     {0xC8, LineGlyph::kLLCorner}, {0xC9, LineGlyph::kULCorner},
    {0xCA, LineGlyph::kBTee},     {0xCB, LineGlyph::kTTee},     {0xCC, LineGlyph::kLTee},
    {0xCD, LineGlyph::kHLine},    {0xCE, LineGlyph::kPlus},     {0xCF, LineGlyph::kBTee},
    {0xD0, LineGlyph::kBTee},     {0xD1, LineGlyph::kTTee},     {0xD2, LineGlyph::kTTee},
    {0xD3, LineGlyph::kLLCorner}, {0xD4, LineGlyph::kLLCorner}, {0xD5, LineGlyph::kULCorner},
    {0xD6, LineGlyph::kULCorner}, {0xD7, LineGlyph::kPlus},     {0xD8, LineGlyph::kPlus},
    {0xD9, LineGlyph::kLRCorner}, {0xDA, LineGlyph::kULCorner}, {0xDB, LineGlyph::kBlock},
    {0xDD, LineGlyph::kBlock},    {0xDE, LineGlyph::kBlock},    {0xE3, LineGlyph::kPi},
    {0xF1, LineGlyph::kPlMinus},  {0xF2, LineGlyph::kGEqual},   {0xF3, LineGlyph::kLEqual},
    {0xF8, LineGlyph::kDegree},   {0xF9, LineGlyph::kBullet},   {0xFA, LineGlyph::kBullet},
    {0xFE, LineGlyph::kBullet},
};

}  // namespace

char32_t cp437_to_unicode(std::uint8_t b) { return kCp437[b]; }

int unicode_to_cp437(char32_t u) {
  for (int b = 128; b < 256; ++b)
    if (kCp437[b] == u) return b;
  return -1;
}

GlyphFallback cp437_fallback(std::uint8_t b) {
  for (const LineByte& l : kLineBytes)
    if (l.byte == b) return {l.line, kAscii[b]};
  return {LineGlyph::kNone, kAscii[b]};
}

bool translate_char(char32_t c, KeyEvent& key) {
  key.extended = false;
  if (c == 0) return false;
  if (c == '\r' || c == '\n') {
    key.code = 13;
  } else if (c == 8 || c == 127) {
    key.code = 8;
  } else if (c < 127) {
    key.code = static_cast<int>(c);
  } else {
    const int b = unicode_to_cp437(c);
    if (b < 0) return false;
    key.code = b;
  }
  return true;
}

std::string cp437_to_locale(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto b = static_cast<std::uint8_t>(*p);
    if (b < 0x80) {
      out.push_back(*p);
      continue;
    }
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(cp437_to_unicode(b)), &state);
    if (n == static_cast<std::size_t>(-1))
      out.push_back(*p);
    else
      out.append(bytes, n);
  }
  return out;
}

}  // namespace kd714
