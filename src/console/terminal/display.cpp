// What the terminal shows: the screen in memory, sent cell by cell where it differs from what the
// terminal shows already. Code page 437 goes out as Unicode in a UTF-8 locale and as line-drawing or
// ASCII characters in any other; PC colours become the terminal's own, or bold and reverse video on a
// terminal without colours. A terminal smaller than 80 x 25 shows a notice instead, until it is large
// enough again.
#include <cstring>

#include "console/cell_diff.hpp"
#include "console/screen.hpp"
#include "console/signals/restore.hpp"
#include "console/terminal/curses.hpp"

namespace kd714::terminal {

namespace {

constexpr const char* kNotice[] = {"Please enlarge the terminal to 80 x 25", "Keys are ignored until then"};

struct Display {
  bool utf8 = false;
  bool colours = false;
  bool sixteen = false;  // the terminal has the bright colours 8-15 of its own
  short pairs[16][8]{};  // colour pair of terminal foreground and background; 0: none yet
  int next_pair = 1;
  bool too_small = false;
  CellDiff diff;
  char farewell[64]{};
  std::size_t farewell_len = 0;
};

Display g_display;

// The attributes and colour pair that show PC attribute a.
attr_t cell_attrs(std::uint8_t a, short& pair) {
  int fg = pc_to_terminal_colour(attr_fg(a));
  const int bg = pc_to_terminal_colour(attr_bg(a));
  attr_t attrs = attr_blink(a) ? A_BLINK : A_NORMAL;
  pair = 0;
  if (!g_display.colours) {
    // Without colours: bright as bold, any background as reverse video.
    if (fg >= 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
    return attrs;
  }
  if (fg >= 8 && !g_display.sixteen) {
    fg -= 8;
    attrs |= A_BOLD;
  }
  short& p = g_display.pairs[fg][bg];
  if (p == 0 && g_display.next_pair < COLOR_PAIRS && g_display.next_pair <= 255) {
    if (init_pair(static_cast<short>(g_display.next_pair), static_cast<short>(fg), static_cast<short>(bg)) ==
        OK)
      p = static_cast<short>(g_display.next_pair++);
  }
  pair = p;  // 0, the terminal's default colours, once the pairs run out
  return attrs;
}

void put_cell(int col, int row, Cell c) {
  short pair = 0;
  const attr_t attrs = cell_attrs(c.attr, pair);
  if (g_display.utf8) {
    const wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(c.ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvwadd_wch(stdscr, row - 1, col - 1, &cc);
    return;
  }
  const GlyphFallback f = cp437_fallback(c.ch);
  const chtype glyph = f.line != LineGlyph::kNone ? line_glyph_char(f.line)
                                                  : static_cast<chtype>(static_cast<unsigned char>(f.ascii));
  mvwaddch(stdscr, row - 1, col - 1, glyph | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
}

// Sends what differs between the screen presented last and the terminal.
void draw() {
  if (!g_display.diff.update(put_cell)) return;
  wmove(stdscr, g_display.diff.cursor_row() - 1, g_display.diff.cursor_col() - 1);
  wrefresh(stdscr);
}

void show_notice() {
  wattrset(stdscr, A_NORMAL);
  int row = LINES / 2 - 1;
  for (const char* line : kNotice) {
    const int len = static_cast<int>(std::strlen(line));
    const int col = COLS > len ? (COLS - len) / 2 : 0;
    if (row >= 0 && row < LINES) mvwaddnstr(stdscr, row, col, line, COLS - col);
    ++row;
  }
  wrefresh(stdscr);
}

// The cursor movement to the bottom-left cell for the terminal's current size, and a line feed: the
// shell's prompt gets a fresh line below the last screen.
void prepare_farewell() {
  std::size_t n = copy_cursor_address(LINES - 1, 0, g_display.farewell, sizeof g_display.farewell - 2);
  g_display.farewell[n++] = '\r';
  g_display.farewell[n++] = '\n';
  g_display.farewell_len = n;
  signals::set_farewell(g_display.farewell, n);
}

}  // namespace

void display_start(bool utf8) {
  g_display = Display{};
  g_display.utf8 = utf8;
  g_display.colours = has_colors();
  if (g_display.colours) {
    start_color();
    // Every cell gets a pair of its own; pair 0 keeps the terminal's own colours. It also spares the
    // bottom row at endwin, which ncurses otherwise blanks to put the terminal's colours back.
    use_default_colors();
    g_display.sixteen = COLORS >= 16;
  }
}

void display_want(const Screen& screen) {
  g_display.diff.want(screen);
  if (!g_display.too_small) draw();
}

void display_redraw() {
  wclear(stdscr);  // the next refresh clears the terminal and sends everything
  g_display.diff.forget();
  if (g_display.too_small)
    show_notice();
  else
    draw();
}

void display_resized() {
  prepare_farewell();
  g_display.too_small = COLS < kScreenCols || LINES < kScreenRows;
  display_redraw();
}

bool display_too_small() { return g_display.too_small; }

void write_farewell(int fd) { signals::write_all(fd, g_display.farewell, g_display.farewell_len); }

}  // namespace kd714::terminal
