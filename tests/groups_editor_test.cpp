// The group editor screen, its cursor and the member entry, driven through the scripted console.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "groups/groupy.hpp"
#include "shell/map/program_tables.hpp"
#include "support/scripted_backend.hpp"
#include "support/test_values.hpp"

namespace kd714 {
namespace {

using test::ScriptedConsole;
using Slots = std::array<std::uint16_t, kSlots>;
using test::E;

// Drives groupy() and gswitch() with queued keys on a scripted console, then reads back the screen
// and the global pattern table that the editor works on. The fixture resets that table, the card
// words and the file name before and after each of its tests, because they are globals. The entry
// and refusal tables reset again and use a new console for each row, so no row inherits keys,
// cursor or members. Members are stored from 0 and shown from 1, E marks an empty slot, and seven
// of a group's eight slots are on the screen.
class GroupEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    setdefault();
    name[0] = '\0';
  }
  void TearDown() override {
    setdefault();
    name[0] = '\0';
  }

  // Writes all eight slots straight into the table, past the editor's ordering, so a test can
  // start from what a loaded file might hold: unordered, repeated or above 31.
  static void set_group(int g, const Slots& s) { std::copy(s.begin(), s.end(), pattern[g]); }
  static Slots group(int g) {
    Slots s;
    std::copy(pattern[g], pattern[g] + kSlots, s.begin());
    return s;
  }
  // The seven visible cells of group g as shown, two characters each, joined by '|'.
  std::string cells(int g) const {
    std::string out;
    for (int c = 0; c < 7; ++c) {
      if (c > 0) out += '|';
      // Cell c of group g starts at column 34 + 4c on row 5 + 2g, so group index 3, column index 2
      // is read at column 42, row 11.
      out += sc.text(34 + 4 * c, 5 + 2 * g, 2);
    }
    return out;
  }
  // Runs the editor over the queued keys; it is still waiting for a key when they run out.
  void run_editor() {
    EXPECT_FALSE(sc.run([] { groupy(); }));
  }

  ScriptedConsole sc;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The 44 columns of frame line `line` (1..17) on the screen, the blank at column 61 included.
std::string frame_line(int line) {
  std::string s;
  // Each line comes to 43 characters before its blank: the left edge, 13 for the label, seven
  // cells of a separator and three more, and the right edge (1 + 13 + 28 + 1).
  if (line == 1) {
    s = "\xC9" + repeat("\xCD", 13) + repeat("\xCB\xCD\xCD\xCD", 7) + "\xBB";
  } else if (line == 17) {
    s = "\xC8" + repeat("\xCD", 13) + repeat("\xCA\xCD\xCD\xCD", 7) + "\xBC";
  } else if (line % 2 == 0) {
    s = "\xBA Group " + std::to_string(line / 2) + "     " + repeat("\xBA   ", 7) + "\xBA";
  } else {
    s = "\xC7" + repeat("\xC4", 13) + repeat("\xD7\xC4\xC4\xC4", 7) + "\xB6";
  }
  return s + " ";
}

TEST(GroupTemplate, Is747CharactersOf17FrameLines) {
  const std::string t = group_template();
  // 17 lines of 44 characters are 748; dropping the final blank leaves 747.
  ASSERT_EQ(t.size(), 747u);
  std::string expected;
  for (int line = 1; line <= 17; ++line) expected += frame_line(line);
  expected.pop_back();  // the last line has no blank, so the window never scrolls
  EXPECT_EQ(t, expected);
}

TEST_F(GroupEditor, DrawsTheScreen) {
  std::strcpy(name, "STUDIO4.MAP");
  run_editor();
  struct Text {
    int col, row;
    std::string text;
    int attr;
  };
  const Text texts[] = {
      {31, 1, "FILE = STUDIO4.MAP", 15},
      {35, 3, "Switch Numbers", 15},
      {23, 22, "C", 14},
      {24, 22, "hange Switch ", 15},
      {45, 22, "Q", 14},
      {46, 22, "uit This Screen", 15},
      {25, 23, "Options are \xAE C,Q,<,>,\x18,\x19 \xAF", 14},
      {29, 25, "Select an option :-", 14},
  };
  for (const Text& t : texts) {
    const int len = static_cast<int>(t.text.size());
    EXPECT_EQ(sc.text(t.col, t.row, len), t.text);
    EXPECT_TRUE(sc.attrs(t.col, t.row, len, t.attr)) << t.text;
  }
  // The 19-character prompt ends at column 47, so these are the 33 columns left in the row: blank,
  // but already in the prompt's attribute.
  EXPECT_EQ(sc.text(48, 25, 33), std::string(33, ' '));
  EXPECT_TRUE(sc.attrs(48, 25, 33, 14));
  // Nothing else on the header and title rows, and the frame in white on blue.
  EXPECT_EQ(sc.text(1, 1, 30), std::string(30, ' '));
  EXPECT_EQ(sc.text(49, 1, 32), std::string(32, ' '));
  for (int line = 1; line <= 17; ++line) {
    std::string row = sc.text(18, 3 + line, 44);
    if (line == 3) row[34 - 18] = '\xC4';  // the cursor mark under group 1, column 1
    EXPECT_EQ(row, frame_line(line)) << "line " << line;
    EXPECT_TRUE(line == 3 || sc.attrs(18, 3 + line, 44, 31)) << "line " << line;
    EXPECT_EQ(sc.glyph(17, 3 + line), ' ');
    EXPECT_EQ(sc.glyph(62, 3 + line), ' ');
  }
  EXPECT_EQ(sc.text(18, 21, 44), std::string(44, ' '));
}

TEST_F(GroupEditor, LeavesTheHeaderOutWithoutAFileName) {
  run_editor();
  EXPECT_EQ(sc.row(1), std::string(80, ' '));
  EXPECT_EQ(sc.text(35, 3, 14), "Switch Numbers");
}

TEST_F(GroupEditor, ShowsMembersAndBlanksForEverythingElse) {
  set_group(0, {0, 8, 31, E, E, E, E, 5});  // slot 7 is never shown
  // 0x100 and 0x11F have the low bytes 0 and 31 and would appear as 1 and 32 if just a byte were
  // looked at. 32 is the first value out of range, since 31 is shown as 32.
  set_group(3, {32, 40, 200, 254, E, 0x100, 0x11F, E});
  set_group(7, {1, 2, 3, 4, 5, 6, 9, 30});
  run_editor();
  EXPECT_EQ(cells(0), "1 |9 |32|  |  |  |  ");
  EXPECT_EQ(cells(1), "  |  |  |  |  |  |  ");
  EXPECT_EQ(cells(3), "  |  |  |  |  |  |  ");
  EXPECT_EQ(cells(7), "2 |3 |4 |5 |6 |7 |10");
  for (int g : {0, 3, 7}) {
    EXPECT_EQ(sc.text(18, 5 + 2 * g, 16), frame_line(2 + 2 * g).substr(0, 16));
    EXPECT_EQ(sc.glyph(61, 5 + 2 * g), ' ');
    for (int c = 0; c < 7; ++c) {
      EXPECT_EQ(sc.glyph(33 + 4 * c, 5 + 2 * g), ' ');
      // For the seventh cell this is column 60, the right edge of the frame, which has the same
      // glyph as the separators.
      EXPECT_EQ(sc.glyph(36 + 4 * c, 5 + 2 * g), 0xBA) << "separator after column " << c + 1;
      EXPECT_TRUE(sc.attrs(33 + 4 * c, 5 + 2 * g, 3, 31));
    }
  }
}

TEST_F(GroupEditor, QuitsOnQInEitherCase) {
  for (int key : {'Q', 'q'}) {
    sc.keys().key(key);
    EXPECT_TRUE(sc.run([] { EXPECT_EQ(groupy(), 0); }));
    // Quitting has to give back the full 80 by 25 window, or the caller's next output would stay
    // confined to a smaller one.
    EXPECT_EQ(sc.screen().win_left(), 1);
    EXPECT_EQ(sc.screen().win_top(), 1);
    EXPECT_EQ(sc.screen().win_right(), 80);
    EXPECT_EQ(sc.screen().win_bottom(), 25);
    EXPECT_FALSE(sc.keys().keys_left());
  }
}

// Cursor moves: where the mark stands after the keys, and every frame line has its own glyphs back
// wherever the mark stood before.
TEST_F(GroupEditor, MovesTheCursorWithTheArrowKeys) {
  struct Move {
    const char* what;
    std::vector<int> scans;  // extended keys; 0 stands for the plain keys '<', '>' and 'x'
    // The mark stands one row under its cell, at column 34 + 4 times the column index and row 6 +
    // 2 times the group index. Two lefts and two ups wrap to indices 5 and 6, hence 54 and 18.
    int col, row;
  };
  const Move moves[] = {
      {"on entry", {}, 34, 6},
      {"up from group 1 to group 8", {72}, 34, 20},
      {"down from group 8 back to group 1", {72, 80}, 34, 6},
      {"down", {80, 80}, 34, 10},
      {"eight times down", {80, 80, 80, 80, 80, 80, 80, 80}, 34, 6},
      {"left from column 1 to column 7", {75}, 58, 6},
      {"right from column 7 back to column 1", {75, 77}, 34, 6},
      {"right", {77, 77, 77}, 46, 6},
      {"seven times right", {77, 77, 77, 77, 77, 77, 77}, 34, 6},
      {"six times right, then up", {77, 77, 77, 77, 77, 77, 72}, 58, 20},
      {"left and up", {75, 75, 72, 72}, 54, 18},
      {"Home and F1 keep the cursor", {77, 80, 71, 59}, 38, 8},
      {"the keys < and > do nothing", {77, 0}, 38, 6},
  };
  for (const Move& m : moves) {
    ScriptedConsole run;
    for (int scan : m.scans) {
      if (scan == 0)
        run.keys().text("<>x");
      else
        run.keys().ext(scan);
    }
    EXPECT_FALSE(run.run([] { groupy(); }));
    EXPECT_EQ(run.glyph(m.col, m.row), 223) << m.what;
    EXPECT_EQ(run.attr(m.col, m.row), 28) << m.what;
    for (int line = 1; line <= 17; ++line) {
      std::string row = run.text(18, 3 + line, 44);
      // Puts back the glyph that the mark covers before comparing. Under group 8 the mark sits on
      // the double line of the bottom border, elsewhere on a single rule.
      if (3 + line == m.row) row[m.col - 18] = line == 17 ? '\xCD' : '\xC4';
      if (line % 2 == 0) continue;  // group rows hold the members
      EXPECT_EQ(row, frame_line(line)) << m.what << ", line " << line;
      if (3 + line != m.row) {
        EXPECT_TRUE(run.attrs(18, 3 + line, 44, 31)) << m.what << ", line " << line;
      }
    }
    EXPECT_EQ(run.text(29, 25, 19), "Select an option :-");
  }
}

TEST_F(GroupEditor, StartsOnGroup1Column1OnEveryEntry) {
  sc.keys().down().right().right().key('q');
  EXPECT_TRUE(sc.run([] { groupy(); }));
  run_editor();
  // The first run left the mark at group 2, column 3, which is column 42 on row 8. A position kept
  // between calls would show up there instead of here.
  EXPECT_EQ(sc.glyph(34, 6), 223);
  EXPECT_EQ(sc.glyph(42, 8), 0xC4);
}

TEST_F(GroupEditor, AsksForTheSwitchBehindItsPrompt) {
  sc.keys().key('c');
  run_editor();
  EXPECT_EQ(sc.text(29, 25, 20), " Enter new Switch :-");
  EXPECT_TRUE(sc.attrs(29, 25, 20, 14));
  EXPECT_EQ(sc.screen().cursor_col(), 49);
  EXPECT_EQ(sc.screen().cursor_row(), 25);
}

// Member entry: the group before, the cursor moves before C, what is typed, and the group afterwards
// as stored and as shown; the cursor stays where it was.
struct EntryCase {
  const char* what;
  // 0-based, and so also the number of Down presses that lead to the group from the start on group
  // 1.
  int group;
  Slots before;
  int right;  // Right arrows before C
  // One digit needs Enter to finish it; two digits, or a character that is no digit, finish the
  // entry by themselves.
  std::string typed;
  Slots after;
  // Covers the first seven slots: the 20 that typing 21 sorts into slot 7 is in the stored group
  // but not here.
  const char* shown;
  int beeps;
};

// The typed number minus 1 replaces the slot under the cursor, then the group is sorted and
// repeats go: 5 typed on the first cell of 2, 4, 6 gives 4, 4, 6 and ends as 4, 6. An entry of 0,
// above 32 or no number puts E there. A refused one leaves the slot's value and beeps.
const EntryCase kEntries[] = {
    {.what = "the entered member is sorted in",
     .group = 0,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 0,
     .typed = "9\r",
     .after = {4, 6, 8, E, E, E, E, E},
     .shown = "5 |7 |9 |  |  |  |  ",
     .beeps = 0},
    {.what = "a member the group holds leaves one copy",
     .group = 0,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 0,
     .typed = "5\r",
     .after = {4, 6, E, E, E, E, E, E},
     .shown = "5 |7 |  |  |  |  |  ",
     .beeps = 0},
    {.what = "two digits",
     .group = 2,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 1,
     .typed = "31",
     .after = {2, 6, 30, E, E, E, E, E},
     .shown = "3 |7 |31|  |  |  |  ",
     .beeps = 0},
    {.what = "a digit and Enter",
     .group = 2,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 2,
     .typed = "1\r",
     .after = {0, 2, 4, E, E, E, E, E},
     .shown = "1 |3 |5 |  |  |  |  ",
     .beeps = 0},
    {.what = "0 empties the cell",
     .group = 1,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 1,
     .typed = "0\r",
     .after = {2, 6, E, E, E, E, E, E},
     .shown = "3 |7 |  |  |  |  |  ",
     .beeps = 0},
    {.what = "33 empties the cell",
     .group = 1,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 0,
     .typed = "33",
     .after = {4, 6, E, E, E, E, E, E},
     .shown = "5 |7 |  |  |  |  |  ",
     .beeps = 0},
    {.what = "something that is no number empties the cell",
     .group = 1,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 1,
     .typed = "x",
     .after = {2, 6, E, E, E, E, E, E},
     .shown = "3 |7 |  |  |  |  |  ",
     .beeps = 0},
    {.what = "an empty column appends",
     .group = 4,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 5,
     .typed = "32",
     .after = {2, 4, 6, 31, E, E, E, E},
     .shown = "3 |5 |7 |32|  |  |  ",
     .beeps = 0},
    {.what = "emptying an empty cell",
     .group = 4,
     .before = {E, E, E, E, E, E, E, E},
     .right = 6,
     .typed = "0\r",
     .after = {E, E, E, E, E, E, E, E},
     .shown = "  |  |  |  |  |  |  ",
     .beeps = 0},
    {.what = "an unordered group from a file is ordered",
     .group = 5,
     .before = {9, 3, E, 3, E, E, E, E},
     .right = 2,
     .typed = "20",
     .after = {3, 9, 19, E, E, E, E, E},
     .shown = "4 |10|20|  |  |  |  ",
     .beeps = 0},
    {.what = "a member from slot 7 comes into view",
     .group = 7,
     .before = {1, 2, 3, 4, 5, 6, 7, 0},
     .right = 6,
     .typed = "21",
     .after = {0, 1, 2, 3, 4, 5, 6, 20},
     .shown = "1 |2 |3 |4 |5 |6 |7 ",
     .beeps = 0},
    {.what = "a value from a file counts above the members",
     .group = 6,
     .before = {40, E, E, E, E, E, E, E},
     .right = 1,
     .typed = "8\r",
     .after = {7, 40, E, E, E, E, E, E},
     .shown = "8 |  |  |  |  |  |  ",
     .beeps = 0},
    // Switch 5 is the group control of group 3 on panel 17 (set in the test).
    {.what = "a control of the group is refused",
     .group = 2,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 0,
     .typed = "5\r",
     .after = {2, 4, 6, E, E, E, E, E},
     .shown = "3 |5 |7 |  |  |  |  ",
     .beeps = 1},
    {.what = "a refused entry on an empty cell keeps it empty",
     .group = 2,
     .before = {2, E, E, E, E, E, E, E},
     .right = 3,
     .typed = "5\r",
     .after = {2, E, E, E, E, E, E, E},
     .shown = "3 |  |  |  |  |  |  ",
     .beeps = 1},
    {.what = "a refusal still orders the group",
     .group = 2,
     .before = {9, 3, E, 3, E, E, E, E},
     .right = 0,
     .typed = "5\r",
     .after = {3, 9, E, E, E, E, E, E},
     .shown = "4 |10|  |  |  |  |  ",
     .beeps = 1},
    {.what = "a control of another group does not matter",
     .group = 3,
     .before = {2, 4, 6, E, E, E, E, E},
     .right = 0,
     .typed = "5\r",
     .after = {4, 6, E, E, E, E, E, E},
     .shown = "5 |7 |  |  |  |  |  ",
     .beeps = 0},
};

TEST_F(GroupEditor, EntersAndRemovesMembers) {
  for (const EntryCase& c : kEntries) {
    setdefault();
    // Switch index 4 on panel index 16: bit 7 marks a group control and the low three bits, 2,
    // select group 3. It is set for each row, so the rows that type 5 in another group show that
    // the refusal depends on the group.
    lucard[switch_address(4, 16)] = 0x82;
    set_group(c.group, c.before);
    ScriptedConsole run;
    for (int i = 0; i < c.group; ++i) run.keys().down();
    for (int i = 0; i < c.right; ++i) run.keys().right();
    run.keys().key('C').text(c.typed);
    EXPECT_FALSE(run.run([] { groupy(); })) << c.what;
    EXPECT_EQ(group(c.group), c.after) << c.what;
    // Spelled out because cells() reads the fixture's console, while each row has its own.
    EXPECT_EQ(
        [&] {
          std::string out;
          for (int col = 0; col < 7; ++col)
            out += (col ? "|" : "") + run.text(34 + 4 * col, 5 + 2 * c.group, 2);
          return out;
        }(),
        c.shown)
        << c.what;
    EXPECT_EQ(run.backend().beeps(), c.beeps) << c.what;
    EXPECT_EQ(run.glyph(34 + 4 * c.right, 6 + 2 * c.group), 223) << c.what << ": the cursor stays";
    // Shows that the entry has ended, which run() returning false does not: it would do so at the
    // entry prompt too. The comparison runs to the screen's edge because the entry prompt is one
    // character longer and the typed digits follow it.
    EXPECT_EQ(run.text(29, 25, 52), "Select an option :-" + std::string(33, ' ')) << c.what;
    for (int g = 0; g < kGroups; ++g) {
      if (g != c.group) {
        EXPECT_EQ(group(g), Slots({E, E, E, E, E, E, E, E})) << c.what;
      }
    }
  }
}

// The refusal looks at the switch on all 32 panels, and only at bit 7 and bits 0-2 of its word.
TEST_F(GroupEditor, RefusesAControlOfTheGroupOnAnyPanel) {
  struct Refusal {
    const char* what;
    int panel;  // 0-based
    std::uint16_t word;
    bool refused;
  };
  // The word masked with 0x87 decides, and 0x82 is the match for group 3. 0x9A and 0xC2 both
  // reduce to it, 0x83 and 0x80 select other groups, and 0x02 and 0x42 lack bit 7.
  const Refusal cases[] = {
      {"panel 1", 0, 0x82, true},
      {"panel 17", 16, 0x82, true},
      {"panel 32", 31, 0x82, true},
      {"bits 3 and 4 carry nothing", 16, 0x9A, true},
      {"with the answer flag beside", 16, 0xC2, true},
      {"control of group 4", 16, 0x83, false},
      {"control of group 1", 16, 0x80, false},
      {"destination 3, no control", 16, 0x02, false},
      {"answer switch", 16, 0x42, false},
  };
  for (const Refusal& r : cases) {
    // Without this reset the control put on panel 1 by the first case would still be found later,
    // and the cases that expect no refusal would fail.
    setdefault();
    lucard[switch_address(4, r.panel)] = r.word;
    ScriptedConsole run;
    run.keys().down().down().key('c').text("5\r");
    EXPECT_FALSE(run.run([] { groupy(); }));
    EXPECT_EQ(pattern[2][0], r.refused ? E : 4) << r.what;
    EXPECT_EQ(run.backend().beeps(), r.refused ? 1 : 0) << r.what;
    EXPECT_EQ(controls_group(4, 2), r.refused) << r.what;
    if (r.refused) {
      // These three tones make up the one beep counted above. The assertion has to end the test on
      // a mismatch, because the next lines index the list.
      ASSERT_EQ(run.backend().tones().size(), 3u);
      EXPECT_EQ(run.backend().tones()[0].hz, 1000);
      EXPECT_EQ(run.backend().tones()[1].hz, 400);
      EXPECT_EQ(run.backend().tones()[2].hz, 0);
    }
  }
}

TEST_F(GroupEditor, TypedLetterAfterTheNumberIsTheNextCommand) {
  // "+3" yields 3 at once; "c" typed at the prompt yields 0 and then starts another entry, and a
  // two-digit entry ends by itself, so the q that follows leaves the editor.
  sc.keys().key('c').text("+3").key('c').text("c").text("12").key('q');
  EXPECT_TRUE(sc.run([] { groupy(); }));
  // Step by step, 3 is stored as 2, the c at the prompt empties the cell again, and 12 puts 11
  // there.
  EXPECT_EQ(group(0), Slots({11, E, E, E, E, E, E, E}));
}

TEST_F(GroupEditor, AnArrowAtThePromptEmptiesTheCellAndMovesTheCursor) {
  set_group(0, {2, 4, E, E, E, E, E, E});
  sc.keys().key('C').right();
  run_editor();
  // The arrow counts twice, first as an entry that is no number, so 2 becomes E and 4 moves up,
  // and then as a cursor move.
  EXPECT_EQ(group(0), Slots({4, E, E, E, E, E, E, E}));
  EXPECT_EQ(sc.glyph(38, 6), 223);
  EXPECT_EQ(sc.glyph(34, 6), 0xC4);
  EXPECT_EQ(sc.attr(34, 6), 31);
}

TEST_F(GroupEditor, GswitchOrdersTheGroupItIsGiven) {
  set_group(6, {E, 1, 0, E, E, E, E, E});
  sc.keys().text("9\r");
  // Slot 7 is out of the cursor's reach in the editor, which has seven columns. The 9 is stored
  // there as 8, behind E, 1 and 0, and the ordering brings it to the third slot.
  EXPECT_TRUE(sc.run([] { gswitch(6, 7); }));
  EXPECT_EQ(group(6), Slots({0, 1, 8, E, E, E, E, E}));
}

}  // namespace
}  // namespace kd714
