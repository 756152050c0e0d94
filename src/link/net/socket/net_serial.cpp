/*
 * Gives the caller one character at a time over a network line, with waits bounded by
 * kSerialTimeoutMs. take_in() moves bytes from the socket into ahead_, the only place receive()
 * and status() look for data. A failed read or write ends in hang_up(), which drops the line and
 * keeps its reason in error_; sends and receives then time out until init() connects again.
 */
#include "link/net/socket/net_serial.hpp"

#include <poll.h>

#include <chrono>

namespace kd714::net {

namespace {

// Rounds up, so 0.3 ms left gives a wait of 1 ms; 0 comes back only once the deadline is reached.
int left_ms(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::string NetSerialPort::absent_reason() const {
  if (usable()) return {};
  if (line_ && !line_->gone_reason().empty()) return name_.text + ": line gone: " + line_->gone_reason();
  return error_;
}

void NetSerialPort::hang_up() {
  // Kept until the next init, for the operator: why the line went.
  error_ = absent_reason();
  if (error_.empty()) error_ = name_.text + ": line gone: the connection failed";
  line_.reset();
  ahead_.clear();
}

// Reads until the socket has nothing more. On a failed read, hang_up() also clears what was
// gathered here and before.
bool NetSerialPort::take_in() {
  if (!usable()) return false;
  std::uint8_t buffer[512];
  for (;;) {
    const long n = line_->read(buffer, sizeof buffer);
    if (n < 0) {
      hang_up();
      return false;
    }
    if (n == 0) return true;
    ahead_.insert(ahead_.end(), buffer, buffer + n);
  }
}

std::uint16_t NetSerialPort::init(std::uint8_t) {
  // The settings are the line's own (4800 bit/s 8N1, set through the COM-PORT-OPTION); the byte is the
  // screens' constant.
  stalled_ = false;
  // take_in() may have hung up already; the second hang_up() then finds no line and leaves error_
  // as it was.
  if (line_ && (!take_in() || !usable())) hang_up();
  if (!line_) {
    line_ = std::make_unique<NetLine>(name_, std::chrono::milliseconds{kSerialTimeoutMs});
    if (!line_->open_waiting(-1)) {
      error_ = name_.text + ": " + line_->why();
      line_.reset();
      return 0;
    }
  }
  error_.clear();
  ahead_.clear();
  line_->discard_input();
  return status();
}

void NetSerialPort::discard_input() {
  if (!take_in()) return;
  ahead_.clear();
  line_->discard_input();
}

bool NetSerialPort::discard_output() { return usable() && line_->discard_output(); }

std::optional<std::size_t> NetSerialPort::output_queued() const {
  if (!usable()) return std::nullopt;
  return line_->output_queued();
}

std::uint16_t NetSerialPort::send(std::uint8_t c) {
  if (!usable()) return kTimedOut | c;
  // After a send that timed out, the next gets a single try without waiting, so a run of
  // characters costs one time-out and not one each.
  const auto until = Clock::now() + std::chrono::milliseconds{stalled_ ? 0 : kSerialTimeoutMs};
  // The lead over the line: wait until about half of it has gone.
  for (std::size_t queued = line_->line_queued(Clock::now()); queued >= kSendLead;
       queued = line_->line_queued(Clock::now())) {
    // Were kSendLead 16 with 20 queued, this would wait 12 character times, 25 ms, and leave 8.
    const auto wait = kLineCharTime * (queued - kSendLead / 2);
    if (Clock::now() + wait > until) break;
    ::poll(nullptr, 0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  }
  for (;;) {
    const long n = line_->write(&c, 1);
    if (n == 1) {
      stalled_ = false;
      return c;
    }
    if (n < 0) {
      hang_up();
      break;
    }
    const int ms = left_ms(until);
    if (ms == 0) {
      stalled_ = true;
      break;
    }
    line_->wait(POLLOUT, ms);
  }
  return kTimedOut | c;
}

std::uint16_t NetSerialPort::receive() {
  const auto until = Clock::now() + std::chrono::milliseconds{kSerialTimeoutMs};
  for (;;) {
    if (!ahead_.empty()) {
      const std::uint8_t c = ahead_.front();
      ahead_.pop_front();
      return c;
    }
    // The socket is read before the clock is checked, so a byte that came during the last wait is
    // still returned.
    if (!take_in()) return kTimedOut;
    if (!ahead_.empty()) continue;
    const int ms = left_ms(until);
    if (ms == 0) return kTimedOut;
    line_->wait(POLLIN, ms);
  }
}

std::uint16_t NetSerialPort::status() {
  if (!line_) return 0;
  take_in();
  std::uint16_t word = ahead_.empty() ? 0 : kDataReady;
  // Tested again because take_in() can drop the line; the word is then 0, ahead_ being empty too.
  if (line_)
    word = static_cast<std::uint16_t>(word | (line_->modem().value_or(0) & (kCTS | kDSR | kRI | kDCD)));
  return word;
}

}  // namespace kd714::net
