#include "mapfile/store/temp_guard.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sigchain/sigchain.hpp"

namespace kd714 {

namespace {

// What the handler reads. The path is written only while the signals are blocked.
struct Pending {
  char path[PATH_MAX];
  volatile sig_atomic_t armed;
};
Pending g_pending{};

extern "C" void remove_temp_then_chain(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (g_pending.armed != 0) {
    unlink(g_pending.path);
    g_pending.armed = 0;
  }
  errno = saved_errno;
  sigchain::pass_on(sig, info, context);
}

}  // namespace

// An ignored signal does not end the save: nothing to clean up for it.
TempFileGuard::TempFileGuard() {
  g_pending.armed = 0;
  sigchain::push_all(sigchain::kStopSignals, remove_temp_then_chain);
}

TempFileGuard::~TempFileGuard() {
  block();
  g_pending.armed = 0;
  sigchain::pop_all(sigchain::kStopSignals);
  unblock();
}

void TempFileGuard::block() {
  if (blocked_) return;
  const sigset_t set = sigchain::stop_set();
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
