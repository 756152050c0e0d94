// Removing a save's temporary file when a signal ends the program half-way through the save.
//
// While a TempFileGuard lives, the stop signals (sigchain::kStopSignals) run a handler that unlinks the
// temporary file named by arm() (a path copied into a fixed buffer before anything is written, so the
// handler only calls unlink(), which is async-signal-safe) and then passes the signal on along the
// signal chain: the handler in force before is called, or the default action ends the program as the
// signal would have. A signal that was ignored stays ignored, and the file is kept, since the save goes on.
// The old handlers are back in place when the guard ends.
//
// arm() and disarm() block the signals while they change the name, so a signal sees either no name or a
// whole one. One guard at a time; the program has one thread.
#pragma once

#include <signal.h>

namespace kd714 {

class TempFileGuard {
 public:
  TempFileGuard();
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  // Blocks the signals: a file created while they are blocked cannot be left behind between its
  // creation and arm(). unblock() (or arm(), disarm()) puts the signal mask back as it was.
  void block();
  void unblock();
  // The file to remove from now on; false when the path does not fit (nothing is armed then).
  bool arm(const char* path);
  // No file to remove any more (it was renamed into place or removed).
  void disarm();

 private:
  sigset_t old_mask_{};
  bool blocked_ = false;
};

}  // namespace kd714
