#include "link/signals/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sigchain/sigchain.hpp"

namespace kd714 {

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_caught = 0;
struct sigaction g_old_pipe;
bool g_installed = false;

// Only what is safe in a handler: note the signal and wake the loop.
void on_stop(int sig, siginfo_t*, void*) {
  const int saved = errno;
  if (g_caught == 0) g_caught = sig;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void restore() {
  if (!g_installed) return;
  sigchain::pop_all(sigchain::kStopSignals);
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
  // A signal that was ignored when we started (a background job's SIGINT) stays ignored.
  sigchain::push_all(sigchain::kStopSignals, on_stop);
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
  sigchain::end_by(sig);
}

}  // namespace kd714
