// The cell diff of a terminal backend: after the first full update, only cells that changed are sent,
// each once; a forgotten terminal gets everything again; a cursor move alone still asks for an update.
#include <gtest/gtest.h>

#include <vector>

#include "console/cell_diff.hpp"
#include "console/screen.hpp"

namespace kd714 {
namespace {

struct Sent {
  int col, row;
  Cell cell;
  bool operator==(const Sent&) const = default;
};

std::vector<Sent> update(CellDiff& diff, bool* changed = nullptr) {
  std::vector<Sent> sent;
  const bool c = diff.update([&](int col, int row, Cell cell) { sent.push_back({col, row, cell}); });
  if (changed != nullptr) *changed = c;
  return sent;
}

TEST(CellDiff, SendsEverythingFirstThenOnlyWhatChanged) {
  Screen screen;
  CellDiff diff;
  diff.want(screen);
  EXPECT_EQ(update(diff).size(), static_cast<std::size_t>(kScreenCols * kScreenRows));

  bool changed = true;
  EXPECT_TRUE(update(diff, &changed).empty());
  EXPECT_FALSE(changed) << "nothing to send for an unchanged screen";

  screen.gotoxy(80, 25);
  screen.textattr(0x1E);
  screen.put('A');  // the last cell; the cursor wraps to the left edge of the bottom row and scrolls
  screen.gotoxy(3, 2);
  screen.put('B');
  screen.put('B');  // unchanged from nothing to B twice: two cells
  diff.want(screen);
  const std::vector<Sent> sent = update(diff, &changed);
  EXPECT_TRUE(changed);
  // The scroll moved 'A' to row 24 and blanked row 25 in attribute 0x1E; the two Bs are on row 2.
  std::vector<Sent> expected = {{3, 2, {'B', 0x1E}}, {4, 2, {'B', 0x1E}}, {80, 24, {'A', 0x1E}}};
  for (int col = 1; col <= kScreenCols; ++col) expected.push_back({col, 25, {' ', 0x1E}});
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(diff.cursor_col(), 5);
  EXPECT_EQ(diff.cursor_row(), 2);
}

TEST(CellDiff, ACursorMoveAloneAsksForAnUpdate) {
  Screen screen;
  CellDiff diff;
  diff.want(screen);
  update(diff);
  screen.gotoxy(39, 25);
  diff.want(screen);
  bool changed = false;
  EXPECT_TRUE(update(diff, &changed).empty());
  EXPECT_TRUE(changed);
  EXPECT_EQ(diff.cursor_col(), 39);
  EXPECT_EQ(diff.cursor_row(), 25);
  EXPECT_TRUE(update(diff, &changed).empty());
  EXPECT_FALSE(changed);
}

TEST(CellDiff, AForgottenTerminalGetsEveryCellAgain) {
  Screen screen;
  screen.textattr(0x0E);
  screen.clrscr();
  CellDiff diff;
  diff.want(screen);
  update(diff);
  diff.forget();
  bool changed = false;
  const std::vector<Sent> sent = update(diff, &changed);
  EXPECT_TRUE(changed);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kScreenCols * kScreenRows));
  EXPECT_EQ(sent.front(), (Sent{1, 1, {' ', 0x0E}}));
  EXPECT_EQ(sent.back(), (Sent{80, 25, {' ', 0x0E}}));
}

}  // namespace
}  // namespace kd714
