#include "mapfile/store/temp_guard.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd714 {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// What the handler reads. The path is written only while the signals are blocked.
struct Pending {
  char path[PATH_MAX];
  volatile sig_atomic_t armed;
  struct sigaction previous[kSignalCount];
  bool installed[kSignalCount];
};
Pending g_pending{};

int index_of(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

sigset_t guarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kSignals) sigaddset(&set, sig);
  return set;
}

extern "C" void remove_temp_then_chain(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const int i = index_of(sig);
  if (i < 0) return;
  if (g_pending.armed != 0) {
    unlink(g_pending.path);
    g_pending.armed = 0;
  }
  const struct sigaction& prev = g_pending.previous[i];
  errno = saved_errno;
  if ((prev.sa_flags & SA_SIGINFO) != 0) {
    if (prev.sa_sigaction != nullptr) prev.sa_sigaction(sig, info, context);
    return;
  }
  if (prev.sa_handler == SIG_DFL) {
    // The default action, as if this handler had never been there: the signal is blocked while the
    // handler runs, so it ends the program as soon as the handler returns.
    sigaction(sig, &prev, nullptr);
    g_pending.installed[i] = false;
    raise(sig);
    return;
  }
  if (prev.sa_handler != SIG_IGN) prev.sa_handler(sig);
}

}  // namespace

TempFileGuard::TempFileGuard() {
  g_pending.armed = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    g_pending.installed[i] = false;
    struct sigaction old {};
    if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
    // An ignored signal does not end the save: nothing to clean up for it.
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    g_pending.previous[i] = old;
    struct sigaction action {};
    action.sa_sigaction = remove_temp_then_chain;
    action.sa_flags = SA_SIGINFO | (old.sa_flags & SA_RESTART);
    sigemptyset(&action.sa_mask);
    if (sigaction(kSignals[i], &action, nullptr) == 0) g_pending.installed[i] = true;
  }
}

TempFileGuard::~TempFileGuard() {
  block();
  g_pending.armed = 0;
  for (int i = 0; i < kSignalCount; ++i)
    if (g_pending.installed[i]) sigaction(kSignals[i], &g_pending.previous[i], nullptr);
  unblock();
}

void TempFileGuard::block() {
  if (blocked_) return;
  const sigset_t set = guarded_set();
  blocked_ = sigprocmask(SIG_BLOCK, &set, &old_mask_) == 0;
}

void TempFileGuard::unblock() {
  if (!blocked_) return;
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  blocked_ = false;
}

bool TempFileGuard::arm(const char* path) {
  block();
  const std::size_t length = std::strlen(path);
  const bool fits = length < sizeof g_pending.path;
  if (fits) {
    std::memcpy(g_pending.path, path, length + 1);
    g_pending.armed = 1;
  }
  unblock();
  return fits;
}

void TempFileGuard::disarm() {
  block();
  g_pending.armed = 0;
  unblock();
}

}  // namespace kd714
