// The main menu, the number prompt and the alarm tone, driven through the scripted console.
#include "shell/menu/menu.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "shell/map/program_tables.hpp"
#include "shell/prompt/entry.hpp"
#include "support/scripted_backend.hpp"

namespace kd714 {
namespace {

using test::ScriptedConsole;

// Every row of the menu screen, cell by cell: texts, blanks and attributes.
TEST(Menu, DrawsTheTitleAndMenuScreen) {
  ScriptedConsole sc;
  sc.keys().key('q');
  EXPECT_TRUE(sc.run([] { EXPECT_EQ(run_menu(), 0); }));
  struct Line {
    int row, col;
    std::string text;
  };
  const Line lines[] = {
      {2, 33, "VYR Electronics"},
      {3, 29, "KD-714 DIGITAL TALKBACK"},
      {4, 30, "CONFIGURATION PROGRAM"},
      {5, 22, "Copyright (C) VYR Electronics Ltd 1991"},
      {8, 20, "Edit "},
      {10, 20, "Read KD-714"},
      {12, 20, "Program KD-714"},
      {14, 20, "Save to disc"},
      {16, 20, "Load from disc"},
      {18, 20, "Group edit"},
      {20, 20, "."},
      {22, 20, "Quit"},
      {25, 20, "Select an option :-"},
  };
  for (int row = 1; row <= 25; ++row) {
    std::string want(80, ' ');
    int col = 0, len = 0;
    for (const Line& l : lines) {
      if (l.row != row) continue;
      want.replace(static_cast<std::size_t>(l.col - 1), l.text.size(), l.text);
      col = l.col;
      len = static_cast<int>(l.text.size());
    }
    EXPECT_EQ(sc.row(row), want) << "row " << row;
    for (int c = 1; c <= 80; ++c) {
      // White on black, the key letters at column 20 of the menu lines and the prompt in yellow.
      const bool menu_line = row >= 8 && row <= 22 && row % 2 == 0;
      const bool yellow = (menu_line && c == 20) || (row == 25 && c >= col && c < col + len);
      ASSERT_EQ(sc.attr(c, row), yellow ? 14 : 15) << c << "," << row;
    }
  }
  EXPECT_EQ(sc.screen().cursor_col(), 39);
  EXPECT_EQ(sc.screen().cursor_row(), 25);
}

// A command letter in either case opens its screen, which starts from the full-screen window in
// attribute 14 (the panel editor clears with a black background and keeps the yellow foreground); after
// the command's own Q the menu is drawn again and waits for the next key.
TEST(Menu, CommandLettersInEitherCaseOpenTheirScreen) {
  struct Command {
    int key;
    int col, row;
    const char* text;
  };
  const Command commands[] = {
      {'e', 32, 2, "ONTROL PANEL No "},
      {'E', 32, 2, "ONTROL PANEL No "},
      {'g', 35, 3, "Switch Numbers"},
      {'G', 35, 3, "Switch Numbers"},
  };
  for (const Command& c : commands) {
    const int len = static_cast<int>(std::string(c.text).size());
    {
      ScriptedConsole sc;
      sc.keys().key(c.key);
      EXPECT_FALSE(sc.run([] { run_menu(); }));
      EXPECT_EQ(sc.text(c.col, c.row, len), c.text) << static_cast<char>(c.key);
      if (c.key == 'e' || c.key == 'E') {
        EXPECT_EQ(sc.attr(1, 1), 0x0E) << "the editor clears in the attribute it was given";
      }
    }
    {
      ScriptedConsole sc;
      sc.keys().key(c.key).key('q');
      EXPECT_FALSE(sc.run([] { run_menu(); })) << "back at the menu, waiting";
      EXPECT_EQ(sc.text(29, 3, 23), "KD-714 DIGITAL TALKBACK") << static_cast<char>(c.key);
      EXPECT_EQ(sc.screen().cursor_col(), 39);
      EXPECT_EQ(sc.screen().cursor_row(), 25);
    }
  }
}

TEST(Menu, SetsTheDefaultMapAtStart) {
  ScriptedConsole sc;
  lucard[5] = 0x83;
  pattern[2][0] = 7;
  sc.keys().key('Q');
  sc.run([] { run_menu(); });
  EXPECT_EQ(lucard[5], 0);
  EXPECT_EQ(pattern[2][0], kEmptySlot);
}

// Keys that are no command, and the second codes of extended keys, only redraw the menu: the program is
// still running (waiting for a key) when the script ends.
TEST(Menu, ExtendedKeysAndOtherKeysStartNothing) {
  ScriptedConsole sc;
  sc.keys().ext(81).ext(80).ext(72).key('.').key(13).key(27).key('x').key(3);
  EXPECT_FALSE(sc.run([] { run_menu(); }));
  EXPECT_EQ(sc.text(29, 3, 23), "KD-714 DIGITAL TALKBACK");
}

TEST(Menu, ASecondCodeLeftUnreadByAnotherScreenStartsNothing) {
  ScriptedConsole sc;
  // What a single-key wait of a command leaves behind: it read the 0 of Page Down and returned.
  sc.keys().ext(81);
  EXPECT_EQ(getch(), 0);
  EXPECT_FALSE(sc.run([] { run_menu(); }));
}

TEST(Menu, LowerCaseQuits) {
  ScriptedConsole sc;
  sc.keys().key('x').key('q');
  EXPECT_TRUE(sc.run([] { EXPECT_EQ(run_menu(), 0); }));
}

TEST(SwitchMap, DefaultMap) {
  setdefault();
  EXPECT_EQ(switch_address(2, 3), 67);
  EXPECT_EQ(switch_address(1, 2), 34);
  EXPECT_EQ(lucard[996], 31);
  EXPECT_EQ(luslot[996], 4);
  for (int a = 0; a < kAddresses; ++a) {
    ASSERT_EQ(lucard[a], a / 32);
    ASSERT_EQ(luslot[a], a % 32);
  }
  for (auto& g : pattern)
    for (auto v : g) EXPECT_EQ(v, 255);
}

struct GetnoCase {
  const char* what;
  std::string keys;
  int result;
  int next;           // the key left for the caller, -1 for none
  const char* cells;  // (49,25)-(50,25) afterwards
};

class Getno : public ::testing::TestWithParam<GetnoCase> {};

TEST_P(Getno, ReadsANumberFromOneTo32) {
  const GetnoCase& c = GetParam();
  ScriptedConsole sc;
  textattr(14);
  sc.keys().text(c.keys);
  int result = -1;
  ASSERT_TRUE(sc.run([&] { result = getno(); })) << c.what;
  EXPECT_EQ(result, c.result) << c.what;
  if (c.next >= 0) {
    EXPECT_EQ(getch(), c.next) << c.what;
  } else {
    EXPECT_FALSE(kbhit()) << c.what;
  }
  EXPECT_EQ(sc.text(49, 25, 2), c.cells) << c.what;
  EXPECT_EQ(sc.screen().win_right(), 80);
  EXPECT_EQ(sc.screen().cursor_col(), 1);
  EXPECT_EQ(sc.screen().cursor_row(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Getno,
    ::testing::Values(GetnoCase{"two digits end the entry", "12", 12, -1, "  "},
                      GetnoCase{"Enter after one digit is pushed back", "7\r", 7, 13, "7 "},
                      GetnoCase{"0", "0\r", 0, 13, "0 "}, GetnoCase{"00", "00", 0, -1, "  "},
                      GetnoCase{"33", "33", 0, -1, "  "}, GetnoCase{"99", "99", 0, -1, "  "},
                      GetnoCase{"minus five", "-5", 0, -1, "  "}, GetnoCase{"plus five", "+5", 5, -1, "  "},
                      GetnoCase{"+56 leaves the 6", "+56", 5, '6', "  "},
                      GetnoCase{"a letter first becomes the next key", "Q", 0, 'Q', "Q "},
                      GetnoCase{"Enter first is skipped", "\r32", 32, -1, "  "},
                      GetnoCase{"backspace after a digit", "4\b", 4, 8, "4 "},
                      GetnoCase{"backspace first", "\b", 0, 8, "  "}));

TEST(Getno, AnArrowKeyYieldsZeroAndStaysWhole) {
  ScriptedConsole sc;
  sc.keys().left();
  EXPECT_EQ(getno(), 0);
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), 75);
}

TEST(Getno, EnterAloneKeepsWaitingForTheNumber) {
  ScriptedConsole sc;
  sc.keys().key(13).key(' ').key('\t');
  EXPECT_FALSE(sc.run([] { getno(); })) << "still waiting after Enter, blank and Tab";
}

TEST(Beep, FallingPairOfTonesBlocksFor400msAndKeepsKeys) {
  ScriptedConsole sc;
  sc.keys().at(100).key('k');
  beep();
  const auto& tones = sc.backend().tones();
  ASSERT_EQ(tones.size(), 3u);
  EXPECT_EQ(tones[0].hz, 1000);
  EXPECT_EQ(tones[0].at_ms, 0);
  EXPECT_EQ(tones[1].hz, 400);
  EXPECT_EQ(tones[1].at_ms, 200);
  EXPECT_EQ(tones[2].hz, 0);
  EXPECT_EQ(tones[2].at_ms, 400);
  EXPECT_EQ(getch(), 'k');
}

}  // namespace
}  // namespace kd714
