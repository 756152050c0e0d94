#include "link/unit/serve.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "mapfile/codec/format.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/store/safe_write.hpp"

namespace kd714::unit {

namespace {

constexpr std::size_t kReadChunk = 4096;

// The wait until `when`, to the nanosecond (paced characters are 2.08 ms apart), at most a minute.
timespec timeout_of(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return {0, 0};
  const long long ns = std::min<long long>(std::chrono::nanoseconds(when - now).count(), 60'000'000'000LL);
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void earliest(std::optional<Clock::time_point>& when, Clock::time_point t) {
  if (!when || t < *when) when = t;
}

// The next time a paced character may go, one character time after the last, but no burst to catch up
// after a late wake-up.
Clock::time_point next_slot(Clock::time_point slot, Clock::time_point now,
                            std::chrono::nanoseconds char_time) {
  return std::max(slot, now - char_time) + char_time;
}

// How far the characters of one block may fall behind their line's slots and still go back to back to
// make up for it: a real line carries a block at its rate however late the sender's program is woken,
// and a loaded machine wakes the simulated unit late now and then. Within a block the unit catches up
// so much; after a longer stall (a stopped process) it goes on at the line's rate from where it is.
constexpr int kCatchUpCharacters = 64;

// The slot of a block's next character, one character time after the last one's, whatever time it is
// now, unless that is more than kCatchUpCharacters behind.
Clock::time_point next_slot_in_block(Clock::time_point slot, Clock::time_point now,
                                     std::chrono::nanoseconds char_time) {
  return std::max(slot, now - kCatchUpCharacters * char_time) + char_time;
}

// A character takes a character time on the line: one that starts on a quiet line (nothing for more than
// a character time since the last slot) has all come only a character time later.
void start_on_quiet_line(Clock::time_point& slot, Clock::time_point now, std::chrono::nanoseconds char_time) {
  if (now - slot > char_time) slot = now + char_time;
}

}  // namespace

Server::Server(bool pace, Line& line, Unit& unit, ServerHooks hooks, LinePauses pauses,
               std::chrono::nanoseconds char_time)
    : pace_(pace),
      char_time_(char_time),
      line_(line),
      unit_(unit),
      hooks_(std::move(hooks)),
      pauses_(pauses) {}

void Server::log(const std::string& text) const {
  if (hooks_.log) hooks_.log(text);
}

void Server::feed(Clock::time_point now) {
  while (in_pos_ < in_.size() && !unit_.hang_up_wanted()) {
    if (pace_) {
      if (now < next_in_) break;
      next_in_ = next_slot(next_in_, now, char_time_);
    }
    unit_.receive(in_[in_pos_++], now);
  }
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  if (unit_.discard_wanted()) {
    line_.discard_output();
    unit_.discarded();
  }
}

void Server::send(Clock::time_point now) {
  if (pauses_.every > 0) {
    send_with_pauses(now);
    return;
  }
  std::string_view out = unit_.pending();
  if (out.empty()) sending_ = false;
  if (out.empty() || !line_.is_open()) return;
  if (pace_) {
    if (!sending_) start_on_quiet_line(next_out_, now, char_time_);
    if (now < next_out_) return;
    out = out.substr(0, 1);
  }
  const ssize_t n = line_.write(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  if (n > 0) {
    if (pace_) next_out_ = next_slot_in_block(next_out_, now, char_time_);
    sending_ = true;
    blocked_ = static_cast<std::size_t>(n) < out.size();
    unit_.sent(static_cast<std::size_t>(n), now);
  } else {
    blocked_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The unit's characters go to the hold as the unit sends them (one a character time when paced), and
// the line carries them from there until it has carried pauses_.every since its last pause.
void Server::send_with_pauses(Clock::time_point now) {
  if (!line_.is_open()) return;
  if (const std::string_view out = unit_.pending(); !out.empty()) {
    std::size_t count = out.size();
    if (pace_) {
      if (!sending_) start_on_quiet_line(next_out_, now, char_time_);
      count = now < next_out_ ? 0 : 1;
      if (count > 0) next_out_ = next_slot_in_block(next_out_, now, char_time_);
    }
    held_.append(out.substr(0, count));
    if (count > 0) {
      unit_.sent(count, now);
      sending_ = true;
    }
  } else {
    sending_ = false;
  }
  if (paused(now)) return;
  pause_ends_.reset();
  if (held_.empty()) return;
  const std::size_t count = std::min(held_.size(), pauses_.every - carried_);
  const ssize_t n = line_.write(reinterpret_cast<const std::uint8_t*>(held_.data()), count);
  if (n <= 0) {
    blocked_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return;
  }
  blocked_ = static_cast<std::size_t>(n) < count;
  held_.erase(0, static_cast<std::size_t>(n));
  carried_ += static_cast<std::size_t>(n);
  if (carried_ == pauses_.every) {
    carried_ = 0;
    pause_ends_ = now + pauses_.length;
  }
}

void Server::hang_up_if_wanted(Clock::time_point now) {
  if (!unit_.hang_up_wanted()) return;
  line_.close();
  unit_.hung_up(now);
  in_.clear();
  in_pos_ = 0;
  blocked_ = false;
  held_.clear();  // what the closed line still held is gone with it
  carried_ = 0;
  pause_ends_.reset();
  flush_log();
  log("line closed; it is back in " + std::to_string(kOffLine.count()) + " s");
  reopen_at_ = now + kOffLine;
}

void Server::reopen_if_due(Clock::time_point now) {
  if (!reopen_at_ || now < *reopen_at_) return;
  std::string error;
  if (!line_.reopen(error)) {
    log("cannot open the line again: " + error);
    reopen_at_ = now + kRetry;
    return;
  }
  reopen_at_.reset();
  if (hooks_.announce) hooks_.announce(line_);
  log("line open again on " + line_.name());
}

// Reads what has arrived, at most `most` characters. False when the line is gone for good (a pulled
// adapter).
bool Server::take_input(std::size_t most) {
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = line_.read(buffer, std::min(most, sizeof buffer));
  if (const std::optional<std::size_t> held = line_.sender_flushed()) {
    // Neither what the line held nor what the unit read and has not taken yet went out on a real line.
    // A flush that found nothing to throw away (a program that opens or closes the line, as ser2net
    // does each time) is no news.
    const std::size_t unread = in_.size() - in_pos_;
    in_.clear();
    in_pos_ = 0;
    if (*held + unread > 0) log("the program threw away what it had not sent yet");
  }
  if (n > 0) {
    if (pace_) start_on_quiet_line(next_in_, hooks_.now(), char_time_);
    in_.insert(in_.end(), buffer, buffer + n);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  log(line_.name() + ": the line has gone" + (n == 0 ? "" : " (" + std::string(std::strerror(errno)) + ")"));
  return false;
}

void Server::flush_log() {
  for (const std::string& text : unit_.take_log()) log(text);
}

Server::Wait Server::step() {
  const Clock::time_point now = hooks_.now();
  reopen_if_due(now);
  feed(now);
  send(now);
  hang_up_if_wanted(now);
  if (in_.empty()) unit_.tick(now);
  flush_log();

  // Wait for the line, or for the next thing due: a paced character, a time-out, the line's return.
  Wait wait;
  wait.until = unit_.deadline();
  if (!in_.empty()) earliest(wait.until, pace_ ? next_in_ : now);
  const bool output = (!unit_.pending().empty() || !held_.empty()) && line_.is_open();
  if (!unit_.pending().empty() && line_.is_open() && !blocked_) earliest(wait.until, pace_ ? next_out_ : now);
  if (!held_.empty() && line_.is_open() && !blocked_) earliest(wait.until, pause_ends_.value_or(now));
  if (reopen_at_) earliest(wait.until, *reopen_at_);

  // Paced, the unit takes one character off the line a character time after the last, as a real line
  // brings them; the rest waits in the kernel, where a flush by the program can still reach it.
  const bool paced_wait = pace_ && in_.empty() && now < next_in_;
  if (paced_wait) earliest(wait.until, next_in_);
  if (line_.is_open()) {
    // Input waits in the kernel while the unit still works through what it read.
    if (in_.empty() && !paced_wait) wait.events |= POLLIN;
    if (output && blocked_) wait.events |= POLLOUT;
  }
  return wait;
}

bool Server::ready(short revents) {
  if (!line_.is_open()) return true;
  if (revents & POLLOUT) blocked_ = false;
  if (revents & (POLLIN | POLLHUP | POLLERR)) return take_input(pace_ ? 1 : kReadChunk);
  return true;
}

int Server::run(const volatile sig_atomic_t& stop, const sigset_t& unblocked) {
  while (stop == 0) {
    const Wait wait = step();
    const Clock::time_point now = hooks_.now();
    pollfd fds[1] = {{line_.fd(), wait.events, 0}};
    const timespec ts = wait.until ? timeout_of(*wait.until, now) : timespec{0, 0};
    const int ready = ppoll(fds, line_.is_open() ? 1 : 0, wait.until ? &ts : nullptr, &unblocked);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (ready == 0) continue;
    if (!this->ready(fds[0].revents)) return 1;
  }
  flush_log();
  log("ended");
  return 0;
}

void log_to_stderr(const std::string& text) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  std::fprintf(stderr, "%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec,
               ts.tv_nsec / 1000000, text.c_str());
  std::fflush(stderr);
}

void announce_on_stdout(const Line& line) {
  std::printf("KD-714 unit on %s\n", line.name().c_str());
  std::fflush(stdout);
}

bool initial_map(const std::string& path, SwitchMap& map, std::string& error) {
  if (path.empty()) {
    map = default_map();
    return true;
  }
  std::ostringstream message;
  const std::optional<SwitchMap> read = read_map_file(path, message, ExtraBytes::kIgnore);
  if (!read) {
    error = message.str();
    if (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  map = *read;
  return true;
}

std::string save_map(const std::string& path, const SwitchMap& map) {
  const MapFileBytes bytes = encode_mapfile(map);
  int error = 0;
  switch (write_file_safely(path.c_str(), bytes.data(), bytes.size(), DeviceWait::Block, &error)) {
    case WriteResult::Ok:
      return "saved to " + path;
    case WriteResult::CannotOpen:
      return "NOT saved: cannot open " + path + " (" + std::strerror(error) + ")";
    case WriteResult::NotConfirmed:
      return "saved to " + path + ", but not confirmed on disc";
    case WriteResult::CannotWrite:
      break;
  }
  return "NOT saved: cannot write " + path + " (the old file is as it was): " + std::strerror(error);
}

}  // namespace kd714::unit
