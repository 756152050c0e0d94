// The exchanges of the command-line tools; see engine.hpp.
#include "link/engine/engine.hpp"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "link/tty/serial_posix.hpp"

namespace kd714::engine {

namespace {

constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;

// How long after the last character of an earlier block's rest the progress still says that it is
// waited out: the rest comes in bursts where a server pauses.
constexpr std::chrono::seconds kClearingShown{1};

// "5 s", "0.5 s".
std::string seconds(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

// "27.2 s": a time taken, to a tenth of a second.
std::string tenths(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

std::string of_block(std::size_t n, std::size_t total, const char* what) {
  return std::to_string(n) + " of " + std::to_string(total) + " characters of " + what;
}

// The line time of n characters.
Clock::duration line_time(std::size_t n) {
  return std::chrono::duration_cast<Clock::duration>(kCharTime * n);
}

}  // namespace

Exchange::Exchange(int fd, Task task, const SwitchMap& map, const Timeouts& timeouts)
    : own_stream_(std::make_unique<TtyStream>(fd)),
      stream_(own_stream_.get()),
      task_(task),
      timeouts_(timeouts) {
  if (task != Task::kRead) block_ = encode_mapblock(map);
}

Exchange::Exchange(ByteStream& stream, Task task, const SwitchMap& map, const Timeouts& timeouts)
    : stream_(&stream), task_(task), timeouts_(timeouts) {
  if (task != Task::kRead) block_ = encode_mapblock(map);
}

void Exchange::start(Clock::time_point now) {
  started_ = now;
  outcome_ = Outcome::kRunning;
  if (stream_->fd() < 0) {
    finish(Outcome::kLineGone, "line gone: the port is not open", now);
    return;
  }
  // Whatever an earlier exchange left on the line is not the answer to this one, nor what the unit still
  // sends of it: that is waited out first.
  stream_->discard_input();
  cleared_ = false;
  enter(Step::kAwaitQuiet, now, now + kQuietMost);
  quiet_by_ = now + kQuietLine;
  advance(now, 0);
}

void Exchange::wait_quiet(Clock::time_point now) {
  std::uint8_t junk[256];
  for (;;) {
    const long n = stream_->read(junk, sizeof junk);
    if (n < 0) {
      line_gone_ = true;
      return;
    }
    if (n == 0) break;
    cleared_ = true;
    quiet_by_ = now + kQuietLine;
  }
  // Quiet, or the longest wait is over: a unit that never stops talking is the exchange's to find.
  if (now >= quiet_by_ || now >= until_) begin_exchange(now);
}

void Exchange::begin_exchange(Clock::time_point now) {
  if (task_ == Task::kRead) {
    begin_read(now);
    return;
  }
  sent_ = 0;
  stx_out_ = false;
  early_.reset();
  enter(Step::kSendStx, now, now + timeouts_.answer);
}

void Exchange::begin_read(Clock::time_point now) {
  // Whatever an earlier exchange left on the line is not the answer to this one.
  stream_->discard_input();
  decoder_.reset();
  got_ = 0;
  enter(Step::kSendEnq, now, now + timeouts_.answer);
}

void Exchange::enter(Step step, Clock::time_point, Clock::time_point until) {
  step_ = step;
  until_ = until;
  recheck_.reset();
  modem_down_ = false;
  lead_full_ = false;
  lead_recheck_.reset();
}

short Exchange::events() const {
  if (finished()) return 0;
  return static_cast<short>(step_events() | stream_->own_events());
}

short Exchange::step_events() const {
  switch (step_) {
    case Step::kSendEnq:
    case Step::kSendHt:
    case Step::kSendStx:
    case Step::kSendBlock:
      return modem_down_ || lead_full_ ? 0 : POLLOUT;
    case Step::kAwaitQuiet:
    case Step::kAwaitEnq:
    case Step::kAwaitStx:
    case Step::kReceive:
    case Step::kAwaitReply:
      return POLLIN;
    case Step::kPause:
    case Step::kFinished:
      break;
  }
  return 0;
}

std::optional<Clock::time_point> Exchange::deadline() const {
  if (finished()) return std::nullopt;
  if (step_ == Step::kAwaitQuiet) return std::min(quiet_by_, until_);
  if (modem_down_ && recheck_ && *recheck_ < until_) return recheck_;
  if (lead_full_ && lead_recheck_ && *lead_recheck_ < until_) return lead_recheck_;
  return until_;
}

// DSR and CTS up, or not reported: a character may go. Otherwise look again in a while.
bool Exchange::line_ready(Clock::time_point now) {
  int lines = 0;
  if (!stream_->ready_lines(lines) || (lines & (TIOCM_DSR | TIOCM_CTS)) == (TIOCM_DSR | TIOCM_CTS)) {
    modem_down_ = false;
    return true;
  }
  modem_down_ = true;
  recheck_ = now + kModemRecheck;
  return false;
}

Clock::time_point Exchange::on_line_by(Clock::time_point now) const {
  const auto out = send_started_ + std::chrono::duration_cast<Clock::duration>(kCharTime * sent_);
  return std::max(now, out);
}

bool Exchange::put(std::uint8_t c, Clock::time_point now) {
  if (!line_ready(now)) return false;
  const long n = stream_->write(&c, 1);
  if (n == 1) return true;
  if (n == 0) return false;
  line_gone_ = true;
  return false;
}

std::optional<std::uint8_t> Exchange::take_one(Clock::time_point) {
  std::uint8_t c = 0;
  const long n = stream_->read(&c, 1);
  if (n == 1) return c;
  if (n == 0) return std::nullopt;
  line_gone_ = true;  // 0 bytes or an error: the far end has hung up or the adapter has gone
  return std::nullopt;
}

void Exchange::receive_block(Clock::time_point now) {
  std::uint8_t data[kMapBlockLength];
  const long n = stream_->read(data, kMapBlockLength - got_);
  if (n == 0) return;
  if (n < 0) {
    line_gone_ = true;
    return;
  }
  for (long i = 0; i < n; ++i) {
    const std::uint8_t c = data[i];
    ++got_;
    if (!is_block_digit(c)) {
      finish(
          Outcome::kNotHex,
          "not a hex digit: character " + std::to_string(got_) + " of the map block is " + describe_char(c),
          now);
      return;
    }
    decoder_.feed(c);
    last_two_[0] = last_two_[1];
    last_two_[1] = c;
  }
  last_in_ = now;
  until_ = std::min(now + timeouts_.between, block_by_);
  if (decoder_.state() == MapBlockDecoder::State::kAccepted) {
    received_ = decoder_.map();
    finish(Outcome::kDone, verifying_ ? "sent, accepted and read back" : "read, checksum good", now);
  } else if (decoder_.state() == MapBlockDecoder::State::kBadChecksum) {
    // The checksum characters as they came, whichever reads brought them.
    const unsigned carried = digit_value(last_two_[0]) * 16u + digit_value(last_two_[1]);
    const unsigned needed = (carried - (decoder_.csum() & 0xFFu)) & 0xFFu;
    finish(Outcome::kBadChecksum,
           "wrong checksum: the block carries " + hex_byte(carried) + ", its data need " + hex_byte(needed),
           now);
  }
}

void Exchange::send_block(Clock::time_point now) {
  lead_full_ = false;
  while (sent_ < kSendLength) {
    if (!line_ready(now)) return;
    std::size_t count = kSendLength - sent_;
    if (const std::optional<std::size_t> queued = stream_->output_queued()) {
      if (*queued >= kSendLead) {
        // Ask again when about half the lead has gone out.
        lead_full_ = true;
        lead_recheck_ = now + std::chrono::ceil<Clock::duration>(lead_pause(*queued, kSendLead));
        return;
      }
      count = std::min(count, kSendLead - *queued);
    }
    // What arrived before the block's last characters were handed over is not its reply.
    if (sent_ + count == kSendLength) stream_->discard_input();
    const long n = stream_->write(block_.data() + (sent_ - 1), count);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      until_ = on_line_by(now) + timeouts_.between;
      continue;
    }
    if (n == 0) return;
    line_gone_ = true;
    return;
  }
  enter(Step::kAwaitReply, now, on_line_by(now) + timeouts_.reply);
  earlier_.begin(now.time_since_epoch());
}

void Exchange::advance(Clock::time_point now, short revents) {
  if (finished()) return;
  stream_->service(revents);
  if ((revents & kGone) != 0 && (revents & POLLIN) == 0) line_gone_ = true;
  while (!finished() && !line_gone_) {
    const Step before = step_;
    switch (step_) {
      case Step::kAwaitQuiet:
        wait_quiet(now);
        break;
      case Step::kSendEnq:
        if (put(kReadRequest, now)) {
          enq_sent_ = now;
          enter(Step::kPause, now, now + kAnswerPause);
        }
        break;
      case Step::kPause:
        if (now >= until_) {
          enter(Step::kAwaitEnq, now, now + timeouts_.answer);
          earlier_.begin(now.time_since_epoch());
        }
        break;
      case Step::kAwaitEnq:
        if (const auto c = take_answer(now, timeouts_.answer)) {
          if (!is_read_answer(*c)) {
            finish(Outcome::kBadAnswer, "bad answer to ENQ: " + describe_char(*c), now);
            break;
          }
          enter(Step::kSendHt, now, now + timeouts_.answer);
        }
        break;
      case Step::kSendHt:
        if (put(kReadGoAhead, now)) enter(Step::kAwaitStx, now, now + timeouts_.answer);
        break;
      case Step::kAwaitStx:
        if (const auto c = take_one(now)) {
          if (!is_block_start(*c)) {
            finish(Outcome::kNoStx, "no STX: " + describe_char(*c) + " came after HT", now);
            break;
          }
          // However steadily its characters come, the block must be whole within its deadline.
          stx_in_ = last_in_ = now;
          block_by_ = now + kBlockDeadline;
          enter(Step::kReceive, now, std::min(now + timeouts_.between, block_by_));
        }
        break;
      case Step::kReceive:
        receive_block(now);
        break;
      case Step::kSendStx:
        if (put(kBlockStart, now)) {
          send_started_ = now;
          stx_out_ = true;
          sent_ = 1;
          enter(Step::kSendBlock, now, now + timeouts_.between);
        }
        break;
      case Step::kSendBlock:
        send_block(now);
        break;
      case Step::kAwaitReply:
        take_reply(now);
        break;
      case Step::kFinished:
        break;
    }
    // A step that took a character may find the next one waiting: go on until nothing moves.
    if (step_ == before) break;
  }
  if (finished()) return;
  if (line_gone_) {
    const std::string why = stream_->gone_reason().empty() ? "" : " (" + stream_->gone_reason() + ")";
    switch (step_) {
      case Step::kReceive:
        finish(Outcome::kLineGone,
               "line gone: after " + of_block(got_, kMapBlockLength, "the map block") + why, now);
        break;
      case Step::kSendBlock:
        finish(Outcome::kLineGone, "line gone: after " + of_block(sent_, kSendLength, "the send") + why, now);
        break;
      case Step::kAwaitReply:
        // The whole block was handed over: the unit may well have taken it before the line went.
        finish(Outcome::kLineGone,
               "line gone: while the reply was awaited" + why +
                   "; the unit may have taken it; `kd714 read` tells",
               now);
        break;
      default:
        finish(Outcome::kLineGone,
               "line gone: " + (why.empty() ? std::string("the device hung up") : stream_->gone_reason()),
               now);
        break;
    }
    return;
  }
  if (now >= until_) timed_out(now);
}

void Exchange::timed_out(Clock::time_point now) {
  const std::string modem = modem_down_ ? " (DSR and CTS are not both up)" : "";
  switch (step_) {
    case Step::kSendEnq:
      finish(Outcome::kNotOnLine,
             "not on line: ENQ could not go out within " + seconds(timeouts_.answer) + modem, now);
      break;
    case Step::kSendStx:
      finish(Outcome::kNotOnLine,
             "not on line: STX could not go out within " + seconds(timeouts_.answer) + modem, now);
      break;
    case Step::kAwaitEnq:
      // A unit that sent the rest of an earlier block is on line, but did not answer after it.
      finish(Outcome::kNotOnLine,
             earlier_.seen() ? "no answer to ENQ within " + seconds(timeouts_.answer) +
                                   " after the rest of an earlier block"
                             : "not on line: no answer to ENQ within " + seconds(timeouts_.answer),
             now);
      break;
    case Step::kSendHt:
      finish(Outcome::kStalled, "time-out: HT could not go out within " + seconds(timeouts_.answer) + modem,
             now);
      break;
    case Step::kAwaitStx:
      finish(Outcome::kNoStx, "no STX: nothing within " + seconds(timeouts_.answer) + " after HT", now);
      break;
    case Step::kReceive:
      if (now >= block_by_ && now < last_in_ + timeouts_.between) {
        finish(Outcome::kStalled,
               "the block came too slowly: " + std::to_string(1 + got_) + " of " +
                   std::to_string(kSendLength) + " characters in " + tenths(now - stx_in_),
               now);
        break;
      }
      finish(Outcome::kStalled,
             "time-out: the unit stopped after " + of_block(got_, kMapBlockLength, "the map block") +
                 " (nothing for " + seconds(timeouts_.between) + ")",
             now);
      break;
    case Step::kSendBlock:
      finish(Outcome::kStalled,
             "time-out: the line took nothing for " + seconds(timeouts_.between) + " after " +
                 of_block(sent_, kSendLength, "the send") + modem,
             now);
      break;
    case Step::kAwaitReply:
      finish(Outcome::kNoReply,
             "no reply: nothing within " + seconds(timeouts_.reply) + " after the block" +
                 (earlier_.seen() ? std::string(" and the rest of an earlier block") : std::string()) +
                 (early_ ? "; " + describe_char(*early_) +
                               " came before the line can have carried the whole block, and is no reply"
                         : std::string()),
             now);
      break;
    case Step::kAwaitQuiet:
    case Step::kPause:
    case Step::kFinished:
      break;
  }
}

std::optional<std::uint8_t> Exchange::take_answer(Clock::time_point now, std::chrono::milliseconds timeout) {
  while (const auto c = take_one(now)) {
    switch (earlier_.judge(*c, now.time_since_epoch())) {
      case EarlierBlock::Verdict::kJudge:
        return c;
      case EarlierBlock::Verdict::kLeftover:
        // The unit answers once it has finished: the wait's time-out runs from its last character.
        until_ = std::max(until_, now + timeout);
        continue;
      case EarlierBlock::Verdict::kStillSending:
        finish(Outcome::kStillBusy,
               task_ == Task::kRead || verifying_ ? kStillSendingRead : kStillSendingSend, now);
        return std::nullopt;
    }
  }
  return std::nullopt;
}

void Exchange::take_reply(Clock::time_point now) {
  while (const auto c = take_answer(now, timeouts_.reply)) {
    if (stream_->line_time_known() && now < send_started_ + line_time(kSendLength) - kReplySlack) {
      // Sooner than the line can have carried the whole block to the unit: not its answer to it.
      early_ = *c;
      continue;
    }
    if (!is_send_accepted(*c)) {
      finish(Outcome::kBadReply, "not accepted: the unit answered " + describe_char(*c) + ", not EOT", now);
    } else if (task_ == Task::kSendVerify) {
      verifying_ = true;
      begin_read(now);
    } else {
      finish(Outcome::kDone, "sent and accepted", now);
    }
    return;
  }
}

bool Exchange::sending() const {
  return !verifying_ && task_ != Task::kRead &&
         (step_ == Step::kAwaitQuiet || step_ == Step::kSendStx || step_ == Step::kSendBlock ||
          step_ == Step::kAwaitReply);
}

void Exchange::stop(Clock::time_point now) {
  if (finished()) return;
  if (verifying_) {
    finish(Outcome::kStopped, "interrupted while reading the map back: the unit had accepted it", now);
  } else if (sending()) {
    finish(Outcome::kStopped, "", now);  // the outcome follows from what the port could take back
  } else {
    finish(Outcome::kStopped, "interrupted", now);
  }
}

void Exchange::finish(Outcome outcome, std::string detail, Clock::time_point now) {
  if (sending() && outcome != Outcome::kDone && outcome != Outcome::kBadReply) {
    // The rest of the block must not reach the unit once the send is given up: not while the port is let
    // go, nor after it (a serial device's close waits for what it holds to drain).
    const bool thrown_away = stream_->discard_output();
    if (outcome == Outcome::kStopped) {
      // The unit lacks the rest when it was never handed over; when it was, only when it was thrown away
      // before the line can have carried the whole block since its first character.
      const bool whole_handed = sent_ == kSendLength;
      const bool line_could_carry = stx_out_ && now - send_started_ >= line_time(kSendLength);
      detail = !whole_handed || (thrown_away && !line_could_carry) ? kStoppedBefore : kStoppedAfter;
    }
  }
  if (verifying_ && outcome != Outcome::kDone && outcome != Outcome::kStopped)
    detail = "verify failed: reading back: " + detail;
  outcome_ = outcome;
  detail_ = std::move(detail);
  step_ = Step::kFinished;
  ended_ = now;
}

Clock::duration Exchange::elapsed(Clock::time_point now) const {
  const Clock::time_point from = task_ != Task::kRead && stx_out_ ? send_started_ : started_;
  return (finished() ? ended_ : now) - from;
}

Progress Exchange::progress(Clock::time_point now) const {
  // What a verify's read still takes once its send is through.
  const Clock::duration read_time = kAnswerPause + line_time(kMapBlockLength);
  const Clock::duration after_send = task_ == Task::kSendVerify ? read_time : Clock::duration{};
  Progress p;
  p.verifying = verifying_;
  // While the line is to be quiet, the exchange shows as about to start, unless the unit is still
  // sending something: then as waiting for it.
  const Step shown = step_ != Step::kAwaitQuiet ? step_
                     : task_ == Task::kRead     ? Step::kSendEnq
                                                : Step::kSendStx;
  switch (shown) {
    case Step::kSendEnq:
    case Step::kPause:
    case Step::kAwaitEnq:
    case Step::kSendHt:
    case Step::kAwaitStx: {
      p.phase = Phase::kRequest;
      p.total = kMapBlockLength;
      const Clock::duration pause = shown == Step::kPause     ? std::max(Clock::duration{}, until_ - now)
                                    : shown == Step::kSendEnq ? Clock::duration(kAnswerPause)
                                                              : Clock::duration{};
      p.left = pause + line_time(kMapBlockLength);
      break;
    }
    case Step::kReceive:
      p.phase = Phase::kReceiving;
      p.total = kMapBlockLength;
      p.done = got_;
      p.left = line_time(kMapBlockLength - got_);
      break;
    case Step::kSendStx:
      p.phase = Phase::kSending;
      p.total = kSendLength;
      p.left = line_time(kSendLength) + after_send;
      break;
    case Step::kSendBlock:
    case Step::kAwaitReply: {
      // The characters written so far, as far as the line can have carried them.
      const auto carried = static_cast<std::size_t>((now - send_started_) / kCharTime);
      p.total = kSendLength;
      p.done = std::min(sent_, carried);
      p.phase = step_ == Step::kAwaitReply && p.done == kSendLength ? Phase::kReplying : Phase::kSending;
      p.left = line_time(kSendLength - p.done) + after_send;
      break;
    }
    case Step::kFinished:
      p.phase = Phase::kFinished;
      p.total = p.done = 1;
      break;
    case Step::kAwaitQuiet:
      break;
  }
  if (step_ == Step::kAwaitQuiet && cleared_) p.phase = Phase::kClearing;
  // While the rest of an earlier block comes where the first answer is awaited (a send's reply wait may
  // also run while its own block is still on the line), and a little after it.
  if ((step_ == Step::kAwaitEnq || step_ == Step::kAwaitReply) && earlier_.seen() &&
      now.time_since_epoch() - earlier_.last() < kClearingShown)
    p.phase = Phase::kClearing;
  return p;
}

void run(const std::vector<Exchange*>& exchanges, int stop_fd, const std::function<void()>& on_tick,
         std::chrono::milliseconds tick, LinkClock& clock) {
  Clock::time_point now = clock.now();
  for (Exchange* x : exchanges) x->start(now);
  Clock::time_point next_tick = now + tick;
  std::vector<pollfd> fds(exchanges.size() + 1);
  for (;;) {
    if (std::all_of(exchanges.begin(), exchanges.end(), [](const Exchange* x) { return x->finished(); }))
      break;
    fds[0] = {stop_fd, POLLIN, 0};
    std::optional<Clock::time_point> wake;
    if (on_tick) wake = next_tick;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      const Exchange& x = *exchanges[i];
      const short events = x.finished() ? short{0} : x.events();
      // A descriptor with nothing to wait for is left out: a hung-up one would wake the loop at once.
      fds[i + 1] = {events != 0 ? x.fd() : -1, events, 0};
      if (const auto d = x.deadline(); d && (!wake || *d < *wake)) wake = d;
    }
    const int ready = clock.wait(fds, wake);
    now = clock.now();
    if (ready < 0 && errno != EINTR) {
      for (Exchange* x : exchanges) x->stop(now);
      break;
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      for (Exchange* x : exchanges) x->stop(now);
      break;
    }
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      exchanges[i]->advance(now, ready > 0 ? fds[i + 1].revents : short{0});
    }
    if (on_tick && now >= next_tick) {
      on_tick();
      next_tick = now + tick;
    }
  }
  if (on_tick) on_tick();
}

}  // namespace kd714::engine
