// The panel grids: frames, the cells of a switch and their normalisation, a whole panel, member marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "panel/grid.hpp"
#include "shell/map/program_tables.hpp"
#include "support/program_state.hpp"
#include "support/scripted_backend.hpp"

namespace kd714 {
namespace {

using test::ScriptedConsole;

// Repeats the whole string, so lengths grow by s.size() for each pass; an n of zero or less gives
// an empty string.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A grid line as it stands on the screen: first glyph, 13-character field, 16 separators with their
// 3-glyph cells, last glyph, and the blank of column 80.
std::string frame_line(const char* first, const std::string& field, const char* sep, const char* cell,
                       const char* last) {
  // The widths add up to 1 + 13 + 16 * (1 + 3) + 1 + 1 = 80, which holds only while field is
  // exactly 13 characters and each glyph argument is one byte.
  return first + field + rep(std::string(sep) + rep(cell, 3), 16) + last + " ";
}

// These seven lines are the expected frame from top to bottom, with kUp and kDown as alternatives
// for the second. Labels carry their own padding up to 13 characters; a shorter one would shift
// every separator after it.
const std::string kTop = frame_line("\xC9", rep("\xCD", 13), "\xCB", "\xCD", "\xBB");
const std::string kUp = frame_line("\xBA", " Up Switch   ", "\xBA", " ", "\xBA");
const std::string kDown = frame_line("\xBA", " Down Switch ", "\xBA", " ", "\xBA");
const std::string kDouble = frame_line("\xCC", rep("\xCD", 13), "\xCE", "\xCD", "\xB9");
const std::string kSource = frame_line("\xBA", " Source      ", "\xBA", " ", "\xBA");
const std::string kSingle = frame_line("\xC7", rep("\xC4", 13), "\xD7", "\xC4", "\xB6");
const std::string kDest = frame_line("\xBA", " Destination ", "\xBA", " ", "\xBA");
const std::string kBottom = frame_line("\xC8", rep("\xCD", 13), "\xCA", "\xCD", "\xBC");

// Shared fixture. GoogleTest builds a new object for each test, so each one starts with its own
// scripted console.
class PanelGrid : public ::testing::Test {
 protected:
  // cpno, swno, lucard, luslot and pattern are globals that the tests overwrite, so they are reset
  // before each test. Several tests also rely on the defaults this leaves, such as panel 1 being
  // current.
  void SetUp() override { test::reset_program_state(); }
  ScriptedConsole sc;
};

TEST_F(PanelGrid, TemplateIsSevenLinesOf80CharactersTheLastOf79) {
  const std::string_view t = grid_template();
  // Six lines of 80 plus one of 79 make 559. A wrong size must stop the test here, because the
  // substr calls below could otherwise start past the end and throw.
  ASSERT_EQ(t.size(), 559u);
  const std::string lines[7] = {kTop, kUp, kDouble, kSource, kSingle, kDest, kBottom};
  for (int i = 0; i < 7; ++i) {
    const std::string want = i < 6 ? lines[i] : lines[i].substr(0, 79);
    // Lines are packed without terminators, so line i starts at i * 80; the last one covers
    // offsets 480 to 558.
    EXPECT_EQ(std::string(t.substr(static_cast<std::size_t>(i) * 80, want.size())), want) << "line " << i + 1;
  }
}

// One frame drawing: the style passed to grid, the screen row of its first line, the expected
// second line, and whether the initials of the Source and Destination labels are yellow. label
// points into one of the constant strings above, which outlive the cases.
struct GridCase {
  int style;
  int top;
  const char* label;
  bool yellow;
};

class PanelGridStyles : public PanelGrid, public ::testing::WithParamInterface<GridCase> {};

TEST_P(PanelGridStyles, DrawsTheFrameInItsWindowWithoutScrolling) {
  const GridCase& c = GetParam();
  // Rows around the window carry a mark that the frame must not touch.
  textattr(0x07);
  for (int row : {c.top - 1, c.top + 7}) {
    gotoxy(1, row);
    cputs("mark");
  }
  // The window is exactly as high as the frame and 80 columns wide, so each full line wraps to the
  // next row by itself. Writing an 80th character on the last row would scroll the frame up by one
  // line.
  window(1, c.top, 80, c.top + 6);
  textcolor(WHITE);
  grid(c.style);

  const std::string rows[7] = {kTop, c.label, kDouble, kSource, kSingle, kDest, kBottom};
  for (int i = 0; i < 7; ++i) {
    const std::string want = i < 6 ? rows[i] : rows[i].substr(0, 79) + " ";
    EXPECT_EQ(sc.row(c.top + i), want) << "grid line " << i + 1;
  }
  for (int i = 0; i < 7; ++i)
    for (int col = 1; col <= 80; ++col) {
      // Column 1 is the frame and column 2 a blank, so column 3 holds the first letter of the
      // label. Attribute 30 is yellow on blue (16 + 14), 31 is white on blue (16 + 15).
      const bool letter = c.yellow && col == 3 && (i == 3 || i == 5);
      ASSERT_EQ(sc.attr(col, c.top + i), letter ? 30 : 31) << col << "," << c.top + i;
    }
  EXPECT_EQ(sc.text(1, c.top - 1, 4), "mark");
  EXPECT_EQ(sc.text(1, c.top + 7, 4), "mark");
  // grid was called inside a seven-row window but has to hand back the full 80 by 25 screen, since
  // later drawing uses absolute screen positions.
  EXPECT_EQ(sc.screen().win_left(), 1);
  EXPECT_EQ(sc.screen().win_top(), 1);
  EXPECT_EQ(sc.screen().win_right(), 80);
  EXPECT_EQ(sc.screen().win_bottom(), 25);
  EXPECT_EQ(sc.screen().attr(), 31);
}

// Even styles carry the Up label and odd ones the Down label; styles 2 and 3 add the yellow
// initials. Both screen positions, rows 4 and 12, appear with and without them.
INSTANTIATE_TEST_SUITE_P(Styles, PanelGridStyles,
                         ::testing::Values(GridCase{2, 4, kUp.c_str(), true},
                                           GridCase{3, 12, kDown.c_str(), true},
                                           GridCase{0, 12, kUp.c_str(), false},
                                           GridCase{1, 4, kDown.c_str(), false}));

// The three cells of a switch, read off the screen.
struct Cells {
  std::string number, source, dest;
  int number_attr;
};

// The source stands two rows and the destination four rows below the number, because a ruled line
// separates each pair. A switch at row 5 thus has its cells in rows 5, 7 and 9.
Cells cells_of(const ScriptedConsole& sc, int col, int row) {
  return {sc.text(col, row, 2), sc.text(col, row + 2, 2), sc.text(col, row + 4, 2), sc.attr(col, row)};
}

// swno counts from 0 while the number shown counts from 1 and is padded to two characters.
struct PositionCase {
  int swno;
  int col, row;
  const char* number;
};

class PanelSwitchPositions : public PanelGrid, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PanelSwitchPositions, CellsStandAtTheColumnAndRowOfTheSwitch) {
  const PositionCase& c = GetParam();
  cpno = 4;
  swno = static_cast<std::int16_t>(c.swno);
  swdisplay();
  EXPECT_EQ(csx, c.col);
  EXPECT_EQ(csy, c.row);
  // The address is the switch index times 32 plus the panel index: switch 13 on panel index 4
  // gives 13 * 32 + 4 = 420.
  EXPECT_EQ(csa, c.swno * 32 + 4);
  const Cells cells = cells_of(sc, c.col, c.row);
  EXPECT_EQ(cells.number, c.number);
  // By default a switch leads to its own panel and its own number, so panel index 4 shows source 5
  // and the destination repeats the switch number.
  EXPECT_EQ(cells.source, "5 ");
  EXPECT_EQ(cells.dest, c.number);
  EXPECT_EQ(cells.number_attr, 31);
  EXPECT_TRUE(sc.attrs(c.col, c.row + 2, 2, 31));
  EXPECT_TRUE(sc.attrs(c.col, c.row + 4, 2, 31));
  // The column before the value is the frame's blank and stays untouched.
  EXPECT_EQ(sc.glyph(c.col - 1, c.row), ' ');
  // Only swdisplay ran, with no frame drawn first, so an untouched cell still has the console's
  // initial attribute 0x07.
  EXPECT_EQ(sc.attr(c.col - 1, c.row), 0x07);
}

// Two switches share a column, the odd index in the upper grid (row 5) and the even one in the
// lower (row 13). Index 13 lands at column 17 + 4 * (13 / 2) = 41, row 5.
INSTANTIATE_TEST_SUITE_P(Positions, PanelSwitchPositions,
                         ::testing::Values(PositionCase{0, 17, 13, "1 "}, PositionCase{1, 17, 5, "2 "},
                                           PositionCase{8, 33, 13, "9 "}, PositionCase{13, 41, 5, "14"},
                                           PositionCase{30, 77, 13, "31"}, PositionCase{31, 77, 5, "32"}));

// word and slot are the raw entry put into lucard and luslot; the _after pair is what drawing must
// leave there. The remaining fields are the expected destination text, the attribute of the number
// and the three YES/NO fields.
struct KindCase {
  const char* what;
  std::uint16_t word, slot;
  std::uint16_t word_after, slot_after;
  const char* dest;
  int number_attr;
  const char *group, *invert, *answer;
};

class PanelSwitchKinds : public PanelGrid, public ::testing::WithParamInterface<KindCase> {};

// Switch 6 (swno 5, upper grid, column 3) on panel 8.
TEST_P(PanelSwitchKinds, DrawingNormalisesTheEntryAndShowsItsKind) {
  const KindCase& c = GetParam();
  cpno = 7;
  swno = 5;
  const int a = switch_address(5, 7);
  lucard[a] = c.word;
  luslot[a] = c.slot;
  // The map tools tell what a word becomes when its panel is drawn: the pure form gives the same.
  EXPECT_EQ(normalised_entry({c.word, c.slot}, 7), (SwitchEntry{c.word_after, c.slot_after})) << c.what;
  // Drawing has a side effect: it writes the normalised entry back into the tables, which the next
  // two checks read.
  swdisplay();
  EXPECT_EQ(lucard[a], c.word_after) << c.what;
  EXPECT_EQ(luslot[a], c.slot_after) << c.what;
  const Cells cells = cells_of(sc, 25, 5);
  EXPECT_EQ(cells.number, "6 ") << c.what;
  EXPECT_EQ(cells.dest, c.dest) << c.what;
  // The slot is shown counting from 1 and padded to two characters: slot 7 reads "8 ", slot 20
  // reads "21".
  EXPECT_EQ(cells.source, std::to_string(c.slot_after + 1).append(c.slot_after < 9 ? " " : "")) << c.what;
  EXPECT_EQ(cells.number_attr, c.number_attr) << c.what;
  EXPECT_EQ(sc.text(30, 20, 3), c.group) << c.what;
  EXPECT_EQ(sc.text(66, 20, 3), c.invert) << c.what;
  EXPECT_EQ(sc.text(30, 22, 3), c.answer) << c.what;
  for (auto [col, row] : {std::pair{30, 20}, {66, 20}, {30, 22}})
    EXPECT_TRUE(sc.attrs(col, row, 3, 12)) << c.what;
}

// In the word, bits 0-4 are the destination, 0x20 inverts, 0x40 is answer and 0x80 is group
// control. Group control wins over answer, and answer over invert. A group control keeps 0x80 and
// bits 0-2, so 0xC3 becomes 0x83 and reads G4; an answer keeps 0x40 and the destination, so 0x7F
// becomes 0x5F. Both get the current panel as slot, here 7. Plain words stay unchanged.
const KindCase kKinds[] = {{.what = "default plain switch",
                            .word = 5,
                            .slot = 7,
                            .word_after = 5,
                            .slot_after = 7,
                            .dest = "6 ",
                            .number_attr = 31,
                            .group = "NO ",
                            .invert = "NO ",
                            .answer = "NO "},
                           {.what = "plain, destination 0",
                            .word = 0,
                            .slot = 20,
                            .word_after = 0,
                            .slot_after = 20,
                            .dest = "1 ",
                            .number_attr = 31,
                            .group = "NO ",
                            .invert = "NO ",
                            .answer = "NO "},
                           {.what = "inverted plain",
                            .word = 0x3F,
                            .slot = 3,
                            .word_after = 0x3F,
                            .slot_after = 3,
                            .dest = "32",
                            .number_attr = 241,
                            .group = "NO ",
                            .invert = "YES",
                            .answer = "NO "},
                           {.what = "plain with bits 8-15 keeps them",
                            .word = 0x0125,
                            .slot = 3,
                            .word_after = 0x0125,
                            .slot_after = 3,
                            .dest = "6 ",
                            .number_attr = 241,
                            .group = "NO ",
                            .invert = "YES",
                            .answer = "NO "},
                           {.what = "answer + invert + destination 31",
                            .word = 0x7F,
                            .slot = 9,
                            .word_after = 0x5F,
                            .slot_after = 7,
                            .dest = "A ",
                            .number_attr = 31,
                            .group = "NO ",
                            .invert = "NO ",
                            .answer = "YES"},
                           {.what = "answer with bits 8-15",
                            .word = 0xFF41,
                            .slot = 9,
                            .word_after = 0x41,
                            .slot_after = 7,
                            .dest = "A ",
                            .number_attr = 31,
                            .group = "NO ",
                            .invert = "NO ",
                            .answer = "YES"},
                           {.what = "group control + answer, group 4",
                            .word = 0xC3,
                            .slot = 9,
                            .word_after = 0x83,
                            .slot_after = 7,
                            .dest = "G4",
                            .number_attr = 31,
                            .group = "YES",
                            .invert = "NO ",
                            .answer = "NO "},
                           {.what = "group control with everything else set",
                            .word = 0xFFFF,
                            .slot = 31,
                            .word_after = 0x87,
                            .slot_after = 7,
                            .dest = "G8",
                            .number_attr = 31,
                            .group = "YES",
                            .invert = "NO ",
                            .answer = "NO "},
                           {.what = "group control index 0 with bits 3-4",
                            .word = 0x98,
                            .slot = 0,
                            .word_after = 0x80,
                            .slot_after = 7,
                            .dest = "G1",
                            .number_attr = 31,
                            .group = "YES",
                            .invert = "NO ",
                            .answer = "NO "}};

INSTANTIATE_TEST_SUITE_P(Kinds, PanelSwitchKinds, ::testing::ValuesIn(kKinds));

TEST_F(PanelGrid, ShowDrawsAllSwitchesOfTheDefaultPanel) {
  cpno = 4;
  show();
  for (int s = 0; s < 32; ++s) {
    // Integer division pairs the switches: s = 4 and s = 5 both give column 25, in rows 13 and 5.
    const int col = 17 + 4 * (s / 2), row = s % 2 ? 5 : 13;
    std::string num = std::to_string(s + 1);
    if (num.size() < 2) num += ' ';
    const Cells cells = cells_of(sc, col, row);
    EXPECT_EQ(cells.number, num) << s;
    EXPECT_EQ(cells.source, "5 ") << s;
    EXPECT_EQ(cells.dest, num) << s;
  }
  // Whatever order the switches are drawn in, show must end with switch 1 current, so csa is 0 *
  // 32 + 4.
  EXPECT_EQ(swno, 0);
  EXPECT_EQ(csa, 4);
  EXPECT_EQ(sc.text(30, 20, 3), "NO ");
  EXPECT_EQ(sc.text(66, 20, 3), "NO ");
  EXPECT_EQ(sc.text(30, 22, 3), "NO ");
  // The cursor mark sits under switch 1, on the bottom line of the lower grid (row 12 + 6), in
  // light red on blue (16 + 12).
  EXPECT_EQ(sc.glyph(17, 18), 223);
  EXPECT_EQ(sc.attr(17, 18), 28);
}

TEST_F(PanelGrid, ShowStatusFieldsDescribeSwitchOneNotTheLastDrawn) {
  lucard[switch_address(0, 0)] = 0x25;  // switch 1 inverted
  lucard[switch_address(1, 0)] = 0x83;  // switch 2 a group control
  show();
  // Switch 2 would have left YES for group and NO for invert, so this pair of values can only
  // describe switch 1.
  EXPECT_EQ(sc.text(30, 20, 3), "NO ");
  EXPECT_EQ(sc.text(66, 20, 3), "YES");
  // 241 is 0xF1, the attribute that sets off the number of an inverted switch from the usual 31.
  EXPECT_EQ(sc.attr(17, 13), 241);
  EXPECT_EQ(sc.text(17, 9, 2), "G4");
}

TEST_F(PanelGrid, ShowNormalisesOnlyItsOwnPanel) {
  cpno = 2;
  // Both panels receive the same raw entries, so any difference afterwards comes from show
  // treating panel index 2 alone.
  for (int p : {2, 9}) {
    lucard[switch_address(3, p)] = 0xC3;
    lucard[switch_address(4, p)] = 0x7F;
    lucard[switch_address(5, p)] = 0x1F85;
    luslot[switch_address(3, p)] = 30;
    luslot[switch_address(4, p)] = 30;
  }
  show();
  EXPECT_EQ(lucard[switch_address(3, 2)], 0x83);
  EXPECT_EQ(lucard[switch_address(4, 2)], 0x5F);
  // 0x1F85 loses bits 8-15 and keeps group control with index 5.
  EXPECT_EQ(lucard[switch_address(5, 2)], 0x85);
  EXPECT_EQ(luslot[switch_address(3, 2)], 2);
  EXPECT_EQ(luslot[switch_address(4, 2)], 2);
  EXPECT_EQ(lucard[switch_address(3, 9)], 0xC3);
  EXPECT_EQ(lucard[switch_address(4, 9)], 0x7F);
  EXPECT_EQ(lucard[switch_address(5, 9)], 0x1F85);
  EXPECT_EQ(luslot[switch_address(3, 9)], 30);
  EXPECT_EQ(luslot[switch_address(4, 9)], 30);
}

// slots is the member list of one group: 255 ends it, and other values above 31 are passed over.
struct MarkCase {
  const char* what;
  std::uint16_t slots[8];
  std::vector<int> marked;  // switch numbers (0-based) whose source cell is white on cyan
};

class PanelMemberMarks : public PanelGrid, public ::testing::WithParamInterface<MarkCase> {};

// Switch 32 (swno 31) of panel 6 is the group control of group 3.
TEST_P(PanelMemberMarks, GpcursorMarksTheSourceCellsOfTheGroupsMembers) {
  const MarkCase& c = GetParam();
  cpno = 5;
  // Row 2 is the list that belongs to control word 0x82, whose low three bits hold the group
  // index.
  for (int k = 0; k < 8; ++k) pattern[2][k] = c.slots[k];
  // Sources differ from switch to switch and run from 11 to 30 on screen, so a cell repainted with
  // a neighbour's text would show. Switch 32 gets slot 5, its own panel, which is what
  // normalisation gives a group control anyway.
  for (int s = 0; s < 32; ++s)
    luslot[switch_address(s, 5)] = static_cast<std::uint16_t>(s == 31 ? 5 : 10 + (s % 20));
  lucard[switch_address(31, 5)] = 0x82;
  show();
  // show leaves switch 1 current, so the group control has to be selected and drawn before
  // gpcursor is called for its group.
  swno = 31;
  swdisplay();
  gpcursor(CYAN);
  // Masking with 0x70 isolates the background colour; 0x10 is blue, although the call painted in
  // cyan.
  EXPECT_EQ(sc.screen().attr() & 0x70, 0x10) << "returns with a blue background";
  for (int s = 0; s < 32; ++s) {
    const int col = 17 + 4 * (s / 2), row = s % 2 ? 7 : 15;
    const bool marked = std::find(c.marked.begin(), c.marked.end(), s) != c.marked.end();
    // 63 is white on cyan (3 * 16 + 15). Switch 32 is in none of the lists, so the control's own
    // source cell stays 31.
    EXPECT_TRUE(sc.attrs(col, row, 2, marked ? 63 : 31)) << c.what << ": switch " << s + 1;
    const int src = s == 31 ? 6 : 11 + (s % 20);
    EXPECT_EQ(sc.text(col, row, 2), std::to_string(src).append(src < 10 ? " " : "")) << c.what;
  }
  // Marks are removed by painting the same members again in the panel's own background colour.
  gpcursor(BLUE);
  for (int s = 0; s < 32; ++s)
    EXPECT_TRUE(sc.attrs(17 + 4 * (s / 2), s % 2 ? 7 : 15, 2, 31)) << c.what << ": unmarked " << s + 1;
}

// In the third case 9 and 10 follow a 255 and stay unmarked. In the last, 32, 254 and 0xFFFF are
// skipped without ending the list, so 12 is still reached.
INSTANTIATE_TEST_SUITE_P(
    Marks, PanelMemberMarks,
    ::testing::Values(MarkCase{"empty group", {255, 255, 255, 255, 255, 255, 255, 255}, {}},
                      MarkCase{"eight members", {0, 1, 2, 3, 4, 5, 6, 30}, {0, 1, 2, 3, 4, 5, 6, 30}},
                      MarkCase{"stops at the first empty slot", {7, 8, 255, 9, 10, 255, 255, 255}, {7, 8}},
                      MarkCase{"values that name no switch are skipped",
                               {32, 3, 254, 0xFFFF, 12, 255, 255, 255},
                               {3, 12}}));

// Here show itself must mark the members, with no separate gpcursor call. Word 0x84 selects
// pattern row 4, whose entries 1 and 2 are switch 2 at column 17, row 7 and switch 3 at column 21,
// row 15.
TEST_F(PanelGrid, ShowMarksTheMembersWhenSwitchOneIsAGroupControl) {
  lucard[0] = 0x84;
  pattern[4][0] = 1;
  pattern[4][1] = 2;
  show();
  EXPECT_TRUE(sc.attrs(17, 7, 2, 63));
  EXPECT_TRUE(sc.attrs(21, 15, 2, 63));
  // Switch 4 shares its column with member switch 3 but is not in the list, so its source cell
  // keeps the normal colour.
  EXPECT_TRUE(sc.attrs(21, 7, 2, 31));
  // The cursor mark still has a blue background, so the cyan used for the members did not carry
  // over into it.
  EXPECT_EQ(sc.attr(17, 18), 28);
}

}  // namespace
}  // namespace kd714
