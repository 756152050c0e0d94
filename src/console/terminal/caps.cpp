// Capability strings of the terminal description. Kept apart because term.h defines a macro for every
// capability name (lines, columns, bell ...), which would clash with ordinary names elsewhere.
#include <unistd.h>

#include <cstring>

#include "console/terminal/curses.hpp"
// After curses.h, which it builds on.
#include <term.h>

namespace kd714::terminal {

namespace {

// Copies a capability string without its padding ("$<5>", "$<2*/>"), which only tputs understands.
std::size_t copy_unpadded(const char* s, char* buf, std::size_t size) {
  std::size_t n = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (n + 1 >= size) return 0;
    buf[n++] = *p;
  }
  buf[n] = '\0';
  return n;
}

bool usable(const char* s) { return s != nullptr && s != reinterpret_cast<const char*>(-1); }

}  // namespace

void stay_on_main_screen(int fd) {
  // newterm has queued the switch to the alternate screen: send it, then the switch back. endwin switches
  // back once more, which on the main screen only returns the cursor to where it stood at start.
  wrefresh(stdscr);
  char leave[64];
  const std::size_t n = copy_capability("rmcup", leave, sizeof leave);
  if (n == 0) return;
  const ssize_t written = ::write(fd, leave, n);
  (void)written;  // if it fails, the program runs on the alternate screen: no harm
}

bool can_place_cursor() { return usable(tigetstr("cup")); }

std::size_t copy_capability(const char* cap, char* buf, std::size_t size) {
  if (size == 0) return 0;
  buf[0] = '\0';
  const char* s = tigetstr(cap);
  return usable(s) ? copy_unpadded(s, buf, size) : 0;
}

std::size_t copy_cursor_address(int row, int col, char* buf, std::size_t size) {
  if (size == 0) return 0;
  buf[0] = '\0';
  const char* cup = tigetstr("cup");
  if (!usable(cup)) return 0;
  const char* s = tiparm(cup, row, col);
  return usable(s) ? copy_unpadded(s, buf, size) : 0;
}

}  // namespace kd714::terminal
