// The clock of the link's waits: what time it is, and a wait until descriptors are ready or a deadline
// has come. The program and the benchmark use the system's clock, which waits in poll(), in the kernel,
// so that a wait never burns the processor. A test installs a clock of its own whose time it drives, so
// that a time-out runs out at once instead of after seconds of real time.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>

namespace kd714 {

class LinkClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~LinkClock() = default;

  virtual time_point now() = 0;
  // Waits until one of fds has one of its events (as poll() reports them in revents; a descriptor of -1
  // is passed over) or until deadline has come (none: no limit). Returns poll()'s count: > 0 when
  // something is ready, 0 when the deadline came, -1 with errno on a failure (EINTR when a signal ended
  // the wait). With no descriptors it is a pause until the deadline.
  virtual int wait(std::span<pollfd> fds, std::optional<time_point> deadline) = 0;
};

// The system's monotonic clock; waits block in poll().
class SystemLinkClock final : public LinkClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  int wait(std::span<pollfd> fds, std::optional<time_point> deadline) override {
    int ms = -1;
    if (deadline) {
      // Rounded up, so that a wait never ends before its deadline and has to be made again at once; and
      // no more than a minute at a time, which the callers' loops take as a wait that ended early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now()).count();
      ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    return ::poll(fds.data(), static_cast<nfds_t>(fds.size()), ms);
  }
};

// The system's time of a moment t of clock: when a read ended, as it is told and kept.
inline std::chrono::system_clock::time_point system_time(LinkClock& clock, LinkClock::time_point t) {
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now() - t);
}

// The one system clock of the process.
inline LinkClock& system_link_clock() {
  static SystemLinkClock clock;
  return clock;
}

}  // namespace kd714
