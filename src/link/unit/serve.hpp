// The simulated unit's loop: between its line (link/unit/line.hpp) and its side of the exchanges
// (link/unit/exchange.hpp). It hands the unit every character that arrives and puts the unit's answers
// on the line, closes the line when the unit hangs up and opens it again after kOffLine, and with
// --pace takes and sends one character a character time apart (the rest waits on the line, where a
// flush by the program can still reach it); --pace-rate makes that character time a faster rate's.
//
// The time comes from the clock that the server is given: the real program reads the steady clock and
// waits in ppoll; a test gives a clock of its own, calls step() and ready() itself and moves its clock
// on to what step() says is due next, so that paced transfers and time-outs take no real time. With
// pauses (LinePauses) the line stops now and then in what the unit sends, the unit going on.
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/codec/protocol.hpp"
#include "link/unit/exchange.hpp"
#include "link/unit/line.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::unit {

// One character on the line.
inline constexpr std::chrono::nanoseconds kCharTime{kCharTimeNs};
// How long the line stays closed after a hang-up.
inline constexpr std::chrono::seconds kOffLine{5};
// How long to wait before trying again to open a line that would not open after a hang-up.
inline constexpr std::chrono::seconds kRetry{1};

// Pauses of the line in what the unit sends (--pause-every, --pause), as a loaded serial server or
// a busy network makes them: after every `every` characters that the line has carried, it carries
// nothing for `length`. The unit goes on meanwhile (at the line rate, when paced), and what it sent in
// the pause is held and comes all at once after it; the unit's own throwing away of what its line holds
// (a new request that cuts an answer short) does not reach what is held. every 0: no pauses.
struct LinePauses {
  std::size_t every = 0;
  std::chrono::milliseconds length{500};
};

// Where the server's time and its words go.
struct ServerHooks {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // One line of the log (no line end).
  std::function<void(const std::string&)> log;
  // The line is open again after a hang-up: tell where.
  std::function<void(const Line&)> announce;
};

class Server {
 public:
  // Paced, one character every char_time: the line's own (kCharTime) unless a rate of its own is given.
  Server(bool pace, Line& line, Unit& unit, ServerHooks hooks, LinePauses pauses = {},
         std::chrono::nanoseconds char_time = kCharTime);

  // What the loop waits for after a step: the line's events (POLLIN, POLLOUT; none while the line is
  // closed) and the time something is next due (none: only the line or a signal).
  struct Wait {
    short events = 0;
    std::optional<Clock::time_point> until;
  };

  // Does what is due at the clock's time: the line's return, characters to the unit and from it, a
  // hang-up, the unit's time-outs; writes the log. Then tells what to wait for.
  Wait step();
  // What the wait found on the line. False when the line has gone for good (a pulled adapter).
  bool ready(short revents);

  // The real loop: steps and waits in ppoll with `unblocked` as the signal mask, until `stop` is set
  // (by a signal handler). 0 when stopped, 1 when the line has gone or the wait failed.
  int run(const volatile sig_atomic_t& stop, const sigset_t& unblocked);

 private:
  void feed(Clock::time_point now);
  void send(Clock::time_point now);
  void send_with_pauses(Clock::time_point now);
  bool paused(Clock::time_point now) const { return pause_ends_ && now < *pause_ends_; }
  void hang_up_if_wanted(Clock::time_point now);
  void reopen_if_due(Clock::time_point now);
  bool take_input(std::size_t most);
  void flush_log();
  void log(const std::string& text) const;

  bool pace_;
  std::chrono::nanoseconds char_time_;
  Line& line_;
  Unit& unit_;
  ServerHooks hooks_;
  std::vector<std::uint8_t> in_;  // characters read from the line, not yet given to the unit
  std::size_t in_pos_ = 0;
  Clock::time_point next_in_{};
  Clock::time_point next_out_{};
  bool sending_ = false;  // the unit is in the middle of what it sends: its characters keep their slots
  bool blocked_ = false;  // the line took no more output; wait until it can
  std::optional<Clock::time_point> reopen_at_;
  LinePauses pauses_;
  std::string held_;                             // what the unit sent that the pausing line has not carried
  std::size_t carried_ = 0;                      // characters carried since the last pause
  std::optional<Clock::time_point> pause_ends_;  // the line pauses until then
};

// A log line on standard error, after the local time of day to the millisecond.
void log_to_stderr(const std::string& text);
// "KD-714 unit on PATH" on standard output.
void announce_on_stdout(const Line& line);

// The map the unit starts with: the default map (path empty), or a map file's; a longer file gives the
// map of its first 2112 bytes, as the program's load takes it. False with the reason in error.
bool initial_map(const std::string& path, SwitchMap& map, std::string& error);
// Writes a map that a send delivered to path, safely; what happened, for the exchange's log line.
std::string save_map(const std::string& path, const SwitchMap& map);

}  // namespace kd714::unit
