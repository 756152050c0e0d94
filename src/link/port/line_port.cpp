// The screens' serial port over a line; see line_port.hpp for its contract.
#include "link/port/line_port.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kd714 {

namespace {

constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;
constexpr int kReady = TIOCM_DSR | TIOCM_CTS;

}  // namespace

LinePort::LinePort(std::unique_ptr<ByteStream> line, LinkClock& clock)
    : line_(std::move(line)), clock_(clock) {}

void LinePort::hang_up() {
  // Kept until the next init, for the operator: why the line went, where it tells.
  const std::string gone = line_ ? line_->gone_reason() : std::string();
  if (!gone.empty()) error_ = line_->label() + ": line gone: " + gone;
  release();
  stalled_ = false;
}

// The read-ahead goes with the line, so that bytes of the old connection are not handed out as the
// next one's.
void LinePort::release() {
  if (line_) line_->close();
  fd_ = -1;
  ahead_from_ = ahead_to_ = 0;
}

std::uint16_t LinePort::init(std::uint8_t settings) {
  stalled_ = false;
  ahead_from_ = ahead_to_ = 0;
  const LineSettings line = line_of_service_byte(settings);
  // The line held from an earlier exchange may have gone (a unit restarted, an adapter replugged, a
  // connection dropped): let it go and open it anew, so that this exchange finds the line there now.
  if (usable() && !line_->set_up(line)) release();
  if (!usable()) {
    ByteStream* const lines[] = {line_.get()};
    // No stop descriptor is given, so this returns once the line is open or has failed; opened()
    // then tells which.
    open_streams(lines, clock_);
    if (!line_->opened() || !line_->set_up(line)) {
      error_ = line_->label() + ": " + line_->why();
      line_->close();
      fd_ = -1;
      return 0;
    }
    fd_ = line_->fd();
  }
  error_.clear();
  // Must come before status(), which may read into the buffer and would report stale bytes as data
  // ready.
  line_->discard_input();
  return status();
}

void LinePort::discard_input() {
  ahead_from_ = ahead_to_ = 0;
  if (usable()) line_->discard_input();
}

bool LinePort::discard_output() { return usable() && line_->discard_output(); }

std::optional<std::size_t> LinePort::output_queued() const {
  if (!usable()) return std::nullopt;
  return line_->output_queued();
}

// True says that the line still stands, not that an event came: a time-out and EINTR return true
// as well, so callers test the deadline themselves.
bool LinePort::wait(short events, LinkClock::time_point deadline) {
  pollfd p{fd_, static_cast<short>(events | line_->own_events()), 0};
  const int n = clock_.wait({&p, 1}, deadline);
  if (n < 0 && errno != EINTR) {
    hang_up();
    return false;
  }
  if (n > 0) {
    line_->service(p.revents);
    // A hang-up that comes with POLLIN is left to the next read, so that the last bytes before it
    // are not lost.
    if ((p.revents & kGone) != 0 && (p.revents & POLLIN) == 0) {
      hang_up();
      return false;
    }
  }
  return true;
}

// Two waits share one deadline: first for DSR and CTS together, then for the queue to fall below
// kSendLead. A line that cannot report one of them skips that wait.
bool LinePort::wait_ready_to_send(LinkClock::time_point deadline) {
  int lines = 0;
  if (line_->ready_lines(lines)) {
    while ((lines & kReady) != kReady) {
      if (due(deadline)) return false;
      // No descriptor tells of a modem line's change, so the lines are asked again every
      // kModemRecheck, the last pause cut short at the deadline.
      clock_.wait({}, std::min(clock_.now() + kModemRecheck, deadline));
      if (!line_->ready_lines(lines)) break;
    }
  }
  for (std::optional<std::size_t> queued = line_->output_queued(); queued && *queued >= kSendLead;
       queued = line_->output_queued()) {
    if (due(deadline)) return false;
    const auto pause = std::chrono::ceil<LinkClock::time_point::duration>(lead_pause(*queued, kSendLead));
    clock_.wait({}, std::min(clock_.now() + pause, deadline));
  }
  return true;
}

std::uint16_t LinePort::send(std::uint8_t c) {
  if (!usable()) return kTimedOut | c;
  // After a send that ran into the time-out the line is only looked at, not waited for (see the header).
  const LinkClock::time_point deadline =
      clock_.now() + std::chrono::milliseconds(stalled_ ? 0 : kSerialTimeoutMs);
  if (wait_ready_to_send(deadline)) {
    for (;;) {
      // Tried before the deadline is tested, so that a stalled line, whose deadline is already
      // now, still gets one attempt and recovers when it takes the character.
      const long n = line_->write(&c, 1);
      if (n == 1) {
        stalled_ = false;
        return c;
      }
      if (n < 0) {
        hang_up();
        return kTimedOut | c;
      }
      if (due(deadline) || !wait(POLLOUT, deadline)) break;
    }
  }
  // wait() may have hung up; the mark is for a line that still stands but takes nothing.
  stalled_ = usable();
  return kTimedOut | c;
}

// False means that the line is gone; true may still leave the buffer empty, when nothing has
// arrived. Reading starts again at the front only once every byte has been handed out, and a full
// buffer is left as it is.
bool LinePort::take_in() {
  if (!usable()) return false;
  if (ahead_from_ == ahead_to_) ahead_from_ = ahead_to_ = 0;
  if (ahead_to_ == ahead_.size()) return true;
  const long n = line_->read(ahead_.data() + ahead_to_, ahead_.size() - ahead_to_);
  if (n < 0) {
    hang_up();
    return false;
  }
  ahead_to_ += static_cast<std::size_t>(n);
  return true;
}

std::uint16_t LinePort::receive() {
  if (!usable()) return kTimedOut;
  const LinkClock::time_point deadline = clock_.now() + std::chrono::milliseconds(kSerialTimeoutMs);
  for (;;) {
    // Bytes already taken in go out first, without touching the line. After a read the loop comes
    // back here, and it waits only when that read brought nothing.
    if (ahead_from_ < ahead_to_) return ahead_[ahead_from_++];
    if (!take_in()) return kTimedOut;
    if (ahead_from_ < ahead_to_) continue;
    if (due(deadline) || !wait(POLLIN, deadline)) return kTimedOut;
  }
}

std::uint16_t LinePort::status() {
  if (!usable()) return 0;
  // The line is read only when the buffer is empty, and ahead_from_ does not move, so the byte
  // reported as ready stays for receive().
  if (ahead_from_ == ahead_to_ && !take_in()) return 0;
  std::uint16_t word = ahead_from_ < ahead_to_ ? kDataReady : 0;
  if (const std::optional<std::uint8_t> modem = line_->modem_status())
    word = static_cast<std::uint16_t>(word | (*modem & (kCTS | kDSR | kRI | kDCD)));
  return word;
}

}  // namespace kd714
