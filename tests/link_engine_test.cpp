// The exchanges of the command-line tools on a real pseudo-terminal: the engine has the slave side, a
// scripted unit answers on the master side, on a clock that the test drives (so no time-out is waited
// for in real time). Covers the answers the simulated unit never gives
// (a wrong answer to ENQ or HT, characters outside the hex digits) and the exact bytes on the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/codec/mapblock.hpp"
#include "link/engine/engine.hpp"
#include "link/tty/serial_posix.hpp"
#include "shell/map/switchmap.hpp"
#include "support/fake_link_clock.hpp"
#include "support/pty.hpp"

namespace kd714::engine {
namespace {

using namespace std::chrono_literals;
using Bytes = std::string;

// One step of the scripted unit: once `after` bytes have arrived in all, write `answer`; its last
// `one_by_one` characters one at a time, `gap` apart (20 ms), so that each comes to the engine in a read
// of its own, as the end of a block does from a real line. With `not_before` the answer comes no sooner
// than that after the first byte arrived; with `hang_up` the unit closes its end of the line instead.
struct Step {
  std::size_t after;
  Bytes answer;
  std::size_t one_by_one = 0;
  std::chrono::nanoseconds gap = 20ms;
  std::chrono::nanoseconds not_before{};
  bool hang_up = false;
};

// The unit on the master side of a pseudo-terminal, played on the test's clock: it acts whenever the
// engine's wait finds nothing ready, at the clock's time.
class PtyUnit final : public test::ClockPeer {
 public:
  PtyUnit() : pty_(O_NONBLOCK) {
    EXPECT_TRUE(pty_.ok());
    master_ = pty_.master();
    slave_ = pty_.open_raw_slave(O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(slave_, 0);
  }
  ~PtyUnit() override { ::close(slave_); }
  PtyUnit(const PtyUnit&) = delete;
  PtyUnit& operator=(const PtyUnit&) = delete;

  int fd() const { return slave_; }

  // The steps to play, recording everything that arrives and when each byte came.
  void play(std::vector<Step> steps) { steps_ = std::move(steps); }
  const Bytes& received() const { return received_; }
  const std::vector<Clock::time_point>& times() const { return times_; }
  // Characters that the unit sends by itself from `from` on, `gap` apart: the rest of a block of an
  // exchange that the program gave up.
  void babble(const Bytes& bytes, Clock::time_point from, std::chrono::nanoseconds gap) {
    for (std::size_t i = 0; i < bytes.size(); ++i) later_.push_back({from + gap * i, bytes[i]});
  }

  void act(Clock::time_point now) override {
    char c = 0;
    while (master_ >= 0 && ::read(master_, &c, 1) == 1) {
      received_ += c;
      times_.push_back(now);
      if (next_ < steps_.size() && received_.size() == steps_[next_].after) {
        const Step& step = steps_[next_++];
        if (step.hang_up) {
          pty_.hang_up();
          master_ = -1;
          return;
        }
        const Clock::time_point from = std::max(now, times_.front() + step.not_before);
        const std::size_t whole = step.answer.size() - std::min(step.one_by_one, step.answer.size());
        // A line carries the unit's characters in order: an answer comes behind what it still sends.
        if (from == now && later_.empty()) {
          put(step.answer.substr(0, whole));
        } else {
          for (std::size_t i = 0; i < whole; ++i) later_.push_back({from, step.answer[i]});
        }
        for (std::size_t i = whole; i < step.answer.size(); ++i)
          later_.push_back({from + step.gap * (i - whole + 1), step.answer[i]});
      }
    }
    while (!later_.empty() && later_.front().at <= now) {
      put(Bytes(1, later_.front().c));
      later_.pop_front();
    }
  }
  std::optional<Clock::time_point> next_act() const override {
    if (later_.empty()) return std::nullopt;
    return later_.front().at;
  }

  void put(const Bytes& bytes) const {
    if (master_ >= 0) pty_.write_bytes(bytes);
  }

 private:
  struct Later {
    Clock::time_point at;
    char c;
  };
  test::Pty pty_;
  int master_ = -1;
  int slave_ = -1;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::deque<Later> later_;
  Bytes received_;
  std::vector<Clock::time_point> times_;
};

SwitchMap sample_map() {
  SwitchMap map = default_map();
  for (std::size_t a = 0; a < kAddresses; ++a) {
    map.card[a] = static_cast<std::uint16_t>((a * 7 + 3) & 0xFF);
    map.slot[a] = static_cast<std::uint16_t>((a * 13) % 32);
  }
  map.groups[0][0] = 9;
  map.groups[7][7] = 31;
  return map;
}

// The line time of n characters.
Clock::duration line_time_of(std::size_t n) {
  return std::chrono::duration_cast<Clock::duration>(kCharTime * n);
}

Bytes block_of(const SwitchMap& map) {
  const MapBlock block = encode_mapblock(map);
  return Bytes(block.begin(), block.end());
}

// Short waits, for the faults whose message names the time-out that ran out; every other exchange runs
// with the tools' own time-outs.
Timeouts short_timeouts() {
  Timeouts t;
  t.answer = t.between = t.reply = 500ms;
  return t;
}

// Runs the exchange against the unit on a test's clock; then the unit takes what is left on the line.
Exchange run_one(PtyUnit& unit, Task task, const SwitchMap& map, std::vector<Step> steps,
                 Timeouts timeouts = {}) {
  test::FakeLinkClock clock;
  clock.add_peer(unit);
  Exchange x(unit.fd(), task, map, timeouts);
  unit.play(std::move(steps));
  run({&x}, -1, {}, 100ms, clock);
  clock.let_peers_act();
  return x;
}

TEST(EngineRead, TakesTheMapWithTheScreensBytesAndPause) {
  PtyUnit unit;
  const SwitchMap map = sample_map();
  const Exchange x = run_one(unit, Task::kRead, {}, {{1, "\x05"}, {2, "\x02" + block_of(map)}});
  ASSERT_EQ(x.outcome(), Outcome::kDone) << x.detail();
  EXPECT_TRUE(x.received() == map);
  ASSERT_EQ(unit.received(), "\x05\x09");  // nothing after the request: the block is only taken
  EXPECT_GE(unit.times()[1] - unit.times()[0], kAnswerPause - 5ms);
}

struct ReadCase {
  const char* name;
  std::vector<Step> steps;
  Outcome outcome;
  const char* detail;
  bool short_waits = false;  // the detail names the time-out, of short_timeouts()
};

Bytes with_char(Bytes block, std::size_t at, char c) {
  block[at] = c;
  return block;
}

class EngineReadFaults : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EngineReadFaults, EndWithTheirOutcome) {
  PtyUnit unit;
  const Exchange x = run_one(unit, Task::kRead, {}, GetParam().steps,
                             GetParam().short_waits ? short_timeouts() : Timeouts{});
  EXPECT_EQ(x.outcome(), GetParam().outcome);
  EXPECT_EQ(x.detail(), GetParam().detail);
}

const Bytes kDefaultBlock = block_of(default_map());

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineReadFaults,
    ::testing::Values(
        ReadCase{"WrongAnswerToEnq", {{1, "\x15"}}, Outcome::kBadAnswer, "bad answer to ENQ: 0x15 (NAK)"},
        ReadCase{"WrongAnswerToEnqThatIsNoBlockCharacter",
                 {{1, "a"}},
                 Outcome::kBadAnswer,
                 "bad answer to ENQ: 0x61 'a'"},
        // A character that only a block holds is the rest of an earlier one, never the answer.
        ReadCase{"ACharacterOfABlockIsNoAnswerToEnq",
                 {{1, "A"}},
                 Outcome::kNotOnLine,
                 "no answer to ENQ within 5 s after the rest of an earlier block"},
        ReadCase{
            "NoAnswerToEnq", {}, Outcome::kNotOnLine, "not on line: no answer to ENQ within 0.5 s", true},
        ReadCase{"WrongAnswerToHt",
                 {{1, "\x05"}, {2, "\x06"}},
                 Outcome::kNoStx,
                 "no STX: 0x06 (ACK) came after HT"},
        ReadCase{
            "NoAnswerToHt", {{1, "\x05"}}, Outcome::kNoStx, "no STX: nothing within 0.5 s after HT", true},
        // A lower-case digit passes the screens' decoder, but is no hex digit of the block.
        ReadCase{"LowerCaseDigit",
                 {{1, "\x05"}, {2, "\x02" + with_char(kDefaultBlock, 4, 'a')}},
                 Outcome::kNotHex,
                 "not a hex digit: character 5 of the map block is 0x61 'a'"},
        ReadCase{"ControlCharacterInTheChecksum",
                 {{1, "\x05"}, {2, "\x02" + with_char(kDefaultBlock, kChecksumOffset + 1, '\r')}},
                 Outcome::kNotHex,
                 "not a hex digit: character 4354 of the map block is 0x0D (CR)"},
        ReadCase{"WrongChecksum",
                 {{1, "\x05"}, {2, "\x02" + with_char(kDefaultBlock, kChecksumOffset + 1, '1')}},
                 Outcome::kBadChecksum,
                 "wrong checksum: the block carries 81, its data need 80"},
        // The checksum is the block's, however the reads divide it.
        ReadCase{"WrongChecksumArrivingACharacterARead",
                 {{1, "\x05"}, {2, "\x02" + with_char(kDefaultBlock, kChecksumOffset + 1, '1'), 3}},
                 Outcome::kBadChecksum,
                 "wrong checksum: the block carries 81, its data need 80"},
        ReadCase{
            "BlockStops",
            {{1, "\x05"}, {2, "\x02" + kDefaultBlock.substr(0, 10)}},
            Outcome::kStalled,
            "time-out: the unit stopped after 10 of 4354 characters of the map block (nothing for 0.5 s)",
            true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(EngineSend, SendsStxAndTheBlockAndTakesEot) {
  PtyUnit unit;
  const SwitchMap map = sample_map();
  const Bytes expected = "\x02" + block_of(map);
  const Exchange x = run_one(unit, Task::kSend, map, {{kSendLength, "\x04"}});
  EXPECT_EQ(x.outcome(), Outcome::kDone) << x.detail();
  EXPECT_EQ(unit.received(), expected);
}

TEST(EngineSend, AReplyOtherThanEotIsShownInHex) {
  PtyUnit unit;
  const SwitchMap map = default_map();
  const Exchange x = run_one(unit, Task::kSend, map, {{kSendLength, "\x06"}});
  EXPECT_EQ(x.outcome(), Outcome::kBadReply);
  EXPECT_EQ(x.detail(), "not accepted: the unit answered 0x06 (ACK), not EOT");
}

TEST(EngineSend, AnEarlierExchangesLeftoverIsNoReply) {
  PtyUnit unit;
  unit.put("\x04");  // an EOT of an earlier send, unread
  const Exchange x = run_one(unit, Task::kSend, default_map(), {{kSendLength, "\x15"}});
  EXPECT_EQ(x.outcome(), Outcome::kBadReply) << x.detail();  // this send's own reply: NAK
}

TEST(EngineSend, VerifyReadsTheMapBackAfterEot) {
  PtyUnit unit;
  const SwitchMap map = sample_map();
  const Exchange x =
      run_one(unit, Task::kSendVerify, map,
              {{kSendLength, "\x04"}, {kSendLength + 1, "\x05"}, {kSendLength + 2, "\x02" + kDefaultBlock}});
  ASSERT_EQ(x.outcome(), Outcome::kDone) << x.detail();
  EXPECT_TRUE(x.received() == default_map());  // what the unit holds, for the caller to compare
  EXPECT_EQ(unit.received(), "\x02" + block_of(map) + "\x05\x09");
}

// A port whose driver tells how much it holds: full (kSendLead characters) until `full_until`, then
// empty, as a line that has been held up and then takes everything. It throws away its output when
// `can_discard`.
class TellingPort final : public TtyStream {
 public:
  TellingPort(int fd, LinkClock& clock, Clock::time_point full_until, bool can_discard = true)
      : TtyStream(fd), fd_(fd), clock_(clock), full_until_(full_until), can_discard_(can_discard) {}
  std::optional<std::size_t> output_queued() const override {
    return clock_.now() < full_until_ ? kSendLead : 0;
  }
  bool discard_output() override { return can_discard_ && ::tcflush(fd_, TCOFLUSH) == 0; }

 private:
  int fd_;
  LinkClock& clock_;
  Clock::time_point full_until_;
  bool can_discard_;
};

TEST(EngineSend, HandsNothingOverWhileThePortHoldsItsLead) {
  PtyUnit unit;
  test::FakeLinkClock clock;
  clock.add_peer(unit);
  const auto start = clock.now();
  TellingPort port(unit.fd(), clock, start + 300ms);
  Exchange x(port, Task::kSend, sample_map(), Timeouts{});
  unit.play({{kSendLength, "\x04"}});
  run({&x}, -1, {}, 100ms, clock);
  clock.let_peers_act();
  EXPECT_EQ(x.outcome(), Outcome::kDone) << x.detail();
  ASSERT_EQ(unit.received(), "\x02" + block_of(sample_map()));
  // STX at once; the block once the port had room again, without anything else to wake the send.
  EXPECT_LT(unit.times()[0] - start, 250ms);
  EXPECT_GE(unit.times()[1] - start, 300ms);
}

// A send stopped: whether the unit can have had the whole block.
struct StopCase {
  const char* name;
  bool port_stays_full;             // the block is never handed over (TellingPort, full for good)
  bool can_discard;                 // the port can throw away what it holds
  std::chrono::milliseconds after;  // from STX to the stop
  const char* detail;
};

class EngineStoppedSend : public ::testing::TestWithParam<StopCase> {};

TEST_P(EngineStoppedSend, SaysWhetherTheUnitCanHaveHadTheBlock) {
  PtyUnit unit;
  test::FakeLinkClock clock;
  const auto start = clock.now();
  TellingPort port(unit.fd(), clock, GetParam().port_stays_full ? start + 1h : start, GetParam().can_discard);
  Exchange x(port, Task::kSend, sample_map(), Timeouts{});
  x.start(start);
  const auto stx = start + kQuietLine;  // the line was quiet: STX, and the block as far as the port takes it
  x.advance(stx, 0);
  x.stop(stx + GetParam().after);
  EXPECT_EQ(x.outcome(), Outcome::kStopped);
  EXPECT_EQ(x.detail(), GetParam().detail);
  EXPECT_EQ(x.elapsed(stx + 1h), GetParam().after);  // from the first character to the stop
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineStoppedSend,
    ::testing::Values(StopCase{"ThrownAwayWithinTheLineTime", false, true, 1000ms, kStoppedBefore},
                      StopCase{"HandedOverLongerThanTheLineTimeAgo", false, true, 9100ms, kStoppedAfter},
                      StopCase{"HandedOverAndNotThrownAway", false, false, 1000ms, kStoppedAfter},
                      StopCase{"NeverHandedOver", true, false, 9100ms, kStoppedBefore}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Writes to the stop descriptor at its moment, as a signal's handler does.
class Stopper final : public test::ClockPeer {
 public:
  Stopper(int fd, Clock::time_point at) : fd_(fd), at_(at) {}
  void act(Clock::time_point now) override {
    if (done_ || now < at_) return;
    done_ = true;
    EXPECT_EQ(::write(fd_, "x", 1), 1);
  }
  std::optional<Clock::time_point> next_act() const override {
    if (done_) return std::nullopt;
    return at_;
  }

 private:
  int fd_;
  Clock::time_point at_;
  bool done_ = false;
};

TEST(EngineRun, TheStopDescriptorEndsEveryWaitAtOnce) {
  PtyUnit a, b;
  Timeouts patient;  // 30 s for the reply
  Exchange xa(a.fd(), Task::kSend, default_map(), patient), xb(b.fd(), Task::kRead, {}, patient);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  test::FakeLinkClock clock;
  const auto start = clock.now();
  Stopper stopper(stop[1], start + 300ms);
  clock.add_peer(stopper);
  run({&xa, &xb}, stop[0], {}, 100ms, clock);
  const auto took = clock.now() - start;
  EXPECT_EQ(xa.outcome(), Outcome::kStopped);
  EXPECT_EQ(xb.outcome(), Outcome::kStopped);
  // The block was thrown away 0.3 s after its first character: the line cannot have carried it.
  EXPECT_EQ(xa.detail(), kStoppedBefore);
  EXPECT_EQ(xb.detail(), "interrupted");
  EXPECT_LT(took, 5s);  // a bound for "at once", far below any time-out of the exchanges
  ::close(stop[0]);
  ::close(stop[1]);
}

// ---- an earlier block still on the line

// The exchange that follows one given up: the unit still sends the rest of its block, 3000 characters at
// the line's rate, as a real unit does. Nothing goes out until it has finished, what it sent is no
// answer, and meanwhile the progress says what is waited for.
struct QuietCase {
  const char* name;
  Task task;
  std::vector<Step> steps;  // counted from the exchange's first character
};

class EngineQuietLine : public ::testing::TestWithParam<QuietCase> {};

TEST_P(EngineQuietLine, WaitsOutAnEarlierBlock) {
  PtyUnit unit;
  test::FakeLinkClock clock;
  clock.add_peer(unit);
  const auto start = clock.now();
  const Bytes rest = kDefaultBlock.substr(kMapBlockLength - 3000);
  unit.babble(rest, start, kCharTime);
  const auto babble_ends = start + kCharTime * (rest.size() - 1);
  Exchange x(unit.fd(), GetParam().task, sample_map(), Timeouts{});
  unit.play(GetParam().steps);  // the unit counts only what the program sends
  bool clearing_shown = false;
  run(
      {&x}, -1, [&] { clearing_shown = clearing_shown || x.progress(clock.now()).phase == Phase::kClearing; },
      100ms, clock);
  clock.let_peers_act();
  EXPECT_EQ(x.outcome(), Outcome::kDone) << x.detail();
  ASSERT_FALSE(unit.times().empty());
  EXPECT_GE(unit.times()[0], babble_ends + kQuietLine);  // the first character after the quiet line
  EXPECT_TRUE(clearing_shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineQuietLine,
    ::testing::Values(QuietCase{"Read", Task::kRead, {{1, "\x05"}, {2, "\x02" + kDefaultBlock}}},
                      QuietCase{"Send", Task::kSend, {{kSendLength, "\x04"}}},
                      QuietCase{"SendVerify",
                                Task::kSendVerify,
                                {{kSendLength, "\x04"},
                                 {kSendLength + 1, "\x05"},
                                 {kSendLength + 2, "\x02" + block_of(sample_map())}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The rest of the earlier block pauses for longer than the quiet line now and then, as through a loaded
// serial server: the exchange starts in the first pause, and what comes of the block after that, in
// front of the unit's answer, is neither the answer to ENQ nor the reply to the send.
TEST_P(EngineQuietLine, WaitsOutAnEarlierBlockThatPauses) {
  PtyUnit unit;
  test::FakeLinkClock clock;
  clock.add_peer(unit);
  const auto start = clock.now();
  const Bytes rest = kDefaultBlock.substr(kMapBlockLength - 3000);
  constexpr std::size_t kEvery = 700;  // characters between pauses
  constexpr auto kPause = 400ms;
  Clock::time_point at = start;
  for (std::size_t from = 0; from < rest.size(); from += kEvery) {
    const Bytes part = rest.substr(from, kEvery);
    unit.babble(part, at, kCharTime);
    at += kCharTime * part.size() + kPause;
  }
  const auto first_pause = start + kCharTime * (kEvery - 1);  // the first part's last character
  Exchange x(unit.fd(), GetParam().task, sample_map(), Timeouts{});
  unit.play(GetParam().steps);
  bool clearing_after_start = false;
  run(
      {&x}, -1,
      [&] {
        clearing_after_start = clearing_after_start ||
                               (!unit.times().empty() && x.progress(clock.now()).phase == Phase::kClearing);
      },
      100ms, clock);
  clock.let_peers_act();
  EXPECT_EQ(x.outcome(), Outcome::kDone) << x.detail();
  ASSERT_FALSE(unit.times().empty());
  // The first character went out in the first pause, with most of the earlier block still to come.
  EXPECT_GE(unit.times()[0], first_pause + kQuietLine);
  EXPECT_LT(unit.times()[0], first_pause + kPause);
  EXPECT_TRUE(clearing_after_start);
}

// A unit that never stops: the exchange starts after one block's line time, and when its first answer is
// awaited the unit is still sending for one block's line time more. A send says that the unit may have
// taken the map, a read that it gave no answer; neither calls the block's character an answer.
TEST(EngineQuietLine, AUnitThatNeverStopsIsWaitedForOneBlockAtMostAtEachWait) {
  const struct {
    Task task;
    const char* detail;
  } cases[] = {
      {Task::kSend, kStillSendingSend},
      {Task::kRead, kStillSendingRead},
  };
  for (const auto& c : cases) {
    PtyUnit unit;
    test::FakeLinkClock clock;
    clock.add_peer(unit);
    const auto start = clock.now();
    Bytes endless;
    for (int i = 0; i < 6; ++i) endless += kDefaultBlock;
    unit.babble(endless, start, kCharTime);
    Exchange x(unit.fd(), c.task, default_map(), short_timeouts());
    run({&x}, -1, {}, 100ms, clock);
    ASSERT_FALSE(unit.times().empty());
    EXPECT_GE(unit.times()[0], start + kQuietMost);
    EXPECT_LT(unit.times()[0], start + kQuietMost + 1s);
    EXPECT_EQ(x.outcome(), Outcome::kStillBusy);
    EXPECT_EQ(x.detail(), c.detail);
    // The answer is awaited one block's line time, after the pause of a read.
    const auto awaited = unit.times().back() + (c.task == Task::kRead ? kAnswerPause : 0ms);
    EXPECT_GE(clock.now() - awaited, kQuietMost);
    EXPECT_LT(clock.now() - awaited, kQuietMost + 100ms);
  }
}

// The rest of an earlier block, and then nothing: the unit is on line, but did not answer after it.
TEST(EngineQuietLine, NoAnswerAfterTheRestOfAnEarlierBlockIsToldAsSuch) {
  const struct {
    Task task;
    const char* detail;
    bool from_last;  // the time-out ran from the earlier block's last character (a send's runs from when
                     // its own block can have left, later here)
  } cases[] = {
      {Task::kRead, "no answer to ENQ within 0.5 s after the rest of an earlier block", true},
      {Task::kSend, "no reply: nothing within 0.5 s after the block and the rest of an earlier block", false},
  };
  for (const auto& c : cases) {
    PtyUnit unit;
    test::FakeLinkClock clock;
    clock.add_peer(unit);
    const auto start = clock.now();
    // 200 characters, a pause of a second (the exchange starts in it), 300 more.
    unit.babble(kDefaultBlock.substr(0, 200), start, kCharTime);
    unit.babble(kDefaultBlock.substr(200, 300), start + kCharTime * 200 + 1s, kCharTime);
    Exchange x(unit.fd(), c.task, default_map(), short_timeouts());
    run({&x}, -1, {}, 100ms, clock);
    EXPECT_EQ(x.detail(), c.detail);
    const auto last = start + kCharTime * 499 + 1s;
    EXPECT_GE(clock.now(), last + 500ms);
    if (c.from_last) {
      EXPECT_LT(clock.now(), last + 600ms);
    }
  }
}

// ---- a reply comes after the block

// A local serial device as the engine sees one (line_time_known()), on the pseudo-terminal: what is
// handed over reaches the unit at once, and the stream tells how much of it the line cannot have carried
// yet, reckoned at the line's rate from when each character was handed over, as a driver tells it.
class SerialDeviceStream final : public TtyStream {
 public:
  SerialDeviceStream(int fd, LinkClock& clock) : TtyStream(fd), clock_(clock) {}
  long write(const std::uint8_t* data, std::size_t n) override {
    const long put = TtyStream::write(data, n);
    if (put > 0) free_at_ = std::max(free_at_, clock_.now()) + kCharTime * put;
    return put;
  }
  std::optional<std::size_t> output_queued() const override {
    const auto now = clock_.now();
    if (free_at_ <= now) return 0;
    return static_cast<std::size_t>((free_at_ - now + kCharTime - 1ns) / kCharTime);
  }
  bool ready_lines(int&) override { return false; }
  bool line_time_known() const override { return true; }

 private:
  LinkClock& clock_;
  Clock::time_point free_at_{};
};

struct ReplyCase {
  const char* name;
  std::size_t after;   // the unit answers EOT once this many characters have reached it
  bool at_line_time;   // ... but not before the line can have carried them
  bool serial_device;  // the line's time is known
  Outcome outcome;
};

class EngineReplyAfterTheBlock : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(EngineReplyAfterTheBlock, CountsOnlyWhenTheBlockCanHaveArrived) {
  PtyUnit unit;
  test::FakeLinkClock clock;
  clock.add_peer(unit);
  SerialDeviceStream device(unit.fd(), clock);
  TtyStream pty(unit.fd());
  ByteStream& stream = GetParam().serial_device ? static_cast<ByteStream&>(device) : pty;
  Step eot{GetParam().after, "\x04"};
  if (GetParam().at_line_time) eot.not_before = line_time_of(GetParam().after);
  unit.play({eot});
  Exchange x(stream, Task::kSend, sample_map(), short_timeouts());
  run({&x}, -1, {}, 100ms, clock);
  EXPECT_EQ(x.outcome(), GetParam().outcome) << x.detail();
  // An EOT that came before the last characters were handed over was thrown away with them; one that
  // came after them, in the last characters' line time, is named.
  if (GetParam().outcome == Outcome::kNoReply) {
    EXPECT_EQ(x.detail().rfind("no reply: nothing within 0.5 s after the block", 0), 0u) << x.detail();
    if (GetParam().after == kSendLength - 1) {
      EXPECT_EQ(x.detail(),
                "no reply: nothing within 0.5 s after the block; 0x04 (EOT) came before the line can have "
                "carried the whole block, and is no reply");
    }
  }
}

std::vector<ReplyCase> reply_cases() {
  std::vector<ReplyCase> cases{
      {"WholeBlockAtItsLineTime", kSendLength, true, true, Outcome::kDone},
      // Where the line cannot be seen (a pseudo-terminal, a network port), what comes after the block's
      // last character has been handed over is its reply.
      {"PseudoTerminalAfterTheLastCharacter", kSendLength, false, false, Outcome::kDone},
  };
  static const char* const names[] = {"After4348", "After4349", "After4350", "After4351",
                                      "After4352", "After4353", "After4354"};
  for (std::size_t n = 4348; n < kSendLength; ++n)
    cases.push_back({names[n - 4348], n, false, true, Outcome::kNoReply});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineReplyAfterTheBlock, ::testing::ValuesIn(reply_cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- a block that comes too slowly, a line gone while the reply is awaited

TEST(EngineRead, ABlockThatTricklesEndsAtThreeTimesItsLineTime) {
  // One character every 2.5 s, each within the 3 s wait for the next: about three hours without a bound.
  Timeouts t;
  t.answer = t.between = t.reply = 3s;
  struct Case {
    Task task;
    std::vector<Step> steps;
    const char* detail;
  };
  const Bytes trickle = "\x02" + kDefaultBlock;
  const Case cases[] = {
      {Task::kRead,
       {{1, "\x05"}, {2, trickle, trickle.size(), 2500ms}},
       "the block came too slowly: 11 of 4355 characters in 27.2 s"},
      {Task::kSendVerify,
       {{kSendLength, "\x04"}, {kSendLength + 1, "\x05"}, {kSendLength + 2, trickle, trickle.size(), 2500ms}},
       "verify failed: reading back: the block came too slowly: 11 of 4355 characters in 27.2 s"},
  };
  for (const Case& c : cases) {
    PtyUnit unit;
    const Exchange x = run_one(unit, c.task, default_map(), c.steps, t);
    EXPECT_EQ(x.outcome(), Outcome::kStalled);
    EXPECT_EQ(x.detail(), c.detail);
  }
}

TEST(EngineRead, ABlockALittleSlowerThanTheLineIsTaken) {
  PtyUnit unit;
  const Bytes block = "\x02" + kDefaultBlock;
  const Exchange x = run_one(unit, Task::kRead, {}, {{1, "\x05"}, {2, block, block.size(), kCharTime * 2}},
                             short_timeouts());
  EXPECT_EQ(x.outcome(), Outcome::kDone) << x.detail();
}

TEST(EngineSend, ALineGoneWhileTheReplyIsAwaitedMayHaveDeliveredTheMap) {
  PtyUnit unit;
  Step gone{kSendLength, ""};
  gone.hang_up = true;
  const Exchange x = run_one(unit, Task::kSend, default_map(), {gone});
  EXPECT_EQ(x.outcome(), Outcome::kLineGone);
  EXPECT_EQ(x.detail(),
            "line gone: while the reply was awaited; the unit may have taken it; `kd714 read` tells");
}

}  // namespace
}  // namespace kd714::engine
