// One chain of signal handlers for the whole program: the stop signals in one list, one way to put a
// handler in front of the one in force, and one way for that handler to pass the signal on.
//
//   sigchain::push(SIGTERM, on_term);         // on_term runs first from now on
//   ... in on_term: what it must do, then sigchain::pass_on(sig, info, context);
//   sigchain::pop(SIGTERM);                   // the handler before it is back in force
//
// Each push remembers the action it covers; pass_on hands the signal to that action as the signal itself
// would have: a handler pushed before is called (then it may pass the signal on in turn), a handler of
// another library is called, an ignored signal stays ignored, and the default action ends the program as
// soon as the running handler returns (a fault that the kernel raised comes back by itself when the
// faulting instruction runs again). Pushes and pops go in last-in, first-out order for each signal.
//
// Every handler of the chain runs with all signals blocked, so that handlers sharing state never
// interrupt each other, and keeps SA_RESTART as the action it covers had it. The chain's storage is
// fixed, so pass_on is async-signal-safe; push and pop block the signal while they change it. Pushes and
// pops belong to one thread (the signals themselves may come at any time).
#pragma once

#include <signal.h>

#include <span>

namespace kd714::sigchain {

// The signals that ask a program to stop: Ctrl-C, Ctrl-\, kill's default and a hang-up. Each of them
// ends a program by default; the console adds the crash signals, the simulated unit a few more.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

using Handler = void (*)(int sig, siginfo_t* info, void* context);

// What push does with a signal that is ignored now (nohup's SIGHUP, a background job's SIGINT).
enum class WhenIgnored {
  Keep,   // leaves it ignored: the handler is not put in (push still counts, for its pop)
  Catch,  // puts the handler in all the same
};

// Puts handler in front of the action in force for sig. below, when given, is the action to pass the
// signal on to and to put back at the pop instead of the one in force (the action found before a library
// put in one of its own). Returns whether handler is in force now; every push, in or not, takes one pop.
bool push(int sig, Handler handler, WhenIgnored ignored = WhenIgnored::Keep,
          const struct sigaction* below = nullptr);
// push for each signal of the list, in its order; pop_all pops them again.
void push_all(std::span<const int> sigs, Handler handler, WhenIgnored ignored = WhenIgnored::Keep);
void pop_all(std::span<const int> sigs);
// Puts back the action that the last push of sig covered.
void pop(int sig);

// From a handler of the chain: hands the signal to the action the running handler's push covered.
// Async-signal-safe.
void pass_on(int sig, siginfo_t* info, void* context);

// Whether an action ignores its signal.
bool ignores(const struct sigaction& action);

// A set of the stop signals, to block them with sigprocmask.
sigset_t stop_set();

// Ends the program by sig with its default action, whatever handlers are in: for a program that
// caught a stop signal, did what it had to, and now ends as the shell expects of an interrupted program.
// Returns only when the signal's default action does not end the program.
void end_by(int sig);

}  // namespace kd714::sigchain
