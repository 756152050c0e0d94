#include "platform/sigchain/sigchain.hpp"

#include <signal.h>

#include <cerrno>

namespace kd714::sigchain {

namespace {

// How deep the handlers of one signal may stack: the console's, a command's, a send's and a save's, with
// room to spare. A push beyond it puts nothing in (and still takes its pop).
constexpr int kDepth = 8;
constexpr int kMaxSignal = NSIG;  // one past the highest signal number

struct Entry {
  Handler handler = nullptr;
  struct sigaction below {};
  bool installed = false;   // handler was put in by this push
  bool chained = false;     // below is the dispatcher, that is the push before this one
  bool overridden = false;  // below was given to the push, not found in force
};

struct Chain {
  Entry entries[kDepth];
  int depth = 0;     // pushes, in or not, up to kDepth
  int overflow = 0;  // pushes beyond kDepth, which put nothing in
  // One more than the index of the entry whose handler runs, while one does; 0 while none does, so
  // that the table is all zeros until used and costs the program no page of its file.
  volatile sig_atomic_t running = 0;
};

Chain g_chain[kMaxSignal];

bool valid(int sig) { return sig > 0 && sig < kMaxSignal; }

// Calls the entry's handler, remembering which one runs so that its pass_on finds what lies below it.
void run_entry(int sig, int index, siginfo_t* info, void* context) {
  Chain& chain = g_chain[sig];
  const sig_atomic_t outer = chain.running;
  chain.running = index + 1;
  chain.entries[index].handler(sig, info, context);
  chain.running = outer;
}

// The one handler the chain puts in: the top entry that is in runs first.
extern "C" void dispatch(int sig, siginfo_t* info, void* context) {
  if (!valid(sig)) return;
  const int saved_errno = errno;
  Chain& chain = g_chain[sig];
  for (int i = chain.depth - 1; i >= 0; --i) {
    if (chain.entries[i].installed) {
      run_entry(sig, i, info, context);
      break;
    }
  }
  errno = saved_errno;
}

// Puts sig's default action in force.
void to_default(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
}

// Hands the signal to an action of the chain's outside, as the signal would have come to it.
void deliver(int sig, const struct sigaction& action, siginfo_t* info, void* context) {
  if ((action.sa_flags & SA_SIGINFO) != 0) {
    if (action.sa_sigaction != nullptr) action.sa_sigaction(sig, info, context);
    return;
  }
  if (action.sa_handler == SIG_IGN) return;
  if (action.sa_handler != SIG_DFL) {
    action.sa_handler(sig);
    return;
  }
  // The default action, as if no handler had been there. The signal is blocked while a handler runs, so
  // one raised again ends the program as soon as the handlers return; a fault that the kernel raised
  // comes back by itself when the faulting instruction runs again.
  to_default(sig);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

// Blocks sig while the chain's storage for it changes.
class Blocked {
 public:
  explicit Blocked(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~Blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;

 private:
  sigset_t old_{};
};

}  // namespace

bool ignores(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

bool push(int sig, Handler handler, WhenIgnored ignored, const struct sigaction* below) {
  if (!valid(sig)) return false;
  Blocked blocked(sig);
  Chain& chain = g_chain[sig];
  if (chain.depth == kDepth) {
    ++chain.overflow;
    return false;
  }
  Entry& entry = chain.entries[chain.depth++];
  entry = Entry{};
  entry.handler = handler;
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) != 0) return false;
  entry.overridden = below != nullptr;
  entry.below = below != nullptr ? *below : current;
  if (ignored == WhenIgnored::Keep && ignores(entry.below)) return false;
  entry.chained =
      !entry.overridden && (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == dispatch;
  struct sigaction action {};
  action.sa_sigaction = dispatch;
  action.sa_flags = SA_SIGINFO | (entry.below.sa_flags & SA_RESTART);
  sigfillset(&action.sa_mask);
  entry.installed = sigaction(sig, &action, nullptr) == 0;
  return entry.installed;
}

void pop(int sig) {
  if (!valid(sig)) return;
  Blocked blocked(sig);
  Chain& chain = g_chain[sig];
  if (chain.overflow > 0) {
    --chain.overflow;
    return;
  }
  if (chain.depth == 0) return;
  Entry& entry = chain.entries[--chain.depth];
  // The action this push covered comes back: the dispatcher itself when the push covered another one.
  if (entry.installed) sigaction(sig, &entry.below, nullptr);
  entry = Entry{};
}

void push_all(std::span<const int> sigs, Handler handler, WhenIgnored ignored) {
  for (const int sig : sigs) push(sig, handler, ignored);
}

void pop_all(std::span<const int> sigs) {
  for (auto it = sigs.rbegin(); it != sigs.rend(); ++it) pop(*it);
}

void pass_on(int sig, siginfo_t* info, void* context) {
  if (!valid(sig)) return;
  Chain& chain = g_chain[sig];
  const int index = chain.running - 1;
  if (index < 0 || index >= chain.depth) return;
  const Entry& entry = chain.entries[index];
  if (entry.chained) {
    for (int i = index - 1; i >= 0; --i) {
      if (chain.entries[i].installed) {
        run_entry(sig, i, info, context);
        return;
      }
      // A push that put nothing in (an ignored signal) covers what its own push found.
      if (!chain.entries[i].chained) {
        deliver(sig, chain.entries[i].below, info, context);
        return;
      }
    }
    return;
  }
  deliver(sig, entry.below, info, context);
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

void end_by(int sig) {
  to_default(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

}  // namespace kd714::sigchain
