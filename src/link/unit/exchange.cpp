/*
 * Plays the unit's side of the serial line as a state machine that does no input or output and
 * reads no clock: the caller hands in the characters that arrived and the time. An exchange goes
 * from idle, through receiving when a block comes in, to answering. The answer waits in pending()
 * until sent() has counted it out; the exchange is then logged and the state is idle again. The
 * caller also has to call tick() when deadline() falls due, and to confirm a hang-up with
 * hung_up(), because receive() drops input until then.
 */
#include "link/unit/exchange.hpp"

#include <algorithm>
#include <utility>

namespace kd714::unit {

namespace {

// Ignored characters are written out as one line once the line has been quiet for this long.
constexpr std::chrono::milliseconds kIgnoredQuiet{250};
// At most this many ignored characters are shown on one log line.
constexpr std::size_t kIgnoredShown = 16;

// None of these three is a hex digit, so inside a block they cannot be data and are taken as a new
// request.
bool opens_exchange(std::uint8_t c) { return c == kENQ || c == kHT || c == kSTX; }

bool upper_hex_digit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

long long millis(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string count_text(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::string log_char(std::uint8_t c) {
  switch (c) {
    case 0x02:
      return "STX";
    case 0x04:
      return "EOT";
    case 0x05:
      return "ENQ";
    case 0x06:
      return "ACK";
    case 0x09:
      return "HT";
    case 0x15:
      return "NAK";
    default:
      break;
  }
  std::string text = "0x" + hex_byte(c);
  if (c >= 0x20 && c < 0x7F) text += std::string(" '") + static_cast<char>(c) + "'";
  return text;
}

Unit::Unit(const SwitchMap& map, const Faults& faults, AcceptHook on_accept)
    : map_(map), faults_(faults), on_accept_(std::move(on_accept)) {
  block_.reserve(kMapBlockLength);
}

void Unit::receive(std::uint8_t c, Clock::time_point now) {
  // The line is about to drop: nothing more is taken in until hung_up() clears the flag.
  if (hang_up_wanted_) return;
  switch (state_) {
    case State::kIdle:
      if (opens_exchange(c)) {
        begin(c, now);
      } else {
        ignore(c, now);
      }
      break;
    case State::kReceiving:
      if (opens_exchange(c)) {
        // Has to come before begin(), which overwrites arrived_ with the new request.
        abandon_block(c);
        begin(c, now);
      } else {
        take_block_char(c, now);
      }
      break;
    case State::kAnswering:
      // The program does not wait for the rest of the answer: a new request drops it.
      if (opens_exchange(c)) {
        // out_sent_ is read here because log_exchange() sets it back to 0.
        answered_ += ", cut short by " + log_char(c) + " after " + count_text(out_sent_, "character");
        log_exchange(now);  // drops the rest of the answer
        discard_wanted_ = true;
        begin(c, now);
      } else {
        ignore(c, now);
      }
      break;
  }
}

void Unit::begin(std::uint8_t c, Clock::time_point now) {
  // Written out first, so that the log keeps the order in which things arrived.
  flush_ignored();
  started_ = now;
  arrived_ = log_char(c);
  if (c == kENQ) {
    if (faults_.no_answer)
      answer("", "no answer (--no-answer)", now);
    else
      answer(std::string(1, static_cast<char>(kENQ)), "ENQ", now);
  } else if (c == kHT) {
    start_read_block(now);
  } else {
    state_ = State::kReceiving;
    block_.clear();
    block_bad_at_ = 0;
    // The stall time runs from the STX, so an STX with nothing after it times out too.
    last_ = now;
    // A count of 0 is handled here because take_block_char() compares only after adding a
    // character, when the size is at least 1.
    if (faults_.hang_up_after && *faults_.hang_up_after == 0) {
      answered_ = "hung up at once (--hang-up-after 0)";
      hang_up_wanted_ = true;
    }
  }
}

void Unit::start_read_block(Clock::time_point now) {
  MapBlock block = encode_mapblock(map_);
  unsigned checksum = mapblock_checksum(map_) & 0xFFu;
  std::string what = "STX and the map block, checksum " + hex_byte(checksum);
  // Only the two checksum digits change, the data stays right. A checksum of 0xFF wraps to 0x00.
  if (faults_.bad_checksum) {
    // Any other value makes the data and checksum bytes add up to something other than 0.
    checksum = (checksum + 1) & 0xFFu;
    block[kChecksumOffset] = hex_digit(checksum >> 4);
    block[kChecksumOffset + 1] = hex_digit(checksum & 0x0F);
    what += " sent as " + hex_byte(checksum) + " (--bad-checksum)";
  }
  std::string text(1, static_cast<char>(kSTX));
  text.append(block.begin(), block.end());
  if (faults_.stop_after && *faults_.stop_after < kMapBlockLength) {
    // The 1 is the STX, which the count leaves out: a stop after 10 sends 11 characters.
    text.resize(1 + *faults_.stop_after);
    what += ", stopped after " + count_text(*faults_.stop_after, "character") + " (--stop-after)";
  }
  // Comes before the hang-up point is set: answer() clears hang_up_at_ and fills out_, whose size
  // is compared next. A hang-up after 3 gives 4, the STX and three characters.
  answer(std::move(text), std::move(what), now);
  // After N characters of the block, the STX before them; a block cut shorter by --stop-after, or a count
  // beyond the block, never gets that far, as with a send.
  if (faults_.hang_up_after && *faults_.hang_up_after < out_.size()) hang_up_at_ = 1 + *faults_.hang_up_after;
}

void Unit::take_block_char(std::uint8_t c, Clock::time_point now) {
  block_.push_back(c);
  last_ = now;
  // Counts from 1, with 0 for none, and keeps the first bad character: a lower-case 'a' in third
  // place gives 3. The block is still read to its full length before the NAK.
  if (block_bad_at_ == 0 && !upper_hex_digit(c)) block_bad_at_ = block_.size();
  if (c < 0x10) {
    // The program never sends a control character inside a block: the line is garbled.
    arrived_ += " and " + count_text(block_.size() - 1, "character") + ", then " + log_char(c);
    answer(std::string(1, static_cast<char>(kNAK)), "NAK", now);
    return;
  }
  // Checked before the full length, so a hang-up after exactly kMapBlockLength characters leaves
  // the block unjudged and map_ unchanged.
  if (faults_.hang_up_after && block_.size() == *faults_.hang_up_after) {
    arrived_ += " and " + count_text(block_.size(), "character");
    answered_ = "hung up (--hang-up-after " + std::to_string(*faults_.hang_up_after) + ")";
    hang_up_wanted_ = true;
    return;
  }
  // finish_block() leaves the receiving state on each of its paths, so block_ never grows past
  // kMapBlockLength.
  if (block_.size() == kMapBlockLength) finish_block(now);
}

void Unit::finish_block(Clock::time_point now) {
  arrived_ += " and " + count_text(block_.size(), "character");
  SwitchMap received{};
  if (block_bad_at_ != 0) {
    arrived_ += ", character " + std::to_string(block_bad_at_) + " (" + log_char(block_[block_bad_at_ - 1]) +
                ") is no hex digit";
    answer(std::string(1, static_cast<char>(kNAK)), "NAK", now);
    return;
  }
  const std::string sent_checksum(block_.begin() + kChecksumOffset, block_.end());
  // Decoded into a copy, so that a block that fails leaves map_ as it was.
  if (decode_mapblock(block_.data(), block_.size(), received) != MapBlockResult::kOk) {
    arrived_ += ", checksum " + sent_checksum + " wrong";
    answer(std::string(1, static_cast<char>(kNAK)), "NAK", now);
    return;
  }
  arrived_ += ", checksum " + sent_checksum + " good";
  if (faults_.forget) {
    // The unit confirms the map as it would, but its memory does not keep it.
    answer(std::string(1, static_cast<char>(kEOT)), "EOT; map NOT kept (--forget)", now);
    return;
  }
  // The map is kept whatever answer follows: with --no-reply or --reply the program may be told
  // something else, or nothing, although the map was taken.
  map_ = received;
  std::string what;
  std::string text;
  if (faults_.no_reply) {
    what = "no reply (--no-reply)";
  } else if (faults_.reply) {
    text = std::string(1, static_cast<char>(*faults_.reply));
    what = log_char(*faults_.reply) + " (--reply)";
  } else {
    text = std::string(1, static_cast<char>(kEOT));
    what = "EOT";
  }
  what += "; map taken";
  if (on_accept_) {
    std::string note = on_accept_(map_);
    if (!note.empty()) what += ", " + note;
  }
  answer(std::move(text), std::move(what), now);
}

// Writes its own log line instead of using log_exchange(), so this line carries no elapsed time.
void Unit::abandon_block(std::uint8_t c) {
  arrived_ += " and " + count_text(block_.size(), "character") + ", then " + log_char(c);
  answered_ = "block abandoned, no answer";
  log(std::string("send  ") + arrived_ + " -> " + answered_);
  block_.clear();
  state_ = State::kIdle;
}

void Unit::answer(std::string text, std::string what, Clock::time_point now) {
  out_ = std::move(text);
  out_sent_ = 0;
  hang_up_at_.reset();
  answered_ = std::move(what);
  state_ = State::kAnswering;
  // With nothing to send, no sent() call would end the exchange, so it is logged and closed at
  // once.
  if (out_.empty()) log_exchange(now);
}

void Unit::tick(Clock::time_point now) {
  if (ignored_count_ > 0 && now - ignored_since_ >= kIgnoredQuiet) flush_ignored();
  // A wanted hang-up can leave the state at receiving; without the check a stall would replace it
  // with a NAK.
  if (state_ == State::kReceiving && !hang_up_wanted_ && now - last_ >= kStallTimeout) {
    arrived_ += " and " + count_text(block_.size(), "character") + ", then nothing for " +
                std::to_string(millis(kStallTimeout) / 1000) + " s";
    answer(std::string(1, static_cast<char>(kNAK)), "NAK", now);
  }
}

// Uses the same conditions as tick(): if the two differ, the caller wakes for nothing or misses a
// timeout. Empty when neither timer runs.
std::optional<Clock::time_point> Unit::deadline() const {
  std::optional<Clock::time_point> when;
  if (ignored_count_ > 0) when = ignored_since_ + kIgnoredQuiet;
  if (state_ == State::kReceiving && !hang_up_wanted_) {
    const Clock::time_point stall = last_ + kStallTimeout;
    if (!when || stall < *when) when = stall;
  }
  return when;
}

std::string_view Unit::pending() const {
  if (hang_up_wanted_ || state_ != State::kAnswering) return {};
  const std::size_t end = hang_up_at_ ? std::min(*hang_up_at_, out_.size()) : out_.size();
  // A view into out_, good only until the answer changes. The length cannot go below zero, since
  // sent() asks for the hang-up as soon as out_sent_ reaches hang_up_at_.
  return std::string_view(out_).substr(out_sent_, end - out_sent_);
}

void Unit::sent(std::size_t count, Clock::time_point now) {
  if (state_ != State::kAnswering) return;
  out_sent_ = std::min(out_sent_ + count, out_.size());
  // Tested before the end of the answer, so a hang-up point on the last character still hangs up.
  // The log line waits for hung_up().
  if (hang_up_at_ && out_sent_ >= *hang_up_at_) {
    answered_ +=
        ", hung up after " + count_text(out_sent_ - 1, "character") + " of the block (--hang-up-after)";
    hang_up_wanted_ = true;
    return;
  }
  if (out_sent_ == out_.size()) log_exchange(now);
}

void Unit::hung_up(Clock::time_point now) {
  if (!hang_up_wanted_) return;
  log_exchange(now);
  hang_up_wanted_ = false;
  block_.clear();
  // Characters ignored during the answer are dropped here without a log line.
  ignored_.clear();
  ignored_count_ = 0;
}

void Unit::log_exchange(Clock::time_point now) {
  // The label rests on the text of arrived_: a block's text starts with STX and so counts as a
  // send, while adding anything to ENQ or HT would turn a read into one.
  const bool read = arrived_ == "ENQ" || arrived_ == "HT";
  log(std::string(read ? "read  " : "send  ") + arrived_ + " -> " + answered_ + " (" +
      std::to_string(millis(now - started_)) + " ms)");
  state_ = State::kIdle;
  out_.clear();
  out_sent_ = 0;
  hang_up_at_.reset();
}

// A character outside an exchange: kept for one log line once the line has been quiet for a while.
void Unit::ignore(std::uint8_t c, Clock::time_point now) {
  if (ignored_count_ < kIgnoredShown) ignored_.push_back(c);
  // Counts on past the characters kept: of 20 ignored, 16 are shown and " ..." stands for the
  // rest. Each new one restarts the quiet time.
  ++ignored_count_;
  ignored_since_ = now;
}

void Unit::flush_ignored() {
  if (ignored_count_ == 0) return;
  std::string line = "ignored " + count_text(ignored_count_, "character") + ":";
  for (std::uint8_t c : ignored_) line += " " + hex_byte(c);
  if (ignored_count_ > ignored_.size()) line += " ...";
  log(std::move(line));
  ignored_.clear();
  ignored_count_ = 0;
}

void Unit::log(std::string line) { log_.push_back(std::move(line)); }

// Leaves the log empty, so each line is handed out once.
std::vector<std::string> Unit::take_log() { return std::exchange(log_, {}); }

}  // namespace kd714::unit
