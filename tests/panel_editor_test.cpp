// The control panel editor: its screen, the cursor moves and every command, driven key by key through
// the scripted console, read back from the screen and the switch map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "panel/editor.hpp"
#include "shell/map/program_tables.hpp"
#include "support/program_state.hpp"
#include "support/scripted_backend.hpp"

namespace kd714 {
namespace {

using test::ScriptedConsole;

// Screen column and number-cell row of switch s (0-based).
int col_of(int s) { return 17 + 4 * (s / 2); }
// Even indexes, the odd switch numbers, lie in the lower row. Index 4 (switch 5) gives column 17 +
// 4 * 2 = 25 and row 13. The tests reach the other cells from here: the source two rows down, the
// destination four, the cursor mark five.
int row_of(int s) { return s % 2 ? 5 : 13; }

// Left-aligned and padded to the width of a two-character cell, so 5 becomes "5 ". An unpadded
// text would not match what is read back from the screen.
std::string two(int n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? s + " " : s;
}

// The editor works on global state (cpno, swno, lucard, luslot, pattern, name), so the fixture
// resets it before each test. Within one test the map and the console carry over from one run() to
// the next, while the editor starts again at switch 1.
class PanelEditor : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_program_state(); }
  // Runs the editor on the script and then Q; true when the editor returned.
  bool run(const std::string& script, bool quit = true) {
    // In a script the characters [ ] ^ _ stand for the left, right, up and down arrows, and ~ | #
    // for other extended keys. The keys are queued before the editor starts.
    sc.keys().play(script);
    // Without the closing Q the script ends while the editor still waits for a key, and run()
    // returns false. Tests that look at the screen in mid-session therefore use ASSERT_FALSE.
    if (quit) sc.keys().key('Q');
    return sc.run([] { edit(); });
  }
  int beeps() { return sc.backend().beeps(); }
  ScriptedConsole sc;
};

// One attribute holds for the whole text, so a label whose command letter has its own colour takes
// two entries, such as "C" in 14 and "ONTROL PANEL No " in 15.
struct Text {
  int col, row;
  std::string text;
  int attr;
};

TEST_F(PanelEditor, DrawsItsScreen) {
  // Must come after the reset in SetUp and before the run, because the FILE line is drawn from
  // this global.
  std::snprintf(name, sizeof name, "%s", "studio.map");
  ASSERT_FALSE(run("", false));
  // The high half of an attribute is the background and the low half the foreground: 31 is 0x1F,
  // white on blue, 30 is yellow on blue, and 14 and 12 are yellow and light red on black.
  const std::vector<Text> texts = {
      {31, 1, "FILE = studio.map", 15},
      {31, 2, "C", 14},
      {32, 2, "ONTROL PANEL No ", 15},
      {48, 2, " 1", 12},
      {3, 5, "Up Switch", 31},
      {3, 13, "Down Switch", 31},
      {3, 7, "S", 30},
      {4, 7, "ource", 31},
      {3, 15, "S", 30},
      {3, 17, "D", 30},
      {4, 17, "estination", 31},
      {14, 20, "G", 14},
      {15, 20, "roup Control = ", 15},
      {30, 20, "NO ", 12},
      {40, 20, "I", 14},
      {41, 20, "nvert Switch Function = ", 15},
      {66, 20, "NO ", 12},
      {14, 22, "A", 14},
      {15, 22, "nswer Switch = ", 15},
      {30, 22, "NO ", 12},
      {40, 22, "Q", 14},
      {41, 22, "uit This Screen", 15},
      {21, 23, "Options are \xAE C,G,I,A,Q,S,D,<,>,\x18,\x19 \xAF", 14},
      {29, 25, "Select an option :-", 14},
  };
  for (const Text& t : texts) {
    const int len = static_cast<int>(t.text.size());
    EXPECT_EQ(sc.text(t.col, t.row, len), t.text) << t.text;
    EXPECT_TRUE(sc.attrs(t.col, t.row, len, t.attr)) << t.text;
  }
  // The invert label starts at column 41 and is 24 characters long, so it ends at column 64. The
  // value starts at 66, which leaves this one cell blank.
  EXPECT_EQ(sc.glyph(65, 20), ' ');
  EXPECT_EQ(sc.text(1, 3, 80), std::string(80, ' '));
  EXPECT_EQ(sc.text(1, 11, 80), std::string(80, ' '));
  // In code page 437, 201 and 188 are the top left and bottom right corners of a double-line box,
  // 205 is its horizontal line and 223 the upper half block used as the cursor mark.
  EXPECT_EQ(sc.glyph(1, 4), 201);
  EXPECT_EQ(sc.glyph(79, 18), 188);
  EXPECT_EQ(sc.glyph(17, 18), 223);
  EXPECT_EQ(sc.attr(17, 18), 28);
  // The prompt's 19 characters start at column 29 and fill it up to 47, so the cursor waits at 48.
  EXPECT_EQ(sc.screen().cursor_col(), 48);
  EXPECT_EQ(sc.screen().cursor_row(), 25);
}

TEST_F(PanelEditor, NoFileLineWithoutAName) {
  // Panel numbers are stored from 0 and shown from 1, so 19 appears as 20, both in the header and
  // as the default source of switch 1.
  cpno = 19;
  ASSERT_FALSE(run("", false));
  EXPECT_EQ(sc.row(1), std::string(80, ' '));
  EXPECT_EQ(sc.text(48, 2, 2), "20");
  EXPECT_EQ(sc.text(17, 15, 2), "20");
}

// The expected swno counts from 0 while the descriptions count switches from 1: "goes to 31" is
// swno 30.
struct MoveCase {
  const char* what;
  std::string keys;
  int swno;
};

// PanelEditor already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class PanelMoves : public PanelEditor, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(PanelMoves, ArrowsMoveTheCursorAndWrapAtTheEdges) {
  const MoveCase& c = GetParam();
  ASSERT_FALSE(run(c.keys, false)) << c.what;
  EXPECT_EQ(swno, c.swno) << c.what;
  // An address is switch * 32 + panel. The panel is 0 here, which leaves just the switch part.
  EXPECT_EQ(csa, c.swno * 32);
  // The cursor mark stands under the current switch alone; every other stretch is the border again.
  for (int s = 0; s < 32; ++s) {
    const bool here = s == c.swno;
    EXPECT_EQ(sc.glyph(col_of(s), row_of(s) + 5), here ? 223 : 205) << c.what << ": switch " << s + 1;
    EXPECT_EQ(sc.attr(col_of(s), row_of(s) + 5), here ? 28 : 31) << c.what << ": switch " << s + 1;
  }
  // The default map holds no group control, so the group status must still read NO wherever the
  // cursor ends.
  EXPECT_EQ(sc.text(30, 20, 3), "NO ");
}

// Left and right step by 2 and stay in their row, up and down change the row within a pair. "]]^_"
// runs 0, 2, 4, 5, 4, and "^[^" runs 0, 1, 31, 31. In the last script the X ends the hex escape
// \x1b; a hex digit in its place would be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelMoves,
    ::testing::Values(
        MoveCase{"left on switch 1 goes to 31", "[", 30}, MoveCase{"left on switch 2 goes to 32", "^[", 31},
        MoveCase{"right on switch 31 goes to 1", "[]", 0}, MoveCase{"right on switch 32 goes to 2", "^[]", 1},
        MoveCase{"right", "]]]", 6}, MoveCase{"up on switch 1 goes to 2", "^", 1},
        MoveCase{"up on switch 2 stays", "^^", 1}, MoveCase{"down on switch 1 stays", "_", 0},
        MoveCase{"down on switch 6 goes to 5", "]]^_", 4}, MoveCase{"up on switch 32 stays", "^[^", 31},
        MoveCase{"< and > are no moves", "]<>", 2}, MoveCase{"other extended keys move nothing", "]~|#", 2},
        MoveCase{"Enter, Esc and unknown letters are ignored", "]\r\x1bXz9", 2}));

// In a word the low five bits hold the destination less one, 0x20 is the invert flag, 0x40 the
// answer flag and 0x80 the group control flag, where the low bits give the group less one. So 0x2B
// is an inverted switch to destination 12 and 0x81 the control of group 2. A slot is the source
// panel less one.
struct CommandCase {
  const char* what;
  std::uint16_t word, slot;           // switch 5 (swno 4) of panel 3, before the editor starts
  std::vector<std::uint16_t> group3;  // slots of group 3 (index 2), the rest empty
  std::string keys;                   // after the move to switch 5
  std::uint16_t word_after, slot_after;
  int beeps;
  const char* dest;
  int number_attr;
  const char* status;  // group control, invert, answer
};

class PanelCommands : public PanelEditor, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PanelCommands, ChangeTheMapAndTheScreen) {
  const CommandCase& c = GetParam();
  cpno = 2;
  // Two moves right from switch 1 reach index 4, so the address is 4 * 32 + 2 = 130.
  const int a = switch_address(4, 2);
  lucard[a] = c.word;
  luslot[a] = c.slot;
  // A list shorter than the group leaves the remaining slots empty from the reset. The members are
  // switch indexes, so 4 is the switch under test.
  std::copy(c.group3.begin(), c.group3.end(), pattern[2]);
  ASSERT_TRUE(run("]]" + c.keys)) << c.what;
  // D replaces the low five bits and keeps the flags: 0x24 with 12 gives 0x20 + 11 = 0x2B. Bits
  // 8-15 are lost on the way, so 0x0124 with 3 gives 0x22.
  EXPECT_EQ(lucard[a], c.word_after) << c.what;
  // S stores the number less one, 12 as 11. Group controls and answer switches end with their own
  // panel, index 2, whatever S was given. The old source does not return when the flag goes: A
  // pressed twice leaves 2, not 9.
  EXPECT_EQ(luslot[a], c.slot_after) << c.what;
  // A refused number sounds one tone. The key that ended the prompt is then read as a command: in
  // "S\r\rx" both Enters are skipped, x is refused, and as a command x is ignored.
  EXPECT_EQ(beeps(), c.beeps) << c.what;
  EXPECT_EQ(sc.text(25, 13, 2), "5 ") << c.what;
  // 241 marks an inverted plain switch. The number returns to 31 when the invert flag is cleared,
  // as A does with 0x27.
  EXPECT_EQ(sc.attr(25, 13), c.number_attr) << c.what;
  EXPECT_EQ(sc.text(25, 15, 2), two(c.slot_after + 1)) << c.what;
  // An answer switch shows "A " here but keeps its destination in the low bits. D5 turns 0x43 into
  // 0x44 unseen, and A on 0x5F brings 32 back.
  EXPECT_EQ(sc.text(25, 17, 2), c.dest) << c.what;
  // Each status value is padded to three characters, so "YESNO NO " reads as group control YES,
  // invert NO, answer NO.
  EXPECT_EQ(sc.text(30, 20, 3) + sc.text(66, 20, 3) + sc.text(30, 22, 3), c.status) << c.what;
  // Nothing else of the map changed.
  for (int i = 0; i < kAddresses; ++i) {
    if (i == a) continue;
    ASSERT_EQ(lucard[i], i / 32) << c.what << " at " << i;
    ASSERT_EQ(luslot[i], i % 32) << c.what << " at " << i;
  }
}

// Must stay defined before kCommands, which copies it. Objects at namespace scope are initialised
// in the order of their definitions.
const std::vector<std::uint16_t> kNone;

const CommandCase kCommands[] = {
    // S
    {.what = "S 12",
     .word = 4,
     .slot = 9,
     .group3 = kNone,
     .keys = "S12",
     .word_after = 4,
     .slot_after = 11,
     .beeps = 0,
     .dest = "5 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "s 7 and Enter, lower case",
     .word = 4,
     .slot = 9,
     .group3 = kNone,
     .keys = "s7\r",
     .word_after = 4,
     .slot_after = 6,
     .beeps = 0,
     .dest = "5 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "S without a number",
     .word = 4,
     .slot = 9,
     .group3 = kNone,
     .keys = "S\r\rx",
     .word_after = 4,
     .slot_after = 9,
     .beeps = 1,
     .dest = "5 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "S 33 is refused",
     .word = 4,
     .slot = 9,
     .group3 = kNone,
     .keys = "S33",
     .word_after = 4,
     .slot_after = 9,
     .beeps = 1,
     .dest = "5 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "S on a group control keeps the own panel",
     .word = 0x81,
     .slot = 9,
     .group3 = kNone,
     .keys = "S7\r",
     .word_after = 0x81,
     .slot_after = 2,
     .beeps = 0,
     .dest = "G2",
     .number_attr = 31,
     .status = "YESNO NO "},
    {.what = "S on an answer switch keeps the own panel",
     .word = 0x43,
     .slot = 9,
     .group3 = kNone,
     .keys = "S20",
     .word_after = 0x43,
     .slot_after = 2,
     .beeps = 0,
     .dest = "A ",
     .number_attr = 31,
     .status = "NO NO YES"},
    // D
    {.what = "D 12 keeps the invert flag",
     .word = 0x24,
     .slot = 9,
     .group3 = kNone,
     .keys = "D12",
     .word_after = 0x2B,
     .slot_after = 9,
     .beeps = 0,
     .dest = "12",
     .number_attr = 241,
     .status = "NO YESNO "},
    {.what = "d 32",
     .word = 4,
     .slot = 9,
     .group3 = kNone,
     .keys = "d32",
     .word_after = 31,
     .slot_after = 9,
     .beeps = 0,
     .dest = "32",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "D 12 on the control of group 2 makes group 4",
     .word = 0x81,
     .slot = 9,
     .group3 = kNone,
     .keys = "D12",
     .word_after = 0x83,
     .slot_after = 2,
     .beeps = 0,
     .dest = "G4",
     .number_attr = 31,
     .status = "YESNO NO "},
    {.what = "D on a control skips the member test",
     .word = 0x80,
     .slot = 9,
     .group3 = {4, 255},
     .keys = "D3",
     .word_after = 0x82,
     .slot_after = 2,
     .beeps = 0,
     .dest = "G3",
     .number_attr = 31,
     .status = "YESNO NO "},
    {.what = "D on an answer switch keeps it hidden",
     .word = 0x43,
     .slot = 9,
     .group3 = kNone,
     .keys = "D5",
     .word_after = 0x44,
     .slot_after = 2,
     .beeps = 0,
     .dest = "A ",
     .number_attr = 31,
     .status = "NO NO YES"},
    {.what = "D drops bits 8-15",
     .word = 0x0124,
     .slot = 9,
     .group3 = kNone,
     .keys = "D3",
     .word_after = 0x22,
     .slot_after = 9,
     .beeps = 0,
     .dest = "3 ",
     .number_attr = 241,
     .status = "NO YESNO "},
    {.what = "D 0 is refused",
     .word = 6,
     .slot = 9,
     .group3 = kNone,
     .keys = "D0\r",
     .word_after = 6,
     .slot_after = 9,
     .beeps = 1,
     .dest = "7 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    // G
    {.what = "G 9 makes group 1",
     .word = 4,
     .slot = 9,
     .group3 = kNone,
     .keys = "G9",
     .word_after = 0x80,
     .slot_after = 2,
     .beeps = 0,
     .dest = "G1",
     .number_attr = 31,
     .status = "YESNO NO "},
    {.what = "g 3 on an inverted answer word",
     .word = 0x67,
     .slot = 9,
     .group3 = kNone,
     .keys = "g3\r",
     .word_after = 0x82,
     .slot_after = 2,
     .beeps = 0,
     .dest = "G3",
     .number_attr = 31,
     .status = "YESNO NO "},
    {.what = "G without a number",
     .word = 0x27,
     .slot = 9,
     .group3 = kNone,
     .keys = "G\x08",
     .word_after = 0x27,
     .slot_after = 9,
     .beeps = 1,
     .dest = "8 ",
     .number_attr = 241,
     .status = "NO YESNO "},
    {.what = "G on a member refuses and resets",
     .word = 0x2A,
     .slot = 9,
     .group3 = {1, 4, 255},
     .keys = "G3\r",
     .word_after = 4,
     .slot_after = 9,
     .beeps = 1,
     .dest = "5 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "G refuses a member in slot 7",
     .word = 0x2A,
     .slot = 9,
     .group3 = {0, 1, 2, 3, 5, 6, 7, 4},
     .keys = "G11",
     .word_after = 4,
     .slot_after = 9,
     .beeps = 1,
     .dest = "5 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "G on a control makes the default word",
     .word = 0x85,
     .slot = 9,
     .group3 = kNone,
     .keys = "G",
     .word_after = 4,
     .slot_after = 2,
     .beeps = 0,
     .dest = "5 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    // I
    {.what = "I inverts a plain switch",
     .word = 4,
     .slot = 9,
     .group3 = kNone,
     .keys = "I",
     .word_after = 0x24,
     .slot_after = 9,
     .beeps = 0,
     .dest = "5 ",
     .number_attr = 241,
     .status = "NO YESNO "},
    {.what = "i twice restores it",
     .word = 4,
     .slot = 9,
     .group3 = kNone,
     .keys = "ii",
     .word_after = 4,
     .slot_after = 9,
     .beeps = 0,
     .dest = "5 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "I on an answer switch sounds the tone only",
     .word = 0x43,
     .slot = 9,
     .group3 = kNone,
     .keys = "I",
     .word_after = 0x43,
     .slot_after = 2,
     .beeps = 1,
     .dest = "A ",
     .number_attr = 31,
     .status = "NO NO YES"},
    {.what = "I on a group control sounds the tone only",
     .word = 0x82,
     .slot = 9,
     .group3 = kNone,
     .keys = "I",
     .word_after = 0x82,
     .slot_after = 2,
     .beeps = 1,
     .dest = "G3",
     .number_attr = 31,
     .status = "YESNO NO "},
    // A
    {.what = "A on an inverted plain switch",
     .word = 0x27,
     .slot = 9,
     .group3 = kNone,
     .keys = "A",
     .word_after = 0x47,
     .slot_after = 2,
     .beeps = 0,
     .dest = "A ",
     .number_attr = 31,
     .status = "NO NO YES"},
    {.what = "A twice moves the source to the own panel",
     .word = 7,
     .slot = 9,
     .group3 = kNone,
     .keys = "Aa",
     .word_after = 7,
     .slot_after = 2,
     .beeps = 0,
     .dest = "8 ",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "A on an answer switch brings the destination back",
     .word = 0x5F,
     .slot = 9,
     .group3 = kNone,
     .keys = "A",
     .word_after = 0x1F,
     .slot_after = 2,
     .beeps = 0,
     .dest = "32",
     .number_attr = 31,
     .status = "NO NO NO "},
    {.what = "A on a group control sounds the tone only",
     .word = 0x86,
     .slot = 9,
     .group3 = kNone,
     .keys = "A",
     .word_after = 0x86,
     .slot_after = 2,
     .beeps = 1,
     .dest = "G7",
     .number_attr = 31,
     .status = "YESNO NO "}};

INSTANTIATE_TEST_SUITE_P(Cases, PanelCommands, ::testing::ValuesIn(kCommands));

TEST_F(PanelEditor, EveryCommandEndsWithThePromptLineRestored) {
  ASSERT_FALSE(run("S7\r", false));
  // The number is typed in columns 49 and 50, just after the prompt, so a 7 left behind would show
  // up in the 33 blanks.
  EXPECT_EQ(sc.row(25), std::string(28, ' ') + "Select an option :-" + std::string(33, ' '));
  // The 52 cells from column 29 reach the right edge, so the blanks after the prompt must have
  // attribute 14 as well.
  EXPECT_TRUE(sc.attrs(29, 25, 52, 14));
}

// The header's panel number, right-aligned in two characters.
std::string header(int n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? " " + s : s;
}

struct PanelCase {
  const char* what;
  std::string keys;
  int cpno;
  int swno;
  int beeps;
};

class PanelChoice : public PanelEditor, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelChoice, ShowsThePanelWithSwitchOneCurrent) {
  const PanelCase& c = GetParam();
  // Starting on panel 7 tells a refused choice, which keeps 6, from a fall back to panel 1, which
  // would give 0.
  cpno = 6;
  ASSERT_FALSE(run(c.keys, false)) << c.what;
  EXPECT_EQ(cpno, c.cpno) << c.what;
  // A refused C also returns to switch 1. "]]]^" stands on index 7, yet C33 ends on 0, and in
  // "]]C[" the left arrow goes from 0 to 30, not from 4 to 2.
  EXPECT_EQ(swno, c.swno) << c.what;
  EXPECT_EQ(beeps(), c.beeps) << c.what;
  EXPECT_EQ(sc.text(48, 2, 2), header(c.cpno + 1)) << c.what;
  EXPECT_EQ(sc.attr(48, 2), 12) << c.what;
  for (int s = 0; s < 32; ++s) {
    // In the default map the source of a switch is its own panel, so all 32 source cells show the
    // new number once the panel has been redrawn.
    EXPECT_EQ(sc.text(col_of(s), row_of(s) + 2, 2), two(c.cpno + 1)) << c.what;
    EXPECT_EQ(sc.glyph(col_of(s), row_of(s) + 5), s == c.swno ? 223 : 205) << c.what << ": switch " << s + 1;
    EXPECT_EQ(sc.attr(col_of(s), row_of(s) + 5), s == c.swno ? 28 : 31) << c.what << ": switch " << s + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelChoice,
    ::testing::Values(PanelCase{"C 32", "]]]^C32", 31, 0, 0}, PanelCase{"c 5 and Enter", "]]]c5\r", 4, 0, 0},
                      PanelCase{"Enter before the number is skipped", "]C\r\r1\r", 0, 0, 0},
                      PanelCase{"C 33 keeps the panel", "]]]^C33", 6, 0, 1},
                      PanelCase{"C with a letter keeps the panel", "]]]^Cx", 6, 0, 1},
                      PanelCase{"C with Backspace keeps the panel", "]]]^C\x08", 6, 0, 1},
                      PanelCase{"C with an arrow refuses, then moves", "]]C[", 6, 30, 1}));

TEST_F(PanelEditor, QAtThePanelPromptSoundsTheToneAndLeaves) {
  // Played directly, not through run(), which would add a Q of its own. The q is refused as a
  // number, stays unread and then works as the command that leaves the editor.
  sc.keys().play("Cq");
  EXPECT_TRUE(sc.run([] { edit(); }));
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(cpno, 0);
}

TEST_F(PanelEditor, AnArrowAtANumberPromptIsRefusedThenMoves) {
  ASSERT_TRUE(run("S]"));
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(swno, 2);
  // The arrow must neither be taken as a number nor change the source of switch 1 on panel 1,
  // which keeps its default 0.
  EXPECT_EQ(luslot[0], 0);
}

// Group 2 (index 1) has the members 1, 4 and 7 (0-based 0, 3, 6), with sources of their own on panel 3.
class PanelMarks : public PanelEditor {
 protected:
  // The base SetUp comes first because it resets the map and would wipe the group and the source
  // entered below.
  void SetUp() override {
    PanelEditor::SetUp();
    cpno = 2;
    pattern[1][0] = 0;
    pattern[1][1] = 3;
    pattern[1][2] = 6;
    // Address 3 * 32 + 2 = 98, switch 4 on panel 3. A source of 21 instead of the default 3 shows
    // whether marking leaves the cell's text alone.
    luslot[switch_address(3, 2)] = 20;
  }
  // A mark changes the background of both characters of the source cell, 0x1F to 0x3F, and keeps
  // the foreground.
  bool marked(int s) const { return sc.attrs(col_of(s), row_of(s) + 2, 2, 63); }
  bool plain(int s) const { return sc.attrs(col_of(s), row_of(s) + 2, 2, 31); }
  void expect_marks(bool on, const char* what) const {
    for (int s = 0; s < 32; ++s) {
      const bool member = s == 0 || s == 3 || s == 6;
      EXPECT_TRUE(on && member ? marked(s) : plain(s)) << what << ": switch " << s + 1;
    }
    // Column 17 + 4 * 1 = 21 and row 5 + 2 = 7 are the source cell of switch 4, which must read 21
    // with or without the mark.
    EXPECT_EQ(sc.text(21, 7, 2), "21") << what;
  }
};

TEST_F(PanelMarks, AppearOnAGroupControlAndGoWhenTheCursorLeaves) {
  // 0x80 + 1 makes switch 5 the control of group 2. It is not a member itself, so its own source
  // cell stays plain.
  lucard[switch_address(4, 2)] = 0x81;
  ASSERT_FALSE(run("]]", false));
  expect_marks(true, "on the control");
  // Three moves end on switch 7, which is a member of the group but no control, so the marks must
  // go.
  ASSERT_FALSE(run("]]]", false));
  expect_marks(false, "moved on");
  ASSERT_FALSE(run("]]][", false));
  expect_marks(true, "back");
  ASSERT_FALSE(run("]]][~", false));
  expect_marks(true, "another extended key redraws them in place");
  EXPECT_EQ(sc.glyph(25, 18), 223);
  EXPECT_EQ(sc.attr(25, 18), 28);
}

TEST_F(PanelMarks, GroupCommandMarksAndUnmarks) {
  ASSERT_FALSE(run("]]G2\r", false));
  EXPECT_EQ(lucard[switch_address(4, 2)], 0x81);
  expect_marks(true, "made the control of group 2");
  // The second run starts at switch 1 again with the map of the first, so G now meets a control
  // and makes it a plain switch.
  ASSERT_FALSE(run("]]G", false));
  EXPECT_EQ(lucard[switch_address(4, 2)], 4);
  expect_marks(false, "back to a plain switch");
}

TEST_F(PanelMarks, SwitchOneAsAControlIsMarkedOnEntryAndAfterC) {
  // The same switch is a control on panels 6 and 3, so marks are due after each drawing without a
  // cursor move.
  lucard[switch_address(0, 5)] = 0x81;
  lucard[switch_address(0, 2)] = 0x81;
  ASSERT_FALSE(run("", false));
  EXPECT_TRUE(sc.attrs(17, 15, 2, 63)) << "switch 1 is a member and the control";
  expect_marks(true, "on entry");
  ASSERT_FALSE(run("C6\r", false));
  EXPECT_TRUE(marked(3));
  // The source 21 was entered for panel 3 alone, so on panel 6 the marked cell shows that panel's
  // own number.
  EXPECT_EQ(sc.text(21, 7, 2), "6 ") << "switch 4 on panel 6 has its default source";
}

TEST_F(PanelEditor, LoadedWordsAreNormalisedOnlyWhenTheirPanelIsDrawn) {
  struct Entry {
    int s;
    std::uint16_t word, slot;
    std::uint16_t drawn_word, drawn_slot;
  } entries[] = {
      {2, 0xC3, 17, 0x83, 5},      // group control of group 4 with the answer bit
      {3, 0x7F, 17, 0x5F, 5},      // inverted answer switch, destination 32
      {4, 0x1F85, 17, 0x85, 5},    // group control with bits 8-15
      {5, 0x0241, 17, 0x41, 5},    // answer switch with bits 8-15
      {6, 0x0107, 17, 0x0107, 17}  // a plain word keeps bits 8-15 even when drawn
  };
  // Panels 1 and 6 get the same words, so the undrawn panel shows what was loaded and the drawn
  // one what became of it.
  for (const Entry& e : entries)
    for (int p : {0, 5}) {
      lucard[switch_address(e.s, p)] = e.word;
      luslot[switch_address(e.s, p)] = e.slot;
    }
  ASSERT_FALSE(run("", false));
  for (const Entry& e : entries) {
    EXPECT_EQ(lucard[switch_address(e.s, 5)], e.word) << "panel 6 not drawn yet, switch " << e.s + 1;
    EXPECT_EQ(luslot[switch_address(e.s, 5)], e.slot) << "panel 6 not drawn yet, switch " << e.s + 1;
    EXPECT_EQ(lucard[switch_address(e.s, 0)], e.drawn_word) << "panel 1 drawn, switch " << e.s + 1;
    // In the table a drawn slot of 5 means the own panel of panel 6, which is 0 on panel 1. The
    // plain word's 17 must stay as it is on both.
    EXPECT_EQ(luslot[switch_address(e.s, 0)], e.drawn_slot == 5 ? 0 : e.slot)
        << "panel 1 drawn, switch " << e.s + 1;
  }
  ASSERT_FALSE(run("C6\r", false));
  for (const Entry& e : entries) {
    EXPECT_EQ(lucard[switch_address(e.s, 5)], e.drawn_word) << "switch " << e.s + 1;
    EXPECT_EQ(luslot[switch_address(e.s, 5)], e.drawn_slot) << "switch " << e.s + 1;
  }
  // All of these are cells of panel 6. The plain word 0x0107 shows destination 8 from its low five
  // bits (7 + 1) and source 18 from slot 17.
  const Text cells[] = {
      {21, 17, "G4", 31}, {21, 15, "6 ", 31}, {21, 9, "A ", 31},  {21, 5, "4 ", 31},  {25, 17, "G6", 31},
      {25, 9, "A ", 31},  {29, 13, "7 ", 31}, {29, 15, "18", 31}, {29, 17, "8 ", 31},
  };
  for (const Text& t : cells) {
    EXPECT_EQ(sc.text(t.col, t.row, 2), t.text) << t.col << "," << t.row;
    EXPECT_TRUE(sc.attrs(t.col, t.row, 2, t.attr)) << t.col << "," << t.row;
  }
}

}  // namespace
}  // namespace kd714
