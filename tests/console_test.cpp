// The in-memory console: output, windows, key reading and the readers built on it.
#include "console/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/scripted_backend.hpp"

namespace kd714 {
namespace {

using test::ScriptedConsole;

// One run of putch. The start x, y counts from the window's corner, while the expected cursor and
// the probed cell are screen coordinates, so a case whose window does not begin at (1,1) also
// checks the conversion between the two.
struct OutputCase {
  const char* what;
  int left, top, right, bottom;  // window
  int x, y;                      // start, window-relative
  std::string out;
  int expect_col, expect_row;  // cursor afterwards, screen coordinates
  int probe_col, probe_row;    // a cell to check
  char probe_glyph;
};

class ConsoleOutput : public ::testing::TestWithParam<OutputCase> {};

// The window has to be set before gotoxy, which counts from its corner. The casts to unsigned char
// keep a character above 127 from turning negative where char is signed, both on its way into
// putch and in the comparison with the glyph read back.
TEST_P(ConsoleOutput, WritesAndMovesTheCursor) {
  const OutputCase& c = GetParam();
  ScriptedConsole sc;
  window(c.left, c.top, c.right, c.bottom);
  gotoxy(c.x, c.y);
  for (const char ch : c.out) putch(static_cast<unsigned char>(ch));
  EXPECT_EQ(sc.screen().cursor_col(), c.expect_col) << c.what;
  EXPECT_EQ(sc.screen().cursor_row(), c.expect_row) << c.what;
  EXPECT_EQ(sc.glyph(c.probe_col, c.probe_row), static_cast<unsigned char>(c.probe_glyph)) << c.what;
}

// Wrapping, traced: the window spans columns 10 to 12 from row 5, and x = 2 starts at screen
// column 11. 'a' and 'b' fill columns 11 and 12, 'c' wraps to (10,6), 'd' follows at 11 and the
// cursor rests at (12,6). A full last cell scrolls at once, without waiting for another character,
// so the two-cell window is blank again after "12". In the last case the line feed moves 'q' from
// row 12 to 11 but keeps column 2, where 'r' lands, leaving the cursor at column 3.
const OutputCase kOutputs[] = {{.what = "plain text advances",
                                .left = 1,
                                .top = 1,
                                .right = 80,
                                .bottom = 25,
                                .x = 5,
                                .y = 3,
                                .out = "abc",
                                .expect_col = 8,
                                .expect_row = 3,
                                .probe_col = 7,
                                .probe_row = 3,
                                .probe_glyph = 'c'},
                               {.what = "wraps at the window's right edge",
                                .left = 10,
                                .top = 5,
                                .right = 12,
                                .bottom = 8,
                                .x = 2,
                                .y = 1,
                                .out = "abcd",
                                .expect_col = 12,
                                .expect_row = 6,
                                .probe_col = 10,
                                .probe_row = 6,
                                .probe_glyph = 'c'},
                               {.what = "writing the last cell of the screen scrolls at once",
                                .left = 1,
                                .top = 1,
                                .right = 80,
                                .bottom = 25,
                                .x = 80,
                                .y = 25,
                                .out = "x",
                                .expect_col = 1,
                                .expect_row = 25,
                                .probe_col = 80,
                                .probe_row = 24,
                                .probe_glyph = 'x'},
                               {.what = "line feed keeps the column",
                                .left = 1,
                                .top = 1,
                                .right = 80,
                                .bottom = 25,
                                .x = 5,
                                .y = 2,
                                .out = "\n",
                                .expect_col = 5,
                                .expect_row = 3,
                                .probe_col = 5,
                                .probe_row = 3,
                                .probe_glyph = ' '},
                               {.what = "carriage return goes to the window's left edge",
                                .left = 10,
                                .top = 1,
                                .right = 30,
                                .bottom = 5,
                                .x = 6,
                                .y = 1,
                                .out = "ab\r",
                                .expect_col = 10,
                                .expect_row = 1,
                                .probe_col = 15,
                                .probe_row = 1,
                                .probe_glyph = 'a'},
                               {.what = "backspace stops at the left edge",
                                .left = 10,
                                .top = 1,
                                .right = 30,
                                .bottom = 5,
                                .x = 1,
                                .y = 1,
                                .out = "\b\bz",
                                .expect_col = 11,
                                .expect_row = 1,
                                .probe_col = 10,
                                .probe_row = 1,
                                .probe_glyph = 'z'},
                               {.what = "bell draws nothing",
                                .left = 1,
                                .top = 1,
                                .right = 80,
                                .bottom = 25,
                                .x = 1,
                                .y = 1,
                                .out = "\a",
                                .expect_col = 1,
                                .expect_row = 1,
                                .probe_col = 1,
                                .probe_row = 1,
                                .probe_glyph = ' '},
                               {.what = "24 and 25 are glyphs",
                                .left = 1,
                                .top = 1,
                                .right = 80,
                                .bottom = 25,
                                .x = 1,
                                .y = 1,
                                .out = "\x18\x19",
                                .expect_col = 3,
                                .expect_row = 1,
                                .probe_col = 2,
                                .probe_row = 1,
                                .probe_glyph = '\x19'},
                               {.what = "two-cell window scrolls after two characters",
                                .left = 49,
                                .top = 25,
                                .right = 50,
                                .bottom = 25,
                                .x = 1,
                                .y = 1,
                                .out = "12",
                                .expect_col = 49,
                                .expect_row = 25,
                                .probe_col = 49,
                                .probe_row = 25,
                                .probe_glyph = ' '},
                               {.what = "line feed at the bottom scrolls the window up",
                                .left = 1,
                                .top = 10,
                                .right = 80,
                                .bottom = 12,
                                .x = 1,
                                .y = 3,
                                .out = "q\nr",
                                .expect_col = 3,
                                .expect_row = 12,
                                .probe_col = 1,
                                .probe_row = 11,
                                .probe_glyph = 'q'}};

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleOutput, ::testing::ValuesIn(kOutputs));

// A refused window must leave the one in force untouched, not clamp the bad edge. The four tries
// are a left edge of 0, a right edge of 81, left beyond right, and top beyond bottom; after each,
// the edges of the first window are still there.
TEST(ConsoleWindow, IgnoresWindowsOffTheScreenOrInverted) {
  ScriptedConsole sc;
  window(10, 5, 20, 8);
  for (auto w : {std::array{0, 1, 80, 25}, std::array{1, 1, 81, 25}, std::array{20, 1, 10, 25},
                 std::array{1, 9, 80, 8}}) {
    window(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(sc.screen().win_left(), 10);
    EXPECT_EQ(sc.screen().win_bottom(), 8);
  }
}

// The window is 11 columns by 4 rows, so column 12, row 5 and column 0 each lie just outside it.
// The cursor stays where the one valid move put it: window column 3, which is screen column 10 + 3
// - 1 = 12.
TEST(ConsoleWindow, GotoxyOutsideTheWindowIsIgnored) {
  ScriptedConsole sc;
  window(10, 5, 20, 8);
  gotoxy(3, 2);
  gotoxy(12, 1);
  gotoxy(1, 5);
  gotoxy(0, 1);
  EXPECT_EQ(wherex(), 3);
  EXPECT_EQ(wherey(), 2);
  EXPECT_EQ(sc.screen().cursor_col(), 12);
}

TEST(ConsoleWindow, ClrscrAndClreolStayInsideTheWindow) {
  ScriptedConsole sc;
  textattr(0x0F);
  // The 2000th character fills the last cell and scrolls the screen once, which leaves row 25
  // blank. The rows probed below, 3, 5 and 9, are still full of '#'.
  for (int i = 0; i < 25 * 80; ++i) putch('#');
  window(10, 5, 20, 8);
  textattr(0x1F);
  clrscr();
  // Thirteen cells from column 9 take in one neighbour on each side of the window's 11 columns.
  // Both must keep their '#', and the cell at (9,5) its old attribute.
  EXPECT_EQ(sc.text(9, 5, 13), "#" + std::string(11, ' ') + "#");
  EXPECT_EQ(sc.attr(10, 5), 0x1F);
  EXPECT_EQ(sc.attr(9, 5), 0x0F);
  EXPECT_EQ(sc.glyph(10, 9), '#');
  window(1, 1, 80, 25);
  gotoxy(70, 3);
  textattr(0x0E);
  clreol();
  // clreol clears from the cursor's own cell to the right edge, columns 70 to 80, in the attribute
  // now in force. Column 69 keeps its '#' and the cursor does not move.
  EXPECT_EQ(sc.text(69, 3, 12), "#           ");
  EXPECT_EQ(sc.attr(80, 3), 0x0E);
  EXPECT_EQ(wherex(), 70);
}

// textcolor replaces the low four bits and the blink bit 0x80; textbackground replaces only the
// three bits between them. So 0x8C over 0x3E gives 0xBC, with cyan kept behind it, and a black
// background afterwards gives 0x8C, still blinking.
TEST(ConsoleAttributes, ColourAndBackgroundKeepTheOtherBits) {
  ScriptedConsole sc;
  textattr(0x1F);
  textcolor(YELLOW);
  EXPECT_EQ(sc.screen().attr(), 0x1E);
  textbackground(CYAN);
  EXPECT_EQ(sc.screen().attr(), 0x3E);
  textcolor(0x8C);  // blink with light red
  EXPECT_EQ(sc.screen().attr(), 0xBC);
  textbackground(BLACK);
  EXPECT_EQ(sc.screen().attr(), 0x8C);
}

TEST(ConsoleFormat, PrintsTheFormsInUse) {
  ScriptedConsole sc;
  gotoxy(1, 1);
  cprintf("%2d", 5);
  cprintf("%-2d", 7);
  cprintf("G%d", 8);
  cprintf("%2d", 32);
  // The four outputs join as " 5", "7 ", "G8" and "32". A width of 2 pads on the left, or on the
  // right with the minus flag, and adds nothing to a number that already has two digits.
  EXPECT_EQ(sc.text(1, 1, 8), " 57 G832");
}

// The down key takes two getch calls, 0 and then 80. As 80 is also the code of 'P', a caller can
// tell the two apart only through last_was_scan_code, or by remembering the 0 it has just read.
TEST(ConsoleKeys, ExtendedKeysComeAsZeroThenTheScanCode) {
  ScriptedConsole sc;
  sc.keys().key('a').down().key(13);
  EXPECT_EQ(getch(), 'a');
  EXPECT_FALSE(sc.console().last_was_scan_code());
  EXPECT_EQ(getch(), 0);
  EXPECT_TRUE(kbhit()) << "the scan code is still waiting";
  EXPECT_EQ(getch(), 80);
  EXPECT_TRUE(sc.console().last_was_scan_code());
  EXPECT_EQ(getch(), 13);
  EXPECT_FALSE(kbhit());
}

// A pushed-back character overtakes the keys already queued, but kbhit reports the queue alone. It
// is therefore false after ungetch('y') although the next getch returns at once, and a loop that
// polls kbhit before reading would not notice such a character.
TEST(ConsoleKeys, OnePushedBackCharacterComesFirstAndKbhitDoesNotSeeIt) {
  ScriptedConsole sc;
  sc.keys().key('x');
  ungetch('7');
  EXPECT_TRUE(kbhit());  // 'x' is waiting
  EXPECT_EQ(getch(), '7');
  EXPECT_EQ(getch(), 'x');
  ungetch('y');
  EXPECT_FALSE(kbhit());
  EXPECT_EQ(getch(), 'y');
}

// The key is due at 500 ms. The delays bring the clock to 400 ms, when it is still hidden, and
// then to 600 ms, when it has arrived.
TEST(ConsoleKeys, KeysBecomeVisibleOnTheVirtualClock) {
  ScriptedConsole sc;
  sc.keys().at(500).key('k');
  EXPECT_FALSE(kbhit());
  delay(400);
  EXPECT_FALSE(kbhit());
  delay(200);
  EXPECT_TRUE(kbhit());
}

// With no key scripted, getch could never return. run ends the body instead and reports false, so
// a test that reads one key too many fails and does not hang.
TEST(ConsoleKeys, AWaitWithNoKeyLeftEndsTheScript) {
  ScriptedConsole sc;
  EXPECT_FALSE(sc.run([] { getch(); }));
}

// A registered event source (a pipe here, the serial port in the program) wakes the console's wait; a
// key read waits for keys alone, so that something pending on a source nobody reads cannot keep waking
// it; a removed source wakes nothing.
TEST(ConsoleEvents, ARegisteredSourceWakesTheWaitButNotAKeyRead) {
  // The descriptor is a plain field so that the test can change it between registrations and, near
  // the end, stand for a source that has none.
  struct PipeSource final : EventSource {
    int fd = -1;
    int event_fd() const override { return fd; }
  };
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  PipeSource source;
  source.fd = ends[0];
  ScriptedConsole sc;
  sc.console().add_event_source(source);
  EXPECT_EQ(sc.console().wait(0), 0);
  // This byte is never read, so the pipe stays readable for the rest of the test. The later checks
  // depend on that: each has to show that the wait passes over a source that is in fact ready.
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  EXPECT_EQ(sc.console().wait(-1), kWaitEvent);
  // The key is due only after 5 ms, so getch has to wait while the pipe is ready all along. It
  // must neither return early nor take the event for a key.
  sc.keys().at(5).key('k');
  EXPECT_EQ(getch(), 'k');
  sc.console().remove_event_source(source);
  EXPECT_EQ(sc.console().wait(0), 0);
  source.fd = -1;  // a source without a descriptor for the moment
  sc.console().add_event_source(source);
  EXPECT_EQ(sc.console().wait(0), 0);
  ::close(ends[0]);
  ::close(ends[1]);
}

// The character '{' comes directly after 'z' in ASCII, so it catches a range that runs one too
// far. 0xE4 lies outside ASCII and must pass through unchanged.
TEST(ConsoleText, ToupperChangesOnlyLetters) {
  EXPECT_EQ(toupper('a'), 'A');
  EXPECT_EQ(toupper('z'), 'Z');
  EXPECT_EQ(toupper('Q'), 'Q');
  EXPECT_EQ(toupper('{'), '{');
  EXPECT_EQ(toupper(0xE4), 0xE4);
}

// nosound is recorded as a tone of 0 Hz, stamped 200 ms because delay moves the backend's clock.
// Character 7 sent through putch is counted as a bell.
TEST(ConsoleTone, SoundAndDelayUseTheBackend) {
  ScriptedConsole sc;
  sound(1000);
  delay(200);
  nosound();
  ASSERT_EQ(sc.backend().tones().size(), 2u);
  EXPECT_EQ(sc.backend().tones()[1].at_ms, 200);
  EXPECT_EQ(sc.backend().tones()[1].hz, 0);
  putch(7);
  EXPECT_EQ(sc.backend().bells(), 1);
}

// The case gives the keys typed and what must be left over. A key that ends the number without
// belonging to it has to remain for the next read, since the caller may still need to act on it.
struct ScanCase {
  const char* keys;
  int result;  // cscanf's result
  int n;       // the value (or the initial 99 untouched)
  int next;    // the next key getch returns, -1 for none
};

class ConsoleScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ConsoleScan, ReadsAtMostTwoCharacters) {
  const ScanCase& c = GetParam();
  ScriptedConsole sc;
  sc.keys().text(c.keys);
  // The value 99 is no case's input, so finding it afterwards proves that a failed scan stored
  // nothing.
  int n = 99;
  EXPECT_EQ(cscanf("%2d", &n), c.result) << c.keys;
  EXPECT_EQ(n, c.n) << c.keys;
  if (c.next >= 0) {
    // getch returns a pushed-back key as well as a queued one, so this holds whichever way cscanf
    // leaves the key behind.
    EXPECT_EQ(getch(), c.next) << c.keys;
  } else {
    EXPECT_FALSE(kbhit()) << c.keys;
  }
}

// The width of 2 counts a sign but not leading white space: "+56" yields 5 and leaves '6', while
// "\r \t4\r" skips three characters, yields 4 and leaves the final return. In "+q" the sign is
// used up before the scan fails, so only 'q' remains.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleScan,
                         ::testing::Values(ScanCase{"12", 1, 12, -1}, ScanCase{"123", 1, 12, '3'},
                                           ScanCase{"7\r", 1, 7, '\r'}, ScanCase{"+56", 1, 5, '6'},
                                           ScanCase{"-5", 1, -5, -1}, ScanCase{"q", 0, 99, 'q'},
                                           ScanCase{"\r \t4\r", 1, 4, '\r'}, ScanCase{"+q", 0, 99, 'q'},
                                           ScanCase{"3\b", 1, 3, '\b'}));

TEST(ConsoleScan, EchoesWhatItReads) {
  ScriptedConsole sc;
  // In a window of two cells a second echoed character would scroll the first one away, as the
  // output cases show. One digit stays visible at column 49, and the return that ends the number
  // must not disturb it.
  window(49, 25, 50, 25);
  sc.keys().text("7\r");
  int n = 0;
  cscanf("%2d", &n);
  EXPECT_EQ(sc.text(49, 25, 2), "7 ");
}

// Six bytes hold five characters and the terminator. The backspace takes back 'X', so "abcde"
// fills the buffer. What follows, the down key included, is dropped without an echo, and only the
// return ends the line, moving the cursor to column 1 of the next row.
TEST(ConsoleLine, ReadsWithEchoBackspaceAndABound) {
  ScriptedConsole sc;
  gotoxy(39, 6);
  sc.keys().text("abX\bcdefgh").down().text("ij\r");
  char buffer[6];
  gets(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(sc.text(39, 6, 6), "abcde ");
  EXPECT_EQ(sc.screen().cursor_col(), 1);
  EXPECT_EQ(sc.screen().cursor_row(), 7);
}

// A backspace with nothing typed has nothing to remove and must not step before the buffer. The
// return then stores an empty string over "old".
TEST(ConsoleLine, EmptyLine) {
  ScriptedConsole sc;
  sc.keys().key('\b').key('\r');
  char buffer[30] = "old";
  gets(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace kd714
