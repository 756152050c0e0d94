// What several screens draw alike: the cursor mark and the option prompt of the two editors, a command
// legend, the attribute of the error texts, and the constant text of the editors' table frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kd714 {

// The cursor mark: an upper half block in light red on blue, on the frame line under the current cell.
inline constexpr int kCursorGlyph = 223;
inline constexpr int kCursorAttr = 0x1C;

// Blinking light red on light grey: "Upload error" and "Faulty file".
inline constexpr int kErrorAttr = 0xFC;

// Writes the cursor mark at (col,row); leaves its attribute in force.
void draw_cursor_mark_at(int col, int row);

// A command's legend: its letter in yellow on black at (col,row), then the rest of its word in white on
// black; leaves white on black in force.
void legend(int col, int row, char letter, const char* rest);

// The editors' prompt: "Select an option :-" at (29,25) in yellow on black, the rest of the row cleared.
void option_prompt();

// One line of a table frame: a first glyph, a 13-character field, a number of cells of three glyphs each
// behind a separator glyph, and a last glyph. Glyphs are code page 437 codes.
struct FrameLine {
  std::uint8_t first;
  const char* field;  // the 13 characters of the field, or nullptr for 13 times the fill glyph
  std::uint8_t fill;  // fills the field when it has no text, and every cell
  std::uint8_t separator;
  std::uint8_t last;
};

inline constexpr int kFrameFieldWidth = 13;
inline constexpr int kFrameCellWidth = 3;

// The characters of a frame of lines x columns: every line but the last ends in one blank, so that the
// text, written from the top-left corner of a window one column wider than a line, carries on at the
// start of the next row and never scrolls.
constexpr std::size_t frame_length(std::size_t lines, std::size_t columns) {
  return lines * (1 + kFrameFieldWidth + columns * (1 + kFrameCellWidth) + 1) + lines - 1;
}

// The frame's text, zero-terminated.
template <std::size_t Lines, std::size_t Columns>
constexpr std::array<char, frame_length(Lines, Columns) + 1> frame_text(
    const std::array<FrameLine, Lines>& lines) {
  std::array<char, frame_length(Lines, Columns) + 1> text{};
  std::size_t n = 0;
  auto put = [&](int c) { text[n++] = static_cast<char>(c); };
  for (std::size_t line = 0; line < Lines; ++line) {
    const FrameLine& l = lines[line];
    put(l.first);
    for (int i = 0; i < kFrameFieldWidth; ++i) put(l.field != nullptr ? l.field[i] : l.fill);
    for (std::size_t k = 0; k < Columns; ++k) {
      put(l.separator);
      for (int i = 0; i < kFrameCellWidth; ++i) put(l.fill);
    }
    put(l.last);
    if (line + 1 < Lines) put(' ');
  }
  text[n] = '\0';
  return text;
}

}  // namespace kd714
