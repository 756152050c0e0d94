// The 80 x 25 text screen held in memory: cells of a code page 437 glyph and an attribute byte, a text
// window, a cursor and a current attribute. Every screen of the program draws here; a backend shows it.
#pragma once

#include <array>
#include <cstdint>

namespace kd714 {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Attribute byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
inline constexpr int attr_fg(std::uint8_t a) { return a & 0x0F; }
inline constexpr int attr_bg(std::uint8_t a) { return (a >> 4) & 0x07; }
inline constexpr bool attr_blink(std::uint8_t a) { return (a & 0x80) != 0; }

class Screen {
 public:
  Screen();

  // Screen coordinates, 1-based.
  const Cell& at(int col, int row) const { return cells_[(row - 1) * kScreenCols + (col - 1)]; }

  // Window in screen coordinates; later positions are relative to its top-left cell (1,1). A window that
  // leaves the screen or is inverted is ignored. Moves the cursor to the window's (1,1).
  void window(int left, int top, int right, int bottom);
  // Cursor to (x, y) of the window; ignored outside it.
  void gotoxy(int x, int y);
  int wherex() const { return cur_col_ - left_ + 1; }
  int wherey() const { return cur_row_ - top_ + 1; }
  // Cursor in screen coordinates.
  int cursor_col() const { return cur_col_; }
  int cursor_row() const { return cur_row_; }
  int win_left() const { return left_; }
  int win_top() const { return top_; }
  int win_right() const { return right_; }
  int win_bottom() const { return bottom_; }

  void textattr(int a) { attr_ = static_cast<std::uint8_t>(a); }
  // Sets bits 0-3 and bit 7 from c, keeps the background.
  void textcolor(int c) { attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (c & 0x8F)); }
  // Sets bits 4-6 to c, keeps the rest.
  void textbackground(int c) { attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((c & 0x07) << 4)); }
  std::uint8_t attr() const { return attr_; }

  // Blanks the window in the current attribute; cursor to (1,1).
  void clrscr();
  // Blanks from the cursor to the window's right edge; the cursor stays.
  void clreol();

  // Writes one byte at the cursor. 8 steps left (not past the left edge), 10 moves one row down, 13
  // returns to the left edge; 7 is the bell and is not drawn (the console sounds it). Every other byte is
  // a glyph and advances, wrapping at the right edge and scrolling the window up at its bottom.
  void put(std::uint8_t c);

 private:
  Cell& cell(int col, int row) { return cells_[(row - 1) * kScreenCols + (col - 1)]; }
  void set(int col, int row, Cell c);
  void line_feed();
  void scroll_up();

  std::array<Cell, kScreenCols * kScreenRows> cells_{};
  int left_ = 1, top_ = 1, right_ = kScreenCols, bottom_ = kScreenRows;
  int cur_col_ = 1, cur_row_ = 1;
  std::uint8_t attr_ = 0x07;
};

}  // namespace kd714
