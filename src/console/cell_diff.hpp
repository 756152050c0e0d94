// What a terminal shows, against the screen in memory that it is to show: the cells that must be sent to
// bring it up to date, and no others. A terminal backend keeps one and sends what update() reports.
#pragma once

#include <array>

#include "console/screen.hpp"

namespace kd714 {

class CellDiff {
 public:
  // The screen to show from now on, cells and cursor; update() sends it.
  void want(const Screen& screen);

  // The terminal's contents are unknown (cleared, resized, written over from outside): the next update
  // sends every cell.
  void forget();

  // Calls put(col, row, cell), 1-based, for every wanted cell that the terminal does not show yet, and
  // counts it as shown. Returns true when a cell was sent or the cursor is to move: the caller then
  // places the cursor at (cursor_col(), cursor_row()).
  template <typename Put>
  bool update(Put&& put) {
    bool changed = false;
    for (int i = 0; i < kCells; ++i) {
      if (valid_ && shown_[i] == wanted_[i]) continue;
      put(i % kScreenCols + 1, i / kScreenCols + 1, wanted_[i]);
      shown_[i] = wanted_[i];
      changed = true;
    }
    valid_ = true;
    if (!changed && shown_col_ == wanted_col_ && shown_row_ == wanted_row_) return false;
    shown_col_ = wanted_col_;
    shown_row_ = wanted_row_;
    return true;
  }

  // The wanted cursor, in screen coordinates.
  int cursor_col() const { return wanted_col_; }
  int cursor_row() const { return wanted_row_; }

 private:
  static constexpr int kCells = kScreenCols * kScreenRows;
  std::array<Cell, kCells> wanted_{};
  int wanted_col_ = 1, wanted_row_ = 1;
  std::array<Cell, kCells> shown_{};
  bool valid_ = false;
  int shown_col_ = 0, shown_row_ = 0;
};

}  // namespace kd714
