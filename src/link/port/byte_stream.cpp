// The opening loop of streams, and the lead's pause; see byte_stream.hpp.
#include "link/port/byte_stream.hpp"

#include <cerrno>
#include <vector>

namespace kd714 {

bool open_streams(std::span<ByteStream* const> streams, LinkClock& clock, int stop_fd) {
  for (ByteStream* s : streams)
    if (!s->opened() && !s->opening()) s->start(clock.now());
  for (;;) {
    std::vector<pollfd> fds{{stop_fd, POLLIN, 0}};
    std::vector<ByteStream*> opening;
    std::optional<LinkClock::time_point> wake;
    for (ByteStream* s : streams) {
      if (!s->opening()) continue;
      opening.push_back(s);
      // A stream that wants no events keeps its slot with descriptor -1, which poll skips, so that
      // fds[i + 1] still belongs to opening[i].
      fds.push_back({s->events() != 0 ? s->poll_fd() : -1, s->events(), 0});
      if (const auto d = s->deadline(); d && (!wake || *d < *wake)) wake = d;
    }
    if (opening.empty()) return true;
    const int ready = clock.wait(fds, wake);
    if (ready < 0 && errno != EINTR) {
      // A failure of poll itself: the openings cannot be waited for.
      for (ByteStream* s : opening) s->stop();
      return true;
    }
    if (ready > 0 && stop_fd >= 0 && (fds[0].revents & POLLIN) != 0) {
      for (ByteStream* s : opening) s->stop();
      return false;
    }
    const LinkClock::time_point now = clock.now();
    // Each opening is advanced after a time-out or EINTR too, with no events, so that it gets the
    // time and can act on its deadline.
    for (std::size_t i = 0; i < opening.size(); ++i)
      opening[i]->advance(now, ready > 0 ? fds[i + 1].revents : short{0});
  }
}

std::chrono::nanoseconds lead_pause(std::size_t queued, std::size_t lead, const LineSettings& line) {
  // Aims at half the lead left: with 10 queued and a lead of 4, the pause is 8 character times.
  // The least is 1, so a caller's loop never spins on a zero pause.
  const std::size_t to_go = queued > lead / 2 ? queued - lead / 2 : 1;
  return line.char_time() * static_cast<long long>(to_go);
}

}  // namespace kd714
