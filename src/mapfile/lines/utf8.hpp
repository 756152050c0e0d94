// UTF-8, as the readers of texts and the writers of pages take it: one character at a time, and only a
// well-formed one (no stray continuation byte, no sequence cut short, no overlong form, no surrogate,
// nothing past U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace kd714::lines {

// The length of the UTF-8 sequence at the start of text, with its code point in cp; 0 when text is
// empty or does not start with a well-formed sequence.
inline std::size_t utf8_sequence(std::string_view text, char32_t& cp) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace kd714::lines
