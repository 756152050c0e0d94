#include "link/send_guard.hpp"

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/codec/protocol.hpp"
#include "platform/sigchain/sigchain.hpp"

namespace kd714 {

namespace {

constexpr const char* kBefore = "interrupted before the whole map went out: the unit keeps the map it had";
constexpr const char* kAfter =
    "interrupted after the map went out: the unit may have taken it; `kd714 read` tells";

// What the handler reads; written by the program only while the guard's signals cannot come in between
// in a way that matters (single words).
struct Guarded {
  volatile sig_atomic_t armed = 0;
  const SerialPort* port = nullptr;
  std::size_t total = 0;
  volatile sig_atomic_t handed = 0;
  timespec first{};
};
Guarded g_guard;

long long nanos_since(const timespec& t) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<long long>(now.tv_sec) - t.tv_sec) * 1'000'000'000LL + (now.tv_nsec - t.tv_nsec);
}

// Async-signal-safe: the outcome line, with the time in tenths of a second.
void write_outcome(bool before, long long ns) {
  char line[192];
  std::size_t n = 0;
  auto add = [&](const char* text) {
    for (; *text != '\0' && n < sizeof line - 1; ++text) line[n++] = *text;
  };
  add("kd714: ");
  add(before ? kBefore : kAfter);
  add(" (");
  char digits[24];
  long long tenths = ns < 0 ? 0 : (ns + 50'000'000) / 100'000'000;
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + tenths % 10);
    tenths /= 10;
  } while (tenths > 0 && d < 20);
  if (d == 1) digits[d++] = '0';
  for (int i = d - 1; i >= 0; --i) {
    if (i == 0 && n < sizeof line - 1) line[n++] = '.';
    if (n < sizeof line - 1) line[n++] = digits[i];
  }
  add(" s)\n");
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(STDERR_FILENO, line + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

extern "C" void stop_send(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const bool armed = g_guard.armed != 0;
  g_guard.armed = 0;
  bool before = false;
  long long ns = 0;
  if (armed) {
    // The rest of the block must not reach the unit, now or when the port is closed at the end.
    const int fd = g_guard.port != nullptr ? g_guard.port->fd() : -1;
    const bool thrown_away = fd >= 0 && tcflush(fd, TCOFLUSH) == 0;
    const std::size_t handed = static_cast<std::size_t>(g_guard.handed);
    ns = handed > 0 ? nanos_since(g_guard.first) : 0;
    const long long line_ns = static_cast<long long>(g_guard.total) * kCharTimeNs;
    // The unit lacks the rest when it was never handed over, or was thrown away before the line can
    // have carried the whole block.
    before = handed < g_guard.total || (thrown_away && ns < line_ns);
  }
  // The handler in force before: the console gives the terminal back; the signal stays blocked until
  // this handler returns, so the line below comes after it, on the terminal given back.
  sigchain::pass_on(sig, info, context);
  if (armed) write_outcome(before, ns);
  errno = saved_errno;
}

}  // namespace

SendGuard::SendGuard(const SerialPort& port, std::size_t total) {
  g_guard.port = &port;
  g_guard.total = total;
  g_guard.handed = 0;
  g_guard.first = {};
  // A signal that is ignored does not end the send.
  sigchain::push_all(sigchain::kStopSignals, stop_send);
  installed_ = true;
  g_guard.armed = 1;
}

void SendGuard::handed(std::size_t count) {
  if (count == 0) return;
  if (g_guard.handed == 0) clock_gettime(CLOCK_MONOTONIC, &g_guard.first);
  g_guard.handed = static_cast<sig_atomic_t>(g_guard.handed + static_cast<sig_atomic_t>(count));
}

void SendGuard::release() {
  if (!installed_) return;
  installed_ = false;
  g_guard.armed = 0;
  g_guard.port = nullptr;
  sigchain::pop_all(sigchain::kStopSignals);
}

}  // namespace kd714
