// A link clock whose time the test drives, for exchanges on real descriptors (pseudo-terminals) whose far
// end the test plays as a peer that the clock lets act, in the test's own thread.
//
// A wait looks at the descriptors without waiting (poll with a zero time-out). When nothing is ready it
// lets every peer act at the present time (read what has arrived, answer) and looks again; when still
// nothing is ready, time jumps to the earliest of the deadline and the moments the peers want to act at,
// and the wait ends there, or goes on. So a time-out runs out at once, a peer's answer comes at the
// moment the peer gives it, and everything happens in one thread in the same order on every run.
#pragma once

#include <poll.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "link/port/link_clock.hpp"

namespace kd714::test {

// The far end of a line, played by the test.
class ClockPeer {
 public:
  virtual ~ClockPeer() = default;
  // Reads what has arrived and answers, at the clock's time now.
  virtual void act(LinkClock::time_point now) = 0;
  // The next moment the peer wants to act at by itself (a character that it sends later); none.
  virtual std::optional<LinkClock::time_point> next_act() const { return std::nullopt; }
};

// Thrown by a wait without a deadline that nothing can end: no descriptor ready, no peer to act.
struct WaitsForEver : std::logic_error {
  WaitsForEver() : std::logic_error("a wait without a deadline that nothing will end") {}
};

class FakeLinkClock final : public LinkClock {
 public:
  // Starts at the system clock's present, so that its times look like the program's.
  FakeLinkClock() : now_(std::chrono::steady_clock::now()) {}

  void add_peer(ClockPeer& peer) { peers_.push_back(&peer); }
  // Lets every peer act at the present time, as a wait does.
  void let_peers_act() {
    for (ClockPeer* peer : peers_) peer->act(now_);
  }

  time_point now() override { return now_; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

  int wait(std::span<pollfd> fds, std::optional<time_point> deadline) override {
    for (;;) {
      if (const int n = look(fds); n != 0) return n;
      let_peers_act();
      if (const int n = look(fds); n != 0) return n;
      std::optional<time_point> until = deadline;
      for (const ClockPeer* peer : peers_) {
        const std::optional<time_point> at = peer->next_act();
        if (at && *at > now_ && (!until || *at < *until)) until = at;
      }
      if (!until) throw WaitsForEver();
      if (*until > now_) now_ = *until;
      if (deadline && now_ >= *deadline) return 0;
    }
  }

 private:
  static int look(std::span<pollfd> fds) { return ::poll(fds.data(), static_cast<nfds_t>(fds.size()), 0); }

  time_point now_;
  std::vector<ClockPeer*> peers_;
};

}  // namespace kd714::test
