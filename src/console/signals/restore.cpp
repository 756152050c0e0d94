#include "console/signals/restore.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd714::signals {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);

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
  bool installed[kSignalCount]{};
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

void on_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  give_back();
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig && g_state.installed[i]) sigaction(sig, &g_state.old_actions[i], nullptr);
  // A fault raised by the kernel comes back by itself when the faulting instruction runs again, now to
  // the previous handler (or a core dump); a signal that was sent must be raised again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

}  // namespace

void remember_handlers() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], nullptr, &g_state.old_actions[i]);
}

void install_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_state.old_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, nullptr);
    g_state.installed[i] = true;
  }
}

void remove_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (!g_state.installed[i]) continue;
    sigaction(kSignals[i], &g_state.old_actions[i], nullptr);
    g_state.installed[i] = false;
  }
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
  if (old.sa_handler == SIG_IGN) return;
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
  if (now.sa_handler == SIG_IGN) return;  // ignored at start: the program is not to be stopped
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
