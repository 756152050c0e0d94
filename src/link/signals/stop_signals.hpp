// The stop signals (sigchain::kStopSignals: SIGINT from Ctrl-C, SIGQUIT from Ctrl-backslash, SIGTERM,
// SIGHUP), turned into a descriptor that a poll loop waits on beside its ports, so that the command ends at
// once and in order: it lets its ports go (their settings put back), says what was left undone, and then ends
// by the signal, as a shell expects of a program that was interrupted.
//
//   StopSignals stop;                      // handlers installed; SIGPIPE ignored
//   poll(... stop.fd() ...);               // readable once a stop signal has come
//   ... release the ports ...
//   stop.end_if_caught();                  // dies of the signal that came, if one did
//
// A command that answers a stop signal and goes on (a question that a Ctrl-C answers, then the way back)
// forgets it with rearm(), which keeps the handlers in: a further stop signal is caught at every moment.
// The destructor puts the earlier handlers back. One object at a time.
#pragma once

namespace kd714 {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a stop signal has come; -1 if the pipe could not be made (then signals act as before).
  int fd() const;
  // The signal that came, or 0.
  int caught() const;
  // Forgets the signal that came, if one did, so that fd() is readable and caught() not 0 again only once
  // another comes. The handlers stay in throughout, and one that comes meanwhile is never lost.
  void rearm();
  // Puts the handlers back and raises the signal that came again, so that the program ends by it; does
  // nothing when none came. earlier, when not 0, is a signal that came before a rearm(), answered and
  // forgotten, by which the program is to end all the same when no other came since.
  void end_if_caught(int earlier = 0);
};

}  // namespace kd714
