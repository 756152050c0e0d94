/*
 * Keeps the cell grid and a cursor in absolute 1-based coordinates, confined to the current
 * window. put() writes and advances, and line_feed() calls scroll_up() once the cursor is on the
 * bottom row. Clearing and scrolling fill with the current attribute.
 */
#include "console/screen.hpp"

namespace kd714 {

Screen::Screen() { cells_.fill(Cell{' ', 0x07}); }

void Screen::window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right || top > bottom)
    return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cur_col_ = left_;
  cur_row_ = top_;
}

void Screen::gotoxy(int x, int y) {
  // With left_ at 10, x = 3 gives column 12; a position outside the window is ignored.
  const int col = left_ + x - 1;
  const int row = top_ + y - 1;
  if (x < 1 || y < 1 || col > right_ || row > bottom_) return;
  cur_col_ = col;
  cur_row_ = row;
}

void Screen::set(int col, int row, Cell c) { cell(col, row) = c; }

void Screen::clrscr() {
  for (int row = top_; row <= bottom_; ++row)
    for (int col = left_; col <= right_; ++col) set(col, row, Cell{' ', attr_});
  cur_col_ = left_;
  cur_row_ = top_;
}

void Screen::clreol() {
  for (int col = cur_col_; col <= right_; ++col) set(col, cur_row_, Cell{' ', attr_});
}

void Screen::scroll_up() {
  // Goes top down, so each row is read before it is overwritten.
  for (int row = top_; row < bottom_; ++row)
    for (int col = left_; col <= right_; ++col) set(col, row, cell(col, row + 1));
  for (int col = left_; col <= right_; ++col) set(col, bottom_, Cell{' ', attr_});
}

void Screen::line_feed() {
  if (cur_row_ < bottom_)
    ++cur_row_;
  else
    scroll_up();
}

void Screen::put(std::uint8_t c) {
  switch (c) {
    case 7:
      return;
    case 8:
      if (cur_col_ > left_) --cur_col_;
      return;
    case 10:
      line_feed();
      return;
    case 13:
      cur_col_ = left_;
      return;
    default:
      break;
  }
  set(cur_col_, cur_row_, Cell{c, attr_});
  // Filling the bottom-right cell scrolls the window at once, before another character arrives.
  if (++cur_col_ > right_) {
    cur_col_ = left_;
    line_feed();
  }
}

}  // namespace kd714
