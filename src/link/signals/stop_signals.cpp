#include "link/signals/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/sigchain/sigchain.hpp"

namespace kd714 {

namespace {

int g_pipe[2] = {-1, -1};
// Set by the handler, in whichever thread the signal comes; lock-free, so safe in a handler.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction g_old_pipe;
bool g_installed = false;

// Only what is safe in a handler: note the signal and wake the loop.
void on_stop(int sig, siginfo_t*, void*) {
  const int saved = errno;
  int none = 0;
  g_caught.compare_exchange_strong(none, sig);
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
  g_caught.store(0);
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

int StopSignals::caught() const { return g_caught.load(); }

void StopSignals::rearm() {
  // First forgotten, then the pipe emptied: a signal that comes in between is noted again, and its byte,
  // which the emptying may have taken, is written again, so that caught() and fd() keep telling it.
  g_caught.store(0);
  char bytes[64];
  while (g_pipe[0] >= 0 && ::read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
  if (g_caught.load() != 0 && g_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  }
}

void StopSignals::end_if_caught(int earlier) {
  const int sig = g_caught.load() != 0 ? g_caught.load() : earlier;
  if (sig == 0) return;
  restore();
  sigchain::end_by(sig);
}

}  // namespace kd714
