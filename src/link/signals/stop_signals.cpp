#include "link/signals/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kd714 {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCount = sizeof kStopSignals / sizeof kStopSignals[0];

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_caught = 0;
struct sigaction g_old[kCount];
struct sigaction g_old_pipe;
bool g_installed = false;

// Only what is safe in a handler: note the signal and wake the loop.
void on_stop(int sig) {
  const int saved = errno;
  if (g_caught == 0) g_caught = sig;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void restore() {
  if (!g_installed) return;
  for (int i = 0; i < kCount; ++i) sigaction(kStopSignals[i], &g_old[i], nullptr);
  sigaction(SIGPIPE, &g_old_pipe, nullptr);
  g_installed = false;
}

}  // namespace

StopSignals::StopSignals() {
  g_caught = 0;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kCount; ++i) {
    sigaction(kStopSignals[i], &sa, &g_old[i]);
    // A signal that was ignored when we started (a background job's SIGINT) stays ignored.
    if (g_old[i].sa_handler == SIG_IGN) sigaction(kStopSignals[i], &g_old[i], nullptr);
  }
  // A closed pipe on standard output is reported as a failed write, not a silent death.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_old_pipe);
  g_installed = true;
}

StopSignals::~StopSignals() {
  restore();
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int StopSignals::fd() const { return g_pipe[0]; }

int StopSignals::caught() const { return g_caught; }

void StopSignals::end_if_caught() {
  const int sig = g_caught;
  if (sig == 0) return;
  restore();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

}  // namespace kd714
