#include "console/signals/restore.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/sigchain/sigchain.hpp"

namespace kd714::signals {

namespace {

// The stop signals and the crash signals: every signal whose default ends the program while the
// terminal is in the program's modes.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kStopCount = static_cast<int>(std::size(sigchain::kStopSignals));
constexpr int kSignalCount = kStopCount + static_cast<int>(std::size(kCrashSignals));

int signal_at(int i) { return i < kStopCount ? sigchain::kStopSignals[i] : kCrashSignals[i - kStopCount]; }

struct State {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  termios modes{};
  char reset[512]{};
  std::size_t reset_len = 0;
  // Two buffers, so that a new farewell can be prepared while a handler may still read the old one.
  char farewell[2][64]{};
  std::size_t farewell_len[2]{};
  volatile sig_atomic_t farewell_index = 0;
  unsigned char silence[64]{};
  std::size_t silence_len = 0;
  volatile sig_atomic_t silence_fd = -1;
  struct sigaction old_actions[kSignalCount] {};
  bool installed = false;
};

State g_state;

volatile sig_atomic_t g_stop_requested = 0;
bool g_stop_caught = false;
struct sigaction g_stop_old {};

void on_stop(int) { g_stop_requested = 1; }

// Async-signal-safe: the device silenced, the settings back, then the reset bytes and the farewell.
void give_back() {
  if (g_state.armed == 0) return;
  g_state.armed = 0;
  if (g_state.silence_fd >= 0) write_all(g_state.silence_fd, g_state.silence, g_state.silence_len);
  tcsetattr(g_state.fd, TCSANOW, &g_state.modes);
  write_all(g_state.fd, g_state.reset, g_state.reset_len);
  const int f = g_state.farewell_index;
  write_all(g_state.fd, g_state.farewell[f], g_state.farewell_len[f]);
}

// The terminal given back, then the signal takes its course along the chain: to the handler found at
// start, or the default action (a core dump, the exit status of the signal).
void on_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  give_back();
  errno = saved_errno;
  sigchain::pass_on(sig, info, context);
}

}  // namespace

void remember_handlers() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(signal_at(i), nullptr, &g_state.old_actions[i]);
}

void install_handlers() {
  if (g_state.installed) return;
  for (int i = 0; i < kSignalCount; ++i)
    sigchain::push(signal_at(i), on_signal, sigchain::WhenIgnored::Keep, &g_state.old_actions[i]);
  g_state.installed = true;
}

void remove_handlers() {
  if (!g_state.installed) return;
  for (int i = kSignalCount - 1; i >= 0; --i) sigchain::pop(signal_at(i));
  g_state.installed = false;
}

void set_terminal(int fd, const termios& modes) {
  g_state.fd = fd;
  g_state.modes = modes;
}

void set_reset(const char* data, std::size_t len) {
  if (len >= sizeof g_state.reset) len = 0;
  std::memcpy(g_state.reset, data, len);
  g_state.reset_len = len;
}

void set_farewell(const char* data, std::size_t len) {
  const int next = 1 - g_state.farewell_index;
  if (len > sizeof g_state.farewell[next]) len = 0;
  std::memcpy(g_state.farewell[next], data, len);
  g_state.farewell_len[next] = len;
  g_state.farewell_index = next;
}

void set_silence(int fd, const void* data, std::size_t len) {
  g_state.silence_fd = -1;
  if (fd < 0 || len > sizeof g_state.silence) return;
  std::memcpy(g_state.silence, data, len);
  g_state.silence_len = len;
  g_state.silence_fd = fd;
}

void arm() { g_state.armed = 1; }

bool disarm() {
  const bool was = g_state.armed != 0;
  g_state.armed = 0;
  return was;
}

void catch_stop() {
  if (g_stop_caught) return;
  struct sigaction old {};
  sigaction(SIGTSTP, nullptr, &old);
  if (sigchain::ignores(old)) return;
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, &g_stop_old);
  g_stop_caught = true;
}

void release_stop() {
  if (!g_stop_caught) return;
  sigaction(SIGTSTP, &g_stop_old, nullptr);
  g_stop_caught = false;
  g_stop_requested = 0;
}

bool take_stop_request() {
  if (g_stop_requested == 0) return false;
  g_stop_requested = 0;
  return true;
}

void stop_process() {
  struct sigaction now {};
  sigaction(SIGTSTP, nullptr, &now);
  if (sigchain::ignores(now)) return;  // ignored at start: the program is not to be stopped
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigset_t old_mask;
  sigprocmask(SIG_UNBLOCK, &stop, &old_mask);
  raise(SIGTSTP);  // the process stops here until it is continued
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  g_stop_requested = 0;
}

void write_all(int fd, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

}  // namespace kd714::signals
