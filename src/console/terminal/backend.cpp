// The console's backend on a real terminal, through ncurses.
//
// The screen in memory is the truth and this file only shows it: it keeps a copy of what the terminal
// shows and sends the cells that differ. Code page 437 goes out as Unicode in a UTF-8 locale and as
// line-drawing or ASCII characters in any other; PC colours become the terminal's own. A terminal smaller
// than 80 x 25 shows a notice instead, until it is large enough again.
//
// Keys are read raw (Ctrl-C is the key 3, not a signal) and without waiting: ncurses decodes the key
// sequences it knows, a short escape delay tells Esc from the start of a sequence, and sequences it does
// not know are dropped. Waiting blocks in ppoll() on the terminal (and a descriptor of the caller's);
// SIGWINCH is held back everywhere else, so a resize always wakes a wait and is never lost in between.
//
// The terminal is given back as it was found: by the destructor, at exit() when the backend is still
// alive, and on the terminating and crash signals. The signal handlers use only async-signal-safe calls
// on strings prepared at start, then let the signal take its course (the previous handler, a core dump,
// the exit status of a signal).
//
// One backend owns the terminal at a time.

#include "console/terminal/backend.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/screen.hpp"
#include "console/terminal/curses.hpp"

namespace kd714 {

namespace {

constexpr int kEscDelayMs = 20;
constexpr const char* kSpeakerPath = "/dev/input/by-path/platform-pcspkr-event-spkr";
constexpr char kNotice[] = "Please enlarge the terminal to 80 x 25";
constexpr int kCells = kScreenCols * kScreenRows;

// ---------------------------------------------------------------------------------------------------
// Giving the terminal back from a signal handler: everything it needs lies ready in fixed storage.

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);

struct RestoreState {
  volatile sig_atomic_t taken = 0;  // 1 while the terminal is in the program's modes
  int fd = -1;
  termios modes{};
  char reset[512]{};  // attributes off, cursor shown, keypad and alternate screen left
  std::size_t reset_len = 0;
  // The cursor movement to the bottom-left cell, for the terminal's current size: two buffers, so a
  // resize can prepare the new one while a handler may still read the old.
  char bottom[2][64]{};
  std::size_t bottom_len[2]{};
  volatile sig_atomic_t bottom_index = 0;
  volatile sig_atomic_t speaker_fd = -1;
  struct sigaction old_actions[kSignalCount] {};
  bool installed[kSignalCount]{};
};

RestoreState g_restore;

void write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

void send_tone(int fd, int hz) {
  input_event ev{};
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = hz;
  const ssize_t n = ::write(fd, &ev, sizeof ev);
  (void)n;  // a speaker that does not take it is no failure
}

// Async-signal-safe: termios back, then the reset strings, the cursor to the bottom row and a fresh
// line for the shell's prompt. Does nothing the second time.
void restore_from_signal() {
  if (g_restore.taken == 0) return;
  g_restore.taken = 0;
  if (g_restore.speaker_fd >= 0) send_tone(g_restore.speaker_fd, 0);
  tcsetattr(g_restore.fd, TCSANOW, &g_restore.modes);
  write_all(g_restore.fd, g_restore.reset, g_restore.reset_len);
  const int b = g_restore.bottom_index;
  write_all(g_restore.fd, g_restore.bottom[b], g_restore.bottom_len[b]);
  write_all(g_restore.fd, "\r\n", 2);
}

void on_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  restore_from_signal();
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig && g_restore.installed[i]) sigaction(sig, &g_restore.old_actions[i], nullptr);
  // A fault raised by the kernel comes back by itself when the faulting instruction runs again, now to
  // the previous handler (or a core dump); a signal that was sent must be raised again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

// ---------------------------------------------------------------------------------------------------
// The terminal and what it shows.

struct Terminal {
  bool open = false;
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int fd = -1;
  bool utf8 = false;

  bool colours = false;
  bool sixteen = false;  // the terminal has the bright colours 8-15 of its own
  short pairs[16][8]{};  // colour pair of terminal foreground and background; 0: none yet
  int next_pair = 1;

  bool too_small = false;
  std::array<Cell, kCells> wanted{};  // the screen last presented
  int wanted_col = 1, wanted_row = 1;
  std::array<Cell, kCells> shown{};  // what the terminal shows
  bool shown_valid = false;
  int shown_col = 0, shown_row = 0;

  bool has_lookahead = false;
  KeyEvent lookahead{};

  int tone_hz = 0;
  bool speaker_tried = false;
  int speaker_fd = -1;

  sigset_t old_mask{};
  sigset_t wait_mask{};  // the mask in force while waiting: SIGWINCH let through
};

Terminal g_term;

[[noreturn]] void fail_to_start(const char* why) {
  std::fprintf(stderr, "kd714: %s\n", why);
  std::exit(1);
}

// The terminal itself, whatever the standard streams are redirected to.
int open_terminal() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && isatty(STDIN_FILENO)) fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fail_to_start("no terminal to run on");
  return fd;
}

FILE* open_stream(int fd, const char* mode) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* f = copy < 0 ? nullptr : fdopen(copy, mode);
  if (f == nullptr) fail_to_start("cannot use the terminal");
  return f;
}

void prepare_bottom_line() {
  const int next = 1 - g_restore.bottom_index;
  g_restore.bottom_len[next] =
      terminal::copy_cursor_address(LINES - 1, 0, g_restore.bottom[next], sizeof g_restore.bottom[next]);
  g_restore.bottom_index = next;
}

void append_reset(const char* cap) {
  char buf[128];
  const std::size_t n = terminal::copy_capability(cap, buf, sizeof buf);
  if (n == 0 || g_restore.reset_len + n >= sizeof g_restore.reset) return;
  std::memcpy(g_restore.reset + g_restore.reset_len, buf, n);
  g_restore.reset_len += n;
}

void prepare_reset_strings() {
  g_restore.reset_len = 0;
  append_reset("sgr0");
  append_reset("cnorm");
  append_reset("rmkx");
  prepare_bottom_line();
}

void install_signal_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    // A signal that was ignored when the program started (nohup, a background job) stays ignored.
    if (g_restore.old_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, nullptr);
    g_restore.installed[i] = true;
  }
}

void uninstall_signal_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (!g_restore.installed[i]) continue;
    sigaction(kSignals[i], &g_restore.old_actions[i], nullptr);
    g_restore.installed[i] = false;
  }
}

void setup_colours() {
  g_term.colours = has_colors();
  if (!g_term.colours) return;
  start_color();
  // Every cell gets a pair of its own; pair 0 keeps the terminal's own colours. It also spares the
  // bottom row at endwin, which ncurses otherwise blanks to put the terminal's colours back.
  use_default_colors();
  g_term.sixteen = COLORS >= 16;
}

// The attributes and colour pair that show PC attribute a.
attr_t cell_attrs(std::uint8_t a, short& pair) {
  int fg = pc_to_terminal_colour(attr_fg(a));
  const int bg = pc_to_terminal_colour(attr_bg(a));
  attr_t attrs = attr_blink(a) ? A_BLINK : A_NORMAL;
  pair = 0;
  if (!g_term.colours) {
    // Without colours: bright as bold, any background as reverse video.
    if (fg >= 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
    return attrs;
  }
  if (fg >= 8 && !g_term.sixteen) {
    fg -= 8;
    attrs |= A_BOLD;
  }
  short& p = g_term.pairs[fg][bg];
  if (p == 0 && g_term.next_pair < COLOR_PAIRS && g_term.next_pair <= 255) {
    if (init_pair(static_cast<short>(g_term.next_pair), static_cast<short>(fg), static_cast<short>(bg)) == OK)
      p = static_cast<short>(g_term.next_pair++);
  }
  pair = p;  // 0, the terminal's default colours, once the pairs run out
  return attrs;
}

void put_cell(int index, Cell c) {
  const int row = index / kScreenCols;
  const int col = index % kScreenCols;
  short pair = 0;
  const attr_t attrs = cell_attrs(c.attr, pair);
  if (g_term.utf8) {
    const wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(c.ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);
    return;
  }
  const GlyphFallback f = cp437_fallback(c.ch);
  const chtype glyph = f.line != LineGlyph::kNone ? terminal::line_glyph_char(f.line)
                                                  : static_cast<chtype>(static_cast<unsigned char>(f.ascii));
  mvwaddch(stdscr, row, col, glyph | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
}

// Sends what differs between the screen presented last and the terminal.
void draw() {
  bool changed = false;
  for (int i = 0; i < kCells; ++i) {
    if (g_term.shown_valid && g_term.shown[i] == g_term.wanted[i]) continue;
    put_cell(i, g_term.wanted[i]);
    g_term.shown[i] = g_term.wanted[i];
    changed = true;
  }
  g_term.shown_valid = true;
  if (!changed && g_term.shown_col == g_term.wanted_col && g_term.shown_row == g_term.wanted_row) return;
  wmove(stdscr, g_term.wanted_row - 1, g_term.wanted_col - 1);
  wrefresh(stdscr);
  g_term.shown_col = g_term.wanted_col;
  g_term.shown_row = g_term.wanted_row;
}

void show_notice() {
  wattrset(stdscr, A_NORMAL);
  const int len = static_cast<int>(sizeof kNotice - 1);
  const int col = COLS > len ? (COLS - len) / 2 : 0;
  mvwaddnstr(stdscr, LINES / 2, col, kNotice, COLS - col);
  wrefresh(stdscr);
}

// After a change of the terminal's size (ncurses has resized its windows): everything is drawn anew,
// or the notice shown when the screen does not fit.
void on_resize() {
  prepare_bottom_line();
  g_term.too_small = COLS < kScreenCols || LINES < kScreenRows;
  wclear(stdscr);
  g_term.shown_valid = false;
  g_term.shown_col = g_term.shown_row = 0;
  if (g_term.too_small)
    show_notice();
  else
    draw();
}

// ---------------------------------------------------------------------------------------------------
// Keys.

// After an Esc: when a sequence that ncurses did not recognise follows at once, swallows it and
// returns true. A single character that follows is given back: it is a key of its own.
bool skip_unknown_sequence() {
  wint_t c = 0;
  int r = wget_wch(stdscr, &c);
  if (r == ERR) return false;
  if (r == KEY_CODE_YES) {
    ungetch(static_cast<int>(c));
    return false;
  }
  if (c == L'O') {  // SS3: one final character
    wget_wch(stdscr, &c);
    return true;
  }
  if (c != L'[') {
    unget_wch(static_cast<wchar_t>(c));
    return false;
  }
  // CSI: parameter and intermediate bytes, then one final byte. Anything else ends it and is a key of
  // its own.
  for (int n = 0; n < 32; ++n) {
    r = wget_wch(stdscr, &c);
    if (r == ERR) break;
    if (r == KEY_CODE_YES) {
      ungetch(static_cast<int>(c));
      break;
    }
    if (c >= 0x20 && c <= 0x3F) continue;
    if (c < 0x40 || c > 0x7E) unget_wch(static_cast<wchar_t>(c));
    break;
  }
  return true;
}

// Takes the next key from ncurses without waiting. Input that gives no key (a resize, a NUL, an unknown
// sequence or key code) is handled or dropped on the way.
bool read_key(KeyEvent& key) {
  for (;;) {
    wint_t c = 0;
    const int r = wget_wch(stdscr, &c);
    if (r == ERR) return false;
    if (r == KEY_CODE_YES) {
      if (c == KEY_RESIZE) {
        on_resize();
        continue;
      }
      if (terminal::translate_key_code(static_cast<int>(c), key)) return true;
      continue;
    }
    if (c == 27 && skip_unknown_sequence()) continue;
    if (translate_char(static_cast<char32_t>(c), key)) return true;
  }
}

bool take_key_ahead() {
  if (!g_term.has_lookahead) g_term.has_lookahead = read_key(g_term.lookahead);
  return g_term.has_lookahead;
}

long long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The terminal hung up: nothing can be shown or typed any more. Ends the program as the hang-up signal
// does, after giving back what can be given back.
[[noreturn]] void terminal_lost();

// ---------------------------------------------------------------------------------------------------
// Taking the terminal over and giving it back.

void close_speaker() {
  if (g_term.speaker_fd < 0) return;
  send_tone(g_term.speaker_fd, 0);
  g_restore.speaker_fd = -1;
  ::close(g_term.speaker_fd);
  g_term.speaker_fd = -1;
}

void give_back() {
  if (!g_term.open) return;
  g_term.open = false;
  close_speaker();
  if (g_restore.taken != 0) {
    // The cursor to the start of the bottom row, and a line feed that gives the shell's prompt a fresh
    // line below the last screen.
    endwin();
    g_restore.taken = 0;
    const int b = g_restore.bottom_index;
    write_all(g_term.fd, g_restore.bottom[b], g_restore.bottom_len[b]);
    write_all(g_term.fd, "\r\n", 2);
  }
  delscreen(g_term.screen);
  g_term.screen = nullptr;
  tcsetattr(g_term.fd, TCSADRAIN, &g_restore.modes);
  uninstall_signal_handlers();
  sigprocmask(SIG_SETMASK, &g_term.old_mask, nullptr);
  std::fclose(g_term.in);
  std::fclose(g_term.out);
  ::close(g_term.fd);
  g_term.in = g_term.out = nullptr;
  g_term.fd = -1;
}

void terminal_lost() {
  give_back();
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  std::_Exit(128 + SIGHUP);
}

void take_over() {
  if (g_term.open) fail_to_start("the terminal is in use already");
  g_term = Terminal{};
  g_term.fd = open_terminal();
  g_restore.fd = g_term.fd;
  if (tcgetattr(g_term.fd, &g_restore.modes) != 0) fail_to_start("cannot read the terminal's settings");

  std::setlocale(LC_ALL, "");
  g_term.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  // The handlers found before ncurses puts in its own are the ones to hand a signal on to.
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], nullptr, &g_restore.old_actions[i]);

  g_term.in = open_stream(g_term.fd, "r");
  g_term.out = open_stream(g_term.fd, "w");
  g_term.screen = newterm(nullptr, g_term.out, g_term.in);
  if (g_term.screen == nullptr) fail_to_start("this terminal type is not known (see TERM)");
  set_term(g_term.screen);
  terminal::stay_on_main_screen(g_term.fd);
  g_term.open = true;

  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  terminal::define_extra_keys();
  nodelay(stdscr, TRUE);
  typeahead(-1);  // finish every update, even while keys wait
  set_escdelay(kEscDelayMs);
  curs_set(1);
  setup_colours();
  prepare_reset_strings();

  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  sigprocmask(SIG_BLOCK, &winch, &g_term.old_mask);
  g_term.wait_mask = g_term.old_mask;
  sigdelset(&g_term.wait_mask, SIGWINCH);

  install_signal_handlers();
  g_restore.taken = 1;
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(give_back) == 0;
  on_resize();
}

}  // namespace

TerminalBackend::TerminalBackend() { take_over(); }

TerminalBackend::~TerminalBackend() { give_back(); }

void TerminalBackend::present(const Screen& screen) {
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col)
      g_term.wanted[(row - 1) * kScreenCols + (col - 1)] = screen.at(col, row);
  g_term.wanted_col = screen.cursor_col();
  g_term.wanted_row = screen.cursor_row();
  if (!g_term.too_small) draw();
}

bool TerminalBackend::poll_key(KeyEvent& key) {
  if (!take_key_ahead()) return false;
  key = g_term.lookahead;
  g_term.has_lookahead = false;
  return true;
}

int TerminalBackend::wait(int fd, int timeout_ms) {
  const long long deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
  for (;;) {
    // ncurses may hold keys read ahead already, which poll() cannot see.
    const int keys = take_key_ahead() ? kWaitKey : 0;
    long long left = deadline < 0 ? -1 : deadline - monotonic_ms();
    if (left < 0 && deadline >= 0) left = 0;
    if (keys != 0) left = 0;  // only look whether fd is ready too
    pollfd fds[2] = {{g_term.fd, POLLIN, 0}, {fd, POLLIN, 0}};
    timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
    const int n = ppoll(fds, fd >= 0 ? 2 : 1, left < 0 ? nullptr : &ts, &g_term.wait_mask);
    if (n < 0) {
      if (errno == EINTR) continue;  // a resize, most likely: read_key handles it next round
      return keys;
    }
    int result = keys;
    if (fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) result |= kWaitFd;
    if (result != 0) return result;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) terminal_lost();
    if (n == 0) return 0;
    // The terminal has input; it is a key, or turns out to be none (a resize, a dropped sequence).
  }
}

void TerminalBackend::bell() { beep(); }

void TerminalBackend::tone(int hz) {
  if (hz > 0 && g_term.tone_hz == 0) beep();
  g_term.tone_hz = hz > 0 ? hz : 0;
  if (!g_term.speaker_tried) {
    g_term.speaker_tried = true;
    g_term.speaker_fd = ::open(kSpeakerPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    g_restore.speaker_fd = g_term.speaker_fd;
  }
  if (g_term.speaker_fd >= 0) send_tone(g_term.speaker_fd, g_term.tone_hz);
}

void TerminalBackend::sleep_ms(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

long long TerminalBackend::now_ms() { return monotonic_ms(); }

}  // namespace kd714
