// The console's backend on a real terminal, through ncurses: taking the terminal over and giving it
// back, suspending, and waiting. What is shown is display.cpp's, the keys keys.cpp's, the speaker
// speaker.cpp's; giving the terminal back on a signal is the signals library's.
//
// Waiting blocks in ppoll() on the terminal and the console's event sources; SIGWINCH and SIGTSTP are
// held back everywhere else, so a resize or a stop always wakes a wait and is never lost in between.
//
// The terminal is given back as it was found: by the destructor, at exit() when the backend is still
// alive, on the terminating and crash signals, and while the program is stopped (Ctrl-Z, SIGTSTP). A
// terminal that hangs up (its window closed, its connection gone) ends a wait with TerminalLost.
//
// One backend owns the terminal at a time.

#include "console/terminal/backend.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/screen.hpp"
#include "console/signals/restore.hpp"
#include "console/terminal/curses.hpp"

namespace kd714 {

namespace {

// How long ncurses waits after an Esc for the rest of a key's sequence, unless ESCDELAY says otherwise.
// Esc is no command of the screens, so a generous delay costs little and keeps an arrow that a slow
// link splits from turning into Esc and letters.
constexpr int kEscDelayMs = 300;

struct Terminal {
  bool open = false;
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int fd = -1;
  termios modes{};  // the settings found at start

  bool has_lookahead = false;
  KeyEvent lookahead{};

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

// The bytes that a signal handler writes to reset the terminal's modes: attributes off, cursor shown,
// keypad out of application mode.
void prepare_reset() {
  char reset[512];
  std::size_t len = 0;
  for (const char* cap : {"sgr0", "cnorm", "rmkx"}) {
    char buf[128];
    const std::size_t n = terminal::copy_capability(cap, buf, sizeof buf);
    if (n == 0 || len + n >= sizeof reset) continue;
    std::memcpy(reset + len, buf, n);
    len += n;
  }
  signals::set_reset(reset, len);
}

// The delay after an Esc: ESCDELAY when it is set to a number of milliseconds, as in other ncurses
// programs, otherwise the program's own.
int esc_delay() {
  const char* env = std::getenv("ESCDELAY");
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long ms = std::strtol(env, &end, 10);
    if (*end == '\0' && ms >= 0 && ms <= 60000) return static_cast<int>(ms);
  }
  return kEscDelayMs;
}

long long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Out of curses mode: the cursor to the start of the bottom row, and a line feed that gives the shell's
// prompt a fresh line below the last screen.
void leave_screen() {
  endwin();
  terminal::write_farewell(g_term.fd);
}

void give_back() {
  if (!g_term.open) return;
  g_term.open = false;
  terminal::speaker_close();
  if (signals::disarm()) leave_screen();
  signals::release_stop();
  delscreen(g_term.screen);
  g_term.screen = nullptr;
  tcsetattr(g_term.fd, TCSADRAIN, &g_term.modes);
  signals::remove_handlers();
  sigprocmask(SIG_SETMASK, &g_term.old_mask, nullptr);
  std::fclose(g_term.in);
  std::fclose(g_term.out);
  ::close(g_term.fd);
  g_term.in = g_term.out = nullptr;
  g_term.fd = -1;
}

// The terminal hung up: nothing can be shown or typed any more. The program ends the way it ends on Q,
// by unwinding to whoever runs the screens, so that everything it holds (the serial device, its lock
// files) is let go in order; the hang-up signal that usually follows finds the handlers still in.
[[noreturn]] void terminal_lost() { throw TerminalLost(); }

void take_over() {
  if (g_term.open) fail_to_start("the terminal is in use already");
  g_term = Terminal{};
  g_term.fd = open_terminal();
  if (tcgetattr(g_term.fd, &g_term.modes) != 0) fail_to_start("cannot read the terminal's settings");
  signals::set_terminal(g_term.fd, g_term.modes);

  std::setlocale(LC_ALL, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  // The handlers found before ncurses puts in its own are the ones to hand a signal on to.
  signals::remember_handlers();

  g_term.in = open_stream(g_term.fd, "r");
  g_term.out = open_stream(g_term.fd, "w");
  g_term.screen = newterm(nullptr, g_term.out, g_term.in);
  if (g_term.screen == nullptr) fail_to_start("this terminal type is not known (see TERM)");
  set_term(g_term.screen);
  if (!terminal::can_place_cursor()) {
    // A terminal that cannot place the cursor (TERM=dumb, a printing terminal) would show nothing of
    // the screens. Nothing has been sent to it yet.
    delscreen(g_term.screen);
    tcsetattr(g_term.fd, TCSADRAIN, &g_term.modes);
    fail_to_start("this terminal cannot place the cursor (see TERM)");
  }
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
  set_escdelay(esc_delay());
  curs_set(1);
  terminal::display_start(utf8);
  prepare_reset();

  // A resize and a stop from outside are let through only while waiting, so that they always wake the
  // wait and are handled at once.
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGWINCH);
  sigaddset(&held, SIGTSTP);
  sigprocmask(SIG_BLOCK, &held, &g_term.old_mask);
  g_term.wait_mask = g_term.old_mask;
  sigdelset(&g_term.wait_mask, SIGWINCH);
  sigdelset(&g_term.wait_mask, SIGTSTP);

  signals::install_handlers();
  signals::catch_stop();
  signals::arm();
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(give_back) == 0;
  terminal::display_resized();
}

bool take_key_ahead() {
  if (!g_term.has_lookahead) g_term.has_lookahead = terminal::read_key(g_term.lookahead);
  return g_term.has_lookahead;
}

}  // namespace

namespace terminal {

void suspend() {
  speaker_tone(0);
  if (signals::disarm()) leave_screen();
  tcsetattr(g_term.fd, TCSADRAIN, &g_term.modes);
  signals::stop_process();
  // Continued: the next refresh puts the program's modes back (and switches to the alternate screen,
  // which stay_on_main_screen leaves again); then everything is drawn anew.
  signals::arm();
  stay_on_main_screen(g_term.fd);
  display_resized();
}

}  // namespace terminal

TerminalBackend::TerminalBackend() { take_over(); }

TerminalBackend::~TerminalBackend() { give_back(); }

void TerminalBackend::present(const Screen& screen) { terminal::display_want(screen); }

bool TerminalBackend::poll_key(KeyEvent& key) {
  if (!take_key_ahead()) return false;
  key = g_term.lookahead;
  g_term.has_lookahead = false;
  return true;
}

int TerminalBackend::wait(std::span<EventSource* const> sources, int timeout_ms) {
  const long long deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
  std::vector<pollfd> fds;
  for (;;) {
    if (signals::take_stop_request()) terminal::suspend();
    // ncurses may hold keys read ahead already, which poll() cannot see.
    const int keys = take_key_ahead() ? kWaitKey : 0;
    long long left = deadline < 0 ? -1 : deadline - monotonic_ms();
    if (left < 0 && deadline >= 0) left = 0;
    if (keys != 0) left = 0;  // only look whether a source is ready too
    // The sources' descriptors are asked for anew each round: a port may have been reopened.
    fds.assign(1, pollfd{g_term.fd, POLLIN, 0});
    for (const EventSource* source : sources)
      if (const int fd = source->event_fd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
    timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
    const int n = ppoll(fds.data(), fds.size(), left < 0 ? nullptr : &ts, &g_term.wait_mask);
    if (n < 0) {
      if (errno == EINTR) continue;  // a resize or a stop, most likely: handled next round
      return keys;
    }
    int result = keys;
    for (std::size_t i = 1; i < fds.size(); ++i)
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) result |= kWaitEvent;
    if (result != 0) return result;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) terminal_lost();
    if (n == 0) return 0;
    // The terminal has input; it is a key, or turns out to be none (a resize, a dropped sequence).
  }
}

void TerminalBackend::bell() { beep(); }

void TerminalBackend::tone(int hz) { terminal::speaker_tone(hz); }

void TerminalBackend::sleep_ms(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

long long TerminalBackend::now_ms() { return monotonic_ms(); }

}  // namespace kd714
