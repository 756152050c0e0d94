/*
 * Copies the wanted screen in and invalidates the shown one; update() compares the two.
 */
#include "console/cell_diff.hpp"

namespace kd714 {

void CellDiff::want(const Screen& screen) {
  // Column 1 of row 2 lands at index kScreenCols.
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col)
      wanted_[(row - 1) * kScreenCols + (col - 1)] = screen.at(col, row);
  wanted_col_ = screen.cursor_col();
  wanted_row_ = screen.cursor_row();
}

void CellDiff::forget() {
  valid_ = false;
  shown_col_ = shown_row_ = 0;
}

}  // namespace kd714
