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

namespace kd714::engine {
namespace {

using namespace std::chrono_literals;
using Bytes = std::string;

// One step of the scripted unit: once `after` bytes have arrived in all, write `answer`; its last
// `one_by_one` characters one at a time, 20 ms apart, so that each comes to the engine in a read of its
// own, as the end of a block does from a real line.
struct Step {
  std::size_t after;
  Bytes answer;
  std::size_t one_by_one = 0;
};

// The unit on the master side of a pseudo-terminal, played on the test's clock: it acts whenever the
// engine's wait finds nothing ready, at the clock's time.
class PtyUnit final : public test::ClockPeer {
 public:
  PtyUnit() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    char path[128];
    ::ptsname_r(master_, path, sizeof path);
    slave_ = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(slave_, 0);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyUnit() override {
    ::close(slave_);
    ::close(master_);
  }
  PtyUnit(const PtyUnit&) = delete;
  PtyUnit& operator=(const PtyUnit&) = delete;

  int fd() const { return slave_; }

  // The steps to play, recording everything that arrives and when each byte came.
  void play(std::vector<Step> steps) { steps_ = std::move(steps); }
  const Bytes& received() const { return received_; }
  const std::vector<Clock::time_point>& times() const { return times_; }

  void act(Clock::time_point now) override {
    char c = 0;
    while (::read(master_, &c, 1) == 1) {
      received_ += c;
      times_.push_back(now);
      if (next_ < steps_.size() && received_.size() == steps_[next_].after) {
        const Step& step = steps_[next_++];
        const std::size_t whole = step.answer.size() - std::min(step.one_by_one, step.answer.size());
        put(step.answer.substr(0, whole));
        for (std::size_t i = whole; i < step.answer.size(); ++i)
          later_.push_back({now + 20ms * (i - whole + 1), step.answer[i]});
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
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0) return;
      }
    }
  }

 private:
  struct Later {
    Clock::time_point at;
    char c;
  };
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
        ReadCase{"WrongAnswerToEnq", {{1, "A"}}, Outcome::kBadAnswer, "bad answer to ENQ: 0x41 'A'"},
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
  x.start(start);  // STX, and the block as far as the port takes it
  x.stop(start + GetParam().after);
  EXPECT_EQ(x.outcome(), Outcome::kStopped);
  EXPECT_EQ(x.detail(), GetParam().detail);
  EXPECT_EQ(x.elapsed(start + 1h), GetParam().after);  // from the first character to the stop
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

}  // namespace
}  // namespace kd714::engine
