// The simulated unit's library, driven directly: its exchanges, faults and pacing through its loop on a
// line in memory with a clock of the test's own (no pseudo-terminal, no real waiting), and its command
// line from the one table of options, against its help, its manual page and the README.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "link/codec/mapblock.hpp"
#include "link/codec/protocol.hpp"
#include "link/unit/exchange.hpp"
#include "link/unit/line.hpp"
#include "link/unit/options.hpp"
#include "link/unit/serve.hpp"
#include "mapfile/codec/format.hpp"

namespace kd714::unit {
namespace {

using namespace std::chrono_literals;

// Plain char, so that they can be joined to strings with + and compared with the characters the
// unit sends.
constexpr char kENQc = static_cast<char>(kENQ);
constexpr char kHTc = static_cast<char>(kHT);
constexpr char kSTXc = static_cast<char>(kSTX);
constexpr char kEOTc = static_cast<char>(kEOT);
constexpr char kNAKc = static_cast<char>(kNAK);
constexpr char kACKc = 0x06;

// A map with every kind of entry: flags, group controls, bytes 10, 13 and 26, members in slot 7, groups
// out of order.
SwitchMap sample_map() {
  SwitchMap m{};
  for (std::size_t a = 0; a < kAddresses; ++a) {
    // Both factors are odd, so the card bytes run through all 256 values in 256 addresses and the
    // sources through 0 to 31 in 32. Address 1 gets card 10 and source 13, address 36 card 255,
    // and address 37 wraps round to card 6.
    m.card[a] = static_cast<std::uint16_t>((a * 7 + 3) & 0xFF);
    m.slot[a] = static_cast<std::uint16_t>((a * 13) % 32);
  }
  // The gaps matter: 255 stands between members, and a member follows in the last slot, so a codec
  // that stopped at the first gap would lose the 1 and the 5. The groups between the first and the
  // last get 255 in every slot.
  const std::uint16_t first[kSlots] = {9, 0, 31, 255, 7, 8, 255, 1};
  const std::uint16_t last[kSlots] = {10, 13, 26, 255, 255, 255, 255, 5};
  for (std::size_t g = 0; g < kGroups; ++g)
    for (std::size_t s = 0; s < kSlots; ++s)
      m.groups[g][s] = g == 0 ? first[s] : g == kGroups - 1 ? last[s] : 255;
  return m;
}

// The block without the STX that goes before it on the line; the tests put kSTXc in front, both
// for what they send and for what they expect. Counts of block characters therefore leave the STX
// out.
std::string block_of(const SwitchMap& map) {
  const MapBlock block = encode_mapblock(map);
  return std::string(block.begin(), block.end());
}

// The test's clock: it moves only when the test moves it.
struct FakeClock {
  Clock::time_point now{std::chrono::hours(1)};
};

// The unit's end of a line in memory. The program's side: give() puts characters on the line towards
// the unit, received() is what has come from the unit, flush() throws away what the program has written
// and the unit has not taken (as tcflush does, and packet mode tells), gone() pulls the cable.
class MemoryLine final : public Line {
 public:
  explicit MemoryLine(const FakeClock& clock) : clock_(clock) {}

  int fd() const override { return -1; }
  const std::string& name() const override { return name_; }
  bool is_open() const override { return open_; }
  void close() override {
    open_ = false;
    to_unit_.clear();
    ++closes;
  }
  bool reopen(std::string& error) override {
    if (refuse_reopen) {
      error = "refused";
      return false;
    }
    open_ = true;
    name_ = "memory-" + std::to_string(++reopens);
    return true;
  }
  void discard_output() override { ++discards; }
  ssize_t read(std::uint8_t* data, std::size_t size) override {
    if (gone_) return 0;
    if (to_unit_.empty()) {
      errno = EAGAIN;
      return -1;
    }
    const std::size_t n = std::min(size, to_unit_.size());
    std::copy_n(to_unit_.begin(), n, data);
    to_unit_.erase(to_unit_.begin(), to_unit_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<ssize_t>(n);
  }
  std::optional<std::size_t> sender_flushed() override { return std::exchange(flushed_, std::nullopt); }
  ssize_t write(const std::uint8_t* data, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) {
      received_.push_back(static_cast<char>(data[i]));
      times.push_back(clock_.now);
    }
    return static_cast<ssize_t>(size);
  }

  void give(const std::string& text) { to_unit_.insert(to_unit_.end(), text.begin(), text.end()); }
  void flush() {
    flushed_ = to_unit_.size() + flushed_.value_or(0);
    to_unit_.clear();
  }
  void gone() { gone_ = true; }
  bool has_input() const { return gone_ || flushed_.has_value() || !to_unit_.empty(); }
  std::size_t waiting() const { return to_unit_.size(); }
  // What has come from the unit since the last call.
  std::string take() { return std::exchange(received_, {}); }

  std::vector<Clock::time_point> times;  // when each character from the unit went out
  int closes = 0;
  int reopens = 0;
  int discards = 0;
  bool refuse_reopen = false;

 private:
  const FakeClock& clock_;
  std::string name_ = "memory";
  bool open_ = true;
  bool gone_ = false;
  std::optional<std::size_t> flushed_;  // what the last flush threw away, until the unit asks
  std::deque<std::uint8_t> to_unit_;
  std::string received_;
};

// A unit on a line in memory, with its loop, run on the fake clock: the test's stand-in for ppoll.
struct Rig {
  explicit Rig(const Faults& faults = {}, bool pace = false, const SwitchMap& map = default_map(),
               LinePauses pauses = {}, std::chrono::nanoseconds char_time = kCharTime)
      : line(clock),
        unit(map, faults, [this](const SwitchMap& m) { return (taken.push_back(m), std::string("kept")); }),
        server(pace, line, unit, hooks(), pauses, char_time) {}

  ServerHooks hooks() {
    ServerHooks h;
    h.now = [this] { return clock.now; };
    h.log = [this](const std::string& text) { log.push_back(text); };
    h.announce = [this](const Line& l) { announced.push_back(l.name()); };
    return h;
  }

  // Runs the loop for `span` of the fake clock: a step, then what the wait would end with (input on the
  // line when it is watched for, else the time due). False when the loop ended (the line gone).
  bool run_for(Clock::duration span) {
    // The end is fixed before the first step, so the span is measured from the present however
    // many times the loop goes round.
    const Clock::time_point end = clock.now + span;
    // The bound turns a loop that keeps reporting input or a time already due, and so would spin
    // for ever, into a failed test.
    for (int rounds = 0; rounds < 1'000'000; ++rounds) {
      const Server::Wait wait = server.step();
      // Input is handed over only when the step asked to watch for it. Otherwise the characters
      // stay on the line until time has moved on, which lets the pacing tests see them waiting.
      if ((wait.events & POLLIN) != 0 && line.has_input()) {
        if (!server.ready(POLLIN)) return false;
        continue;
      }
      // Only a time later than the end stops the run; one that falls exactly on it is still
      // served. With 1 ms left of a time-out, run_for(1ms) therefore reaches it and the unit acts.
      if (!wait.until || *wait.until > end) {
        clock.now = end;
        server.step();
        return true;
      }
      // The time due may already have passed; the clock then stands still rather than going back.
      clock.now = std::max(clock.now, *wait.until);
    }
    ADD_FAILURE() << "the loop did not settle";
    return true;
  }
  // Puts text on the line and gives the unit time to answer it.
  std::string exchange(const std::string& text, Clock::duration span = 100ms) {
    line.give(text);
    run_for(span);
    return line.take();
  }
  // Searches the whole log since the rig was made, line by line: a part that spans two lines is
  // not found, and a line from an earlier exchange counts.
  bool logged(const std::string& part) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::string all_log() const {
    std::string text;
    for (const std::string& l : log) text += l + "\n";
    return text;
  }

  // The order of the members matters, since they are built from the top down: the line keeps a
  // reference to the clock, the server is given the line and the unit, and the hooks write to
  // taken, log and announced, so all of these must exist before the unit and the server. The hooks
  // hold the address of the rig, which must therefore stay where it was made.
  FakeClock clock;
  MemoryLine line;
  std::vector<SwitchMap> taken;
  std::vector<std::string> log;
  std::vector<std::string> announced;
  Unit unit;
  Server server;
};

// Faults with what `set` sets.
template <class Set>
Faults faults(Set set) {
  Faults f;
  set(f);
  return f;
}

Faults no_answer() {
  return faults([](Faults& f) { f.no_answer = true; });
}

// A case's name in the test's name.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// --- reads ----------------------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  SwitchMap map;
};

class UnitRead : public testing::TestWithParam<ReadCase> {};

TEST_P(UnitRead, AnswersEnqThenSendsItsMapOnHtAgainAndAgain) {
  Rig rig({}, false, GetParam().map);
  // The second round shows that a finished read leaves the unit ready for another, with the same
  // map.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(rig.exchange(std::string(1, kENQc)), std::string(1, kENQc)) << attempt;
    EXPECT_EQ(rig.exchange(std::string(1, kHTc)), kSTXc + block_of(GetParam().map)) << attempt;
  }
  // rfind with position 0 matches only at the start of a line; the two lines are the ENQ of each
  // attempt.
  EXPECT_EQ(std::count_if(rig.log.begin(), rig.log.end(),
                          [](const std::string& l) { return l.rfind("read  ENQ -> ENQ (", 0) == 0; }),
            2)
      << rig.all_log();
  EXPECT_TRUE(rig.logged("read  HT -> STX and the map block, checksum ")) << rig.all_log();
}

INSTANTIATE_TEST_SUITE_P(Maps, UnitRead,
                         testing::Values(ReadCase{"default", default_map()},
                                         ReadCase{"sample", sample_map()}),
                         case_name<ReadCase>);

TEST(UnitRead, DefaultMapBlockHasChecksum80) {
  Rig rig;
  // HT by itself brings the map: no ENQ has to come first. The 0 ms in the log line follows from
  // the fake clock, which does not move while an unpaced answer goes out.
  rig.exchange(std::string(1, kHTc));
  EXPECT_TRUE(rig.logged("read  HT -> STX and the map block, checksum 80 (0 ms)")) << rig.all_log();
}

// --- sends ----------------------------------------------------------------------------------------------

struct SendCase {
  const char* name;
  Faults faults;
  // Without the STX, which the test puts in front.
  std::string block;
  std::string answer;
  bool taken;       // the unit holds the sent map afterwards
  bool accepted;    // the accept hook (--save) was called
  const char* log;  // part of the exchange's log line
};

std::string good_block() { return block_of(sample_map()); }
// Needs a sample map whose block has an A in it, since the place found is written to at once. The
// rest of the block stays sound, so the digit is the one cause of the NAK.
std::string lower_case_block() {
  std::string b = good_block();
  *std::find(b.begin(), b.end(), 'A') = 'a';
  return b;
}
std::string bad_sum_block() {
  std::string b = good_block();
  // The last character belongs to the checksum. It is swapped for another valid digit, so the
  // block keeps its length and its alphabet and fails on the sum alone.
  b.back() = b.back() == '0' ? '1' : '0';
  return b;
}
std::string control_char_block() {
  std::string b = good_block();
  // Index 300 has 300 characters before it, the count that the log line gives ahead of the 0x0D.
  b[300] = '\r';
  return b;
}

class UnitSend : public testing::TestWithParam<SendCase> {};

TEST_P(UnitSend, AnswersAndTakesTheMapAsItsFaultsSay) {
  const SendCase& c = GetParam();
  Rig rig(c.faults);
  // 3 s and more: a send without an answer stays without one.
  EXPECT_EQ(rig.exchange(kSTXc + c.block, 4s), c.answer);
  // A refused or forgotten send must leave the map the rig started with, the default map, not a
  // mixture of the two.
  EXPECT_EQ(rig.unit.map() == sample_map(), c.taken);
  // An assertion rather than an expectation, because front() below needs an element.
  ASSERT_EQ(rig.taken.size(), c.accepted ? 1u : 0u);
  if (c.accepted) {
    EXPECT_EQ(rig.taken.front(), sample_map());
  }
  EXPECT_TRUE(rig.logged(c.log)) << rig.all_log();
  // A read tells the map the unit holds.
  rig.exchange(std::string(1, kENQc));
  EXPECT_EQ(rig.exchange(std::string(1, kHTc)), kSTXc + block_of(c.taken ? sample_map() : default_map()));
}

// The answer and the fate of the map are separate things. With --reply nak the unit answers NAK
// and still takes the map, with --forget it answers EOT and keeps the old one. --no-reply silences
// only the answer to a good block: a wrong checksum still brings NAK. For the characters that are
// no hex digit, the single NAK expected also shows that the rest of the block, which follows on
// the line, gets no answer of its own.
INSTANTIATE_TEST_SUITE_P(
    Blocks, UnitSend,
    testing::Values(
        SendCase{
            "sound", {}, good_block(), std::string(1, kEOTc), true, true, "good -> EOT; map taken, kept ("},
        SendCase{"bad_checksum", {}, bad_sum_block(), std::string(1, kNAKc), false, false, " wrong -> NAK"},
        SendCase{"lower_case_digit",
                 {},
                 lower_case_block(),
                 std::string(1, kNAKc),
                 false,
                 false,
                 "(0x61 'a') is no hex digit -> NAK"},
        SendCase{"control_character",
                 {},
                 control_char_block(),
                 std::string(1, kNAKc),
                 false,
                 false,
                 "send  STX and 300 characters, then 0x0D -> NAK"},
        SendCase{"reply_ack", faults([](Faults& f) { f.reply = 0x06; }), good_block(), std::string(1, kACKc),
                 true, true, "-> ACK (--reply); map taken"},
        SendCase{"reply_nak", faults([](Faults& f) { f.reply = kNAK; }), good_block(), std::string(1, kNAKc),
                 true, true, "-> NAK (--reply); map taken"},
        SendCase{"no_reply", faults([](Faults& f) { f.no_reply = true; }), good_block(), "", true, true,
                 "-> no reply (--no-reply); map taken"},
        SendCase{"no_reply_bad_block", faults([](Faults& f) { f.no_reply = true; }), bad_sum_block(),
                 std::string(1, kNAKc), false, false, " wrong -> NAK"},
        SendCase{"forget", faults([](Faults& f) { f.forget = true; }), good_block(), std::string(1, kEOTc),
                 false, false, "-> EOT; map NOT kept (--forget)"}),
    case_name<SendCase>);

// The second map is the one the unit started with, so the unit's map at the end would look the
// same had neither send been taken; the record of the accept hook shows that both were.
TEST(UnitSend, ASecondSendReplacesTheFirst) {
  Rig rig;
  EXPECT_EQ(rig.exchange(kSTXc + good_block()), std::string(1, kEOTc));
  EXPECT_EQ(rig.exchange(kSTXc + block_of(default_map())), std::string(1, kEOTc));
  ASSERT_EQ(rig.taken.size(), 2u);
  EXPECT_EQ(rig.taken[1], default_map());
  EXPECT_EQ(rig.unit.map(), default_map());
}

TEST(UnitSend, AStalledSendIsAnsweredNakAfterThreeSeconds) {
  Rig rig;
  // One millisecond short of the time-out there is still no answer; the next millisecond brings
  // the NAK. The two calls together pin the moment to exactly 3000 ms.
  EXPECT_EQ(rig.exchange(kSTXc + good_block().substr(0, 100), kStallTimeout - 1ms), "");
  EXPECT_EQ(rig.exchange("", 1ms), std::string(1, kNAKc));
  EXPECT_TRUE(rig.logged("send  STX and 100 characters, then nothing for 3 s -> NAK (3000 ms)"))
      << rig.all_log();
  // And the line serves on.
  EXPECT_EQ(rig.exchange(kSTXc + good_block()), std::string(1, kEOTc));
}

TEST(UnitSend, ARequestInTheMiddleOfABlockAbandonsIt) {
  Rig rig;
  // The only answer is the one to the ENQ: the broken block gets no NAK. The full send that
  // follows is accepted, so the 100 characters from before are not counted into it.
  EXPECT_EQ(rig.exchange(kSTXc + good_block().substr(0, 100) + kENQc), std::string(1, kENQc));
  EXPECT_TRUE(rig.logged("send  STX and 100 characters, then ENQ -> block abandoned, no answer"))
      << rig.all_log();
  EXPECT_EQ(rig.exchange(kSTXc + good_block()), std::string(1, kEOTc));
  EXPECT_EQ(rig.unit.map(), sample_map());
}

TEST(UnitSend, StrayCharactersAreLoggedOnceTheLineIsQuiet) {
  Rig rig;
  // After 200 ms the characters are still held back, and after 300 ms they are in the log as one
  // line, so the quiet time lies between the two. 78 79 7A are x, y and z in hexadecimal.
  EXPECT_EQ(rig.exchange("xyz", 200ms), "");
  EXPECT_FALSE(rig.logged("ignored")) << rig.all_log();
  rig.run_for(100ms);
  EXPECT_TRUE(rig.logged("ignored 3 characters: 78 79 7A")) << rig.all_log();
}

// --- faults of a read -----------------------------------------------------------------------------------

TEST(UnitReadFault, NoAnswerIgnoresEnq) {
  Rig rig(no_answer());
  EXPECT_EQ(rig.exchange(std::string(1, kENQc), 2s), "");
  EXPECT_TRUE(rig.logged("read  ENQ -> no answer (--no-answer)")) << rig.all_log();
}

// Adds up the block as bytes of two hex digits each and looks at the sum modulo 256. "10F0" is 16
// + 240 = 256 and passes; "10F1" gives 257, which leaves 1, and fails. A single digit left over at
// the end is not counted, and stoul throws when a pair does not begin with a number.
bool sums_to_zero(const std::string& block) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < block.size(); i += 2)
    sum += static_cast<unsigned>(std::stoul(block.substr(i, 2), nullptr, 16));
  return sum % 256 == 0;
}

TEST(UnitReadFault, BadChecksumChangesOnlyTheChecksum) {
  Rig rig(faults([](Faults& f) { f.bad_checksum = true; }));
  const std::string got = rig.exchange(std::string(1, kHTc));
  // The substr(1) calls below step over the STX and need the full length to mean anything.
  ASSERT_EQ(got.size(), 1 + kMapBlockLength);
  EXPECT_EQ(got.substr(1, kChecksumOffset), block_of(default_map()).substr(0, kChecksumOffset));
  // Checks the sound block first, so that the failure of the next line can only come from the
  // changed checksum: one more in it, 80 to 81, makes the sum one more than a multiple of 256.
  EXPECT_TRUE(sums_to_zero(block_of(default_map())));
  EXPECT_FALSE(sums_to_zero(got.substr(1)));
  EXPECT_TRUE(rig.logged("checksum 80 sent as 81 (--bad-checksum)")) << rig.all_log();
}

class UnitStopAfter : public testing::TestWithParam<std::size_t> {};

// The count is of block characters and leaves the STX out: 0 still sends the STX, and 100 gives
// 101 characters in all. kChecksumOffset ends just before the checksum and one more cuts into it,
// while a count as long as the block or longer changes nothing. The second read shows that the
// fault is not used up by the first.
TEST_P(UnitStopAfter, EveryReadStopsAfterThatManyCharacters) {
  const std::size_t n = GetParam();
  Rig rig(faults([n](Faults& f) { f.stop_after = n; }));
  const std::string whole = kSTXc + block_of(default_map());
  for (int attempt = 1; attempt <= 2; ++attempt)
    EXPECT_EQ(rig.exchange(std::string(1, kHTc), 1s), whole.substr(0, 1 + std::min(n, kMapBlockLength)))
        << attempt;
}

INSTANTIATE_TEST_SUITE_P(Counts, UnitStopAfter,
                         testing::Values(0, 100, kChecksumOffset, kChecksumOffset + 1, kMapBlockLength,
                                         100000));

// --- hang-up ----------------------------------------------------------------------------------------------

struct HangUpCase {
  const char* name;
  std::size_t after;
  std::string request;
  std::string answer;  // what reaches the program before the line closes
  const char* log;
};

class UnitHangUp : public testing::TestWithParam<HangUpCase> {};

// The line closes within the first 10 ms. Running on for kOffLine - 20 ms ends 10 ms before the
// five seconds are up, with the line still closed and not announced; another 20 ms passes the
// moment, and the line is back under its new name. The ENQ at the end gets just its own answer, so
// nothing of the broken exchange is left, and a send that was cut off delivers no map.
TEST_P(UnitHangUp, ClosesTheLineAndOpensItAgainFiveSecondsLater) {
  const HangUpCase& c = GetParam();
  Rig rig(faults([&c](Faults& f) { f.hang_up_after = c.after; }));
  EXPECT_EQ(rig.exchange(c.request, 10ms), c.answer);
  EXPECT_FALSE(rig.line.is_open());
  EXPECT_EQ(rig.line.closes, 1);
  EXPECT_TRUE(rig.logged(c.log)) << rig.all_log();
  EXPECT_TRUE(rig.logged("line closed; it is back in 5 s")) << rig.all_log();
  rig.run_for(kOffLine - 20ms);
  EXPECT_FALSE(rig.line.is_open());
  EXPECT_TRUE(rig.announced.empty());
  rig.run_for(20ms);
  ASSERT_TRUE(rig.line.is_open());
  EXPECT_EQ(rig.announced, std::vector<std::string>{"memory-1"});
  EXPECT_TRUE(rig.logged("line open again on memory-1")) << rig.all_log();
  EXPECT_EQ(rig.exchange(std::string(1, kENQc)), std::string(1, kENQc));
  EXPECT_TRUE(rig.taken.empty());
}

// In both send cases the whole block is put on the line, yet the unit hangs up after the given
// number of characters. A count of 0 acts on the STX itself, before any character of the block.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, UnitHangUp,
    testing::Values(
        HangUpCase{"read", 50, std::string(1, kHTc), kSTXc + block_of(default_map()).substr(0, 50),
                   "read  HT -> STX and the map block, checksum 80, hung up after 50 characters of the "
                   "block (--hang-up-after)"},
        HangUpCase{"send", 50, kSTXc + good_block(), "",
                   "send  STX and 50 characters -> hung up "
                   "(--hang-up-after 50)"},
        HangUpCase{"send_at_once", 0, kSTXc + good_block(), "",
                   "send  STX -> hung up at once (--hang-up-after 0)"}),
    case_name<HangUpCase>);

TEST(UnitHangUp, ALineThatWillNotOpenAgainIsTriedEverySecond) {
  Rig rig(faults([](Faults& f) { f.hang_up_after = 10; }));
  rig.exchange(std::string(1, kHTc), 10ms);
  rig.line.refuse_reopen = true;
  // Goes half a retry past the first attempt, which is refused. The line is then let open, and one
  // more kRetry is enough to include the second attempt.
  rig.run_for(kOffLine + kRetry / 2);
  EXPECT_TRUE(rig.logged("cannot open the line again: refused")) << rig.all_log();
  rig.line.refuse_reopen = false;
  rig.run_for(kRetry);
  EXPECT_TRUE(rig.line.is_open());
}

TEST(UnitHangUp, ACountBeyondTheBlockNeverHangsUp) {
  // One more than the block is long, so the count is not reached in either direction, and two
  // reads and a send in a row show that it is not added up from one exchange to the next.
  Rig rig(faults([](Faults& f) { f.hang_up_after = kMapBlockLength + 1; }));
  for (int attempt = 1; attempt <= 2; ++attempt)
    EXPECT_EQ(rig.exchange(std::string(1, kHTc)), kSTXc + block_of(default_map())) << attempt;
  EXPECT_EQ(rig.exchange(kSTXc + good_block()), std::string(1, kEOTc));
  EXPECT_TRUE(rig.line.is_open());
  EXPECT_FALSE(rig.logged("hung up")) << rig.all_log();
}

// --- the line ----------------------------------------------------------------------------------------------

TEST(UnitLine, ALineGoneForGoodEndsTheLoop) {
  Rig rig;
  rig.line.gone();
  // False comes from ready(): the line that has gone counts as input, its read returns 0, and the
  // server tells the loop to end.
  EXPECT_FALSE(rig.run_for(1s));
  EXPECT_TRUE(rig.logged("memory: the line has gone")) << rig.all_log();
}

TEST(UnitLine, ARequestCutsAnAnswerShortAndDropsWhatTheLineHolds) {
  Rig rig({}, true);
  rig.line.give(std::string(1, kHTc));
  // One character time goes on the HT and the rest on the answer, so some nine characters are out
  // and most of the block is still to come when the ENQ arrives.
  rig.run_for(10 * kCharTime + kCharTime / 2);
  // Taking them here empties the line, so that what is read after the ENQ holds only the last of
  // the block and the answer.
  const std::size_t before = rig.line.take().size();
  EXPECT_GT(before, 0u);
  EXPECT_LT(before, 20u);
  // A character or so of the block still goes while the ENQ comes down the line.
  const std::string got = rig.exchange(std::string(1, kENQc), 10ms);
  EXPECT_TRUE(got.size() <= 3 && got.back() == kENQc) << got.size();
  EXPECT_EQ(rig.line.discards, 1);
  EXPECT_TRUE(rig.logged("read  HT -> STX and the map block, checksum 80, cut short by ENQ after "))
      << rig.all_log();
}

// --- pace
// ---------------------------------------------------------------------------------------------------

TEST(UnitPace, AReadGoesOutOneCharacterTimeApart) {
  Rig rig(faults([](Faults& f) { f.stop_after = 480; }), true);
  const Clock::time_point start = rig.clock.now;
  // 480 characters and the STX make 481.
  EXPECT_EQ(rig.exchange(std::string(1, kHTc), 2s).size(), 481u);
  ASSERT_EQ(rig.line.times.size(), 481u);
  for (std::size_t i = 1; i < rig.line.times.size(); ++i)
    ASSERT_GE(rig.line.times[i] - rig.line.times[i - 1], kCharTime) << i;
  // The HT itself takes its character time before the unit has it.
  EXPECT_GE(rig.line.times.front() - start, kCharTime);
  // One character time for the HT and 480 gaps between 481 characters make 481 as the least
  // possible; the limit leaves less than two more for the whole read, so small delays cannot add
  // up unseen.
  EXPECT_LT(rig.line.times.back() - start, 483 * kCharTime);
}

// A real line carries the block at its rate however late the unit's program is woken: on a loaded
// machine the simulated unit wakes late now and then, and its block must still be whole in the block's
// time (the program gives up a block that is not), not a late wake-up's time longer each time.
TEST(UnitPace, ALateWakeUpDoesNotSlowTheBlock) {
  Rig rig({}, true);
  const Clock::time_point start = rig.clock.now;
  rig.line.give(std::string(1, kHTc));
  rig.run_for(100 * kCharTime);
  const std::size_t before = rig.line.times.size();
  ASSERT_GT(before, 90u);
  // Ten wake-ups, each 30 character times late.
  for (int late = 0; late < 10; ++late) {
    rig.clock.now += 30 * kCharTime;
    rig.run_for(kCharTime);
  }
  rig.run_for(12s);
  ASSERT_EQ(rig.line.times.size(), 1 + kMapBlockLength);
  EXPECT_LT(rig.line.times.back() - start, (kMapBlockLength + 4) * kCharTime);
  // What a late wake-up found due went at once; after it the pace is the line's again.
  const std::vector<Clock::time_point>& t = rig.line.times;
  for (std::size_t i = t.size() - 100; i < t.size(); ++i) ASSERT_GE(t[i] - t[i - 1], kCharTime) << i;
}

TEST(UnitPace, ASendIsTakenOffTheLineOneCharacterTimeApart) {
  Rig rig({}, true);
  const Clock::time_point start = rig.clock.now;
  // The ENQ at the end serves as a marker. It abandons the block, so the unit sends nothing but
  // the answer to it, and the time of that one character tells when the last of the 482 was taken
  // off the line.
  rig.line.give(kSTXc + good_block().substr(0, 480) + kENQc);
  // After 400 character times about 82 of the 482 characters are still to be taken.
  rig.run_for(400 * kCharTime);
  // Most of it still waits on the line, where the program's flush can reach it.
  EXPECT_GT(rig.line.waiting(), 50u);
  EXPECT_EQ(rig.line.take(), "");
  rig.run_for(1s);
  ASSERT_EQ(rig.line.times.size(), 1u);
  EXPECT_GE(rig.line.times.front() - start, 482 * kCharTime);
  EXPECT_LT(rig.line.times.front() - start, 485 * kCharTime);
}

TEST(UnitPace, WhatTheProgramThrowsAwayNeverReachesTheUnit) {
  Rig rig({}, true);
  rig.line.give(kSTXc + good_block());
  rig.run_for(100 * kCharTime);
  rig.line.flush();
  // Long enough for the stalled block to be given up: the unit has no other sign that the rest
  // will not come, and answers NAK after the time-out.
  rig.run_for(kStallTimeout + 1s);
  EXPECT_TRUE(rig.logged("the program threw away what it had not sent yet")) << rig.all_log();
  EXPECT_EQ(rig.line.take(), std::string(1, kNAKc));
  EXPECT_TRUE(rig.taken.empty());
  EXPECT_EQ(rig.unit.map(), default_map());
  // The block stopped where the flush caught it, a character time or so either side of 100.
  bool near_100 = false;
  // 100 character times cover the STX and about 99 characters of the block; the range allows for
  // where in a character time the flush falls.
  for (std::size_t n = 97; n <= 101; ++n)
    near_100 =
        near_100 || rig.logged("send  STX and " + std::to_string(n) + " characters, then nothing for 3 s");
  EXPECT_TRUE(near_100) << rig.all_log();
}

// A flush that throws nothing away (a program that opens or closes the line, as ser2net does each time)
// is no news to the log; one that catches a block under way is.
TEST(UnitPace, OnlyAFlushThatThrewSomethingAwayIsLogged) {
  Rig rig({}, true);
  rig.line.flush();
  rig.run_for(1s);
  rig.line.flush();
  rig.run_for(1s);
  EXPECT_FALSE(rig.logged("the program threw away")) << rig.all_log();
  // A block under way: that flush throws the rest of it away.
  rig.line.give(kSTXc + good_block());
  rig.run_for(10 * kCharTime);
  rig.line.flush();
  rig.run_for(1s);
  EXPECT_TRUE(rig.logged("the program threw away what it had not sent yet")) << rig.all_log();
}

// --pace-rate: the same pace at a character time of its own, both ways.
TEST(UnitPace, AFasterRateKeepsItsOwnCharacterTime) {
  constexpr std::chrono::nanoseconds fast = kCharTime / 10;  // 48000 bit/s
  Rig rig(faults([](Faults& f) { f.stop_after = 480; }), true, default_map(), {}, fast);
  const Clock::time_point start = rig.clock.now;
  EXPECT_EQ(rig.exchange(std::string(1, kHTc), 2s).size(), 481u);
  ASSERT_EQ(rig.line.times.size(), 481u);
  for (std::size_t i = 1; i < rig.line.times.size(); ++i)
    ASSERT_GE(rig.line.times[i] - rig.line.times[i - 1], fast) << i;
  EXPECT_LT(rig.line.times.back() - start, 483 * fast);

  Rig send({}, true, default_map(), {}, fast);
  const Clock::time_point sent = send.clock.now;
  send.line.give(kSTXc + good_block().substr(0, 480) + kENQc);
  send.run_for(400 * fast);
  EXPECT_GT(send.line.waiting(), 50u);  // still on the line, where a flush reaches it
  send.run_for(1s);
  ASSERT_EQ(send.line.times.size(), 1u);
  EXPECT_GE(send.line.times.front() - sent, 482 * fast);
  EXPECT_LT(send.line.times.front() - sent, 485 * fast);
}

TEST(UnitPace, UnpacedTheWholeBlockGoesAtOnce) {
  Rig rig;
  // With a span of zero the clock cannot move, so every character must go out at one and the same
  // instant.
  EXPECT_EQ(rig.exchange(std::string(1, kHTc), 0ms).size(), 1 + kMapBlockLength);
}

// --- a line that pauses ------------------------------------------------------------------------------------

// After every N characters the line carries, it carries nothing for the pause; the unit goes on, and what
// it sent meanwhile comes at once after the pause.
TEST(UnitPauses, TheLineStopsAfterEveryNCharactersAndThenCarriesWhatWasHeld) {
  for (const bool pace : {false, true}) {
    SCOPED_TRACE(pace ? "paced" : "unpaced");
    Rig rig({}, pace, default_map(), {.every = 1000, .length = 300ms});
    const Clock::time_point start = rig.clock.now;
    const std::string got = rig.exchange(std::string(1, kHTc), 12s);
    EXPECT_EQ(got, kSTXc + block_of(default_map()));  // nothing lost, nothing out of order
    const std::vector<Clock::time_point>& t = rig.line.times;
    ASSERT_EQ(t.size(), 1 + kMapBlockLength);
    // Paced: how many characters came with the one before them since the last pause; none is counted
    // before the first pause or once the line rate is back.
    std::optional<std::size_t> at_once;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const Clock::duration gap = t[i] - t[i - 1];
      if (i % 1000 == 0) {
        // The pause, after the thousandth character (STX counted) and each thousandth after it.
        EXPECT_GE(gap, 300ms) << i;
        EXPECT_LT(gap, 300ms + kCharTime * 2) << i;
        at_once = 0;
      } else if (!pace) {
        EXPECT_EQ(gap, Clock::duration::zero()) << i;
      } else if (gap == Clock::duration::zero() && at_once) {
        ++*at_once;
      } else if (at_once) {
        // What the unit sent in the pause, 0.3 s at the line rate, came at once after it; then the next
        // of the unit's characters, on its own pace.
        EXPECT_GE(*at_once, 142u) << i;
        EXPECT_LE(*at_once, 145u) << i;
        EXPECT_GT(gap, Clock::duration::zero()) << i;
        EXPECT_LT(gap, kCharTime * 2) << i;
        at_once.reset();
      } else {
        EXPECT_GE(gap, kCharTime) << i;
        EXPECT_LT(gap, kCharTime * 2) << i;
      }
    }
    // Paced, the pauses cost no time in all: the unit sent on meanwhile.
    if (pace) {
      EXPECT_LT(t.back() - start, kCharTime * (kMapBlockLength + 3));
    } else {
      EXPECT_GE(t.back() - start, 4 * 300ms);
    }
  }
}

// A request in a pause cuts the unit's answer short, but what the line holds of it still comes, in front
// of the new answer: the rest of an earlier block that a program meets where it awaits an answer.
TEST(UnitPauses, WhatTheLineHoldsComesInFrontOfTheNextAnswer) {
  Rig rig({}, true, default_map(), {.every = 500, .length = 400ms});
  rig.line.give(std::string(1, kHTc));
  rig.run_for(kCharTime * 501 + 100ms);  // the first 500 characters, and 0.1 s of the pause
  const std::string before = rig.line.take();
  ASSERT_EQ(before.size(), 500u);
  const std::string got = rig.exchange(std::string(1, kENQc), 1s);
  ASSERT_GE(got.size(), 40u);
  const std::string block = kSTXc + block_of(default_map());
  EXPECT_EQ(got.substr(0, got.size() - 1), block.substr(500, got.size() - 1));  // the rest, in order
  EXPECT_EQ(got.back(), kENQc);                                                 // then the answer
  EXPECT_LT(got.size(), 60u);  // the unit stopped its block at the request
  EXPECT_TRUE(rig.logged("read  HT -> STX and the map block, checksum 80, cut short by ENQ after "))
      << rig.all_log();
}

// --- the start: the map and the save -----------------------------------------------------------------------

class UnitFiles : public testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's. Each test gets a folder of its own and so can run beside the others.
    char pattern[] = "/tmp/kd714-unit-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the path is handed on.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string bytes_of(const SwitchMap& map) {
    const MapFileBytes b = encode_mapfile(map);
    return std::string(b.begin(), b.end());
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(UnitFiles, StartsWithTheDefaultMapOrAMapFile) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<SwitchMap> map;
    const char* error;
  };
  // Bytes after a complete map are passed over, here 100 of them, whereas a file that is too short
  // is refused, and the error gives its size.
  const Case cases[] = {
      {"none", "", default_map(), ""},
      {"file", write("unit.map", bytes_of(sample_map())), sample_map(), ""},
      {"longer file", write("long.map", bytes_of(sample_map()) + std::string(100, 'x')), sample_map(), ""},
      {"short file", write("short.map", std::string(2111, '\0')), std::nullopt, "not a map file (2111 bytes"},
      {"missing", dir_ + "/missing.map", std::nullopt, "missing.map"},
  };
  for (const Case& c : cases) {
    SwitchMap map{};
    std::string error;
    EXPECT_EQ(initial_map(c.path, map, error), c.map.has_value()) << c.name;
    if (c.map) {
      EXPECT_EQ(map, *c.map) << c.name;
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(error.empty() || error.back() != '\n') << c.name;
  }
}

TEST_F(UnitFiles, SavesEachMapTaken) {
  const std::string path = dir_ + "/saved.map";
  EXPECT_EQ(save_map(path, sample_map()), "saved to " + path);
  EXPECT_EQ(read(path), bytes_of(sample_map()));
  // Saving again to the same path replaces the file: the bytes read back are those of the second
  // map alone.
  EXPECT_EQ(save_map(path, default_map()), "saved to " + path);
  EXPECT_EQ(read(path), bytes_of(default_map()));
  // A save that fails is told in the returned text, with the system's reason, and the missing
  // folders are not made.
  EXPECT_EQ(save_map(dir_ + "/no/such/folder.map", default_map()),
            "NOT saved: cannot open " + dir_ + "/no/such/folder.map (No such file or directory)");
}

// --- the command line
// ----------------------------------------------------------------------------------------

std::optional<Options> parsed(std::vector<const char*> args, std::string& error) {
  args.insert(args.begin(), "kd714-unit");
  Options options;
  if (!parse_options(static_cast<int>(args.size()), args.data(), options, error)) return std::nullopt;
  return options;
}

TEST(UnitOptions, EachOptionSetsItsField) {
  struct Case {
    std::vector<const char*> args;
    bool (*check)(const Options&);
  };
  const Case cases[] = {
      {{},
       [](const Options& o) {
         return o.link.empty() && o.device.empty() && o.map.empty() && o.save.empty() && !o.pace && !o.help &&
                !o.version;
       }},
      {{"--link", "/tmp/port"}, [](const Options& o) { return o.link == "/tmp/port"; }},
      {{"--link=/tmp/port"}, [](const Options& o) { return o.link == "/tmp/port"; }},
      {{"--device", "/dev/ttyUSB0"}, [](const Options& o) { return o.device == "/dev/ttyUSB0"; }},
      {{"--map", "-"}, [](const Options& o) { return o.map == "-"; }},
      {{"--save", "a.map", "--save", "b.map"}, [](const Options& o) { return o.save == "b.map"; }},
      {{"--pace"}, [](const Options& o) { return o.pace; }},
      {{"--no-answer"}, [](const Options& o) { return o.faults.no_answer; }},
      {{"--no-reply"}, [](const Options& o) { return o.faults.no_reply; }},
      {{"--reply", "0x06"}, [](const Options& o) { return o.faults.reply == 0x06; }},
      {{"--reply", "21"}, [](const Options& o) { return o.faults.reply == 21; }},
      {{"--reply", "nak"}, [](const Options& o) { return o.faults.reply == kNAK; }},
      {{"--reply", "EOT"}, [](const Options& o) { return o.faults.reply == kEOT; }},
      {{"--reply", "255"}, [](const Options& o) { return o.faults.reply == 255; }},
      {{"--forget"}, [](const Options& o) { return o.faults.forget; }},
      {{"--bad-checksum"}, [](const Options& o) { return o.faults.bad_checksum; }},
      {{"--stop-after", "0"}, [](const Options& o) { return o.faults.stop_after == 0u; }},
      {{"--stop-after", "0100"}, [](const Options& o) { return o.faults.stop_after == 100u; }},
      {{"--stop-after", "0x10"}, [](const Options& o) { return o.faults.stop_after == 16u; }},
      {{"--hang-up-after", "50"}, [](const Options& o) { return o.faults.hang_up_after == 50u; }},
      {{"--pace-rate", "48000"}, [](const Options& o) { return o.pace_rate == 48000 && !o.pace; }},
      {{"--pace-rate", "1000000"}, [](const Options& o) { return o.pace_rate == 1000000; }},
      {{"--pause-every", "500"},
       [](const Options& o) { return pauses_of(o).every == 500u && pauses_of(o).length == 500ms; }},
      {{"--pause-every", "0x100", "--pause", "0.25"},
       [](const Options& o) { return pauses_of(o).every == 256u && pauses_of(o).length == 250ms; }},
      {{"--pause-every", "9", "--pause", "2"}, [](const Options& o) { return pauses_of(o).length == 2s; }},
      {{}, [](const Options& o) { return pauses_of(o).every == 0u; }},
      {{"-h"}, [](const Options& o) { return o.help; }},
      {{"--help"}, [](const Options& o) { return o.help; }},
      {{"--version"}, [](const Options& o) { return o.version; }},
      // The unambiguous start of a long option's name stands for it.
      {{"--stop", "7"}, [](const Options& o) { return o.faults.stop_after == 7u; }},
      {{"--no-a", "--bad"}, [](const Options& o) { return o.faults.no_answer && o.faults.bad_checksum; }},
      {{"--li=/tmp/port"}, [](const Options& o) { return o.link == "/tmp/port"; }},
      {{"--map", "--pa"}, [](const Options& o) { return o.map == "--pa" && !o.pace; }},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<Options> o = parsed(c.args, error);
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    ASSERT_TRUE(o) << shown << error;
    EXPECT_TRUE(c.check(*o)) << shown;
  }
}

TEST(UnitOptions, ABadCommandLineIsToldInOneLine) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--reply", "300"}, "--reply wants a byte, 0 to 255 (for example 0x06 or ACK), not \"300\""},
      {{"--reply", "BEL"}, "--reply wants a byte, 0 to 255 (for example 0x06 or ACK), not \"BEL\""},
      {{"--stop-after", "x"}, "--stop-after wants a number of characters, not \"x\""},
      {{"--stop-after", "0x"}, "--stop-after wants a number of characters, not \"0x\""},
      {{"--hang-up-after", "-1"}, "--hang-up-after wants a number of characters, not \"-1\""},
      {{"--hang-up-after", "+1"}, "--hang-up-after wants a number of characters, not \"+1\""},
      {{"--pace-rate", "0"}, "--pace-rate wants a rate in bit/s, 1 to 1000000, not \"0\""},
      {{"--pace-rate", "1000001"}, "--pace-rate wants a rate in bit/s, 1 to 1000000, not \"1000001\""},
      {{"--pace-rate", "fast"}, "--pace-rate wants a rate in bit/s, 1 to 1000000, not \"fast\""},
      {{"--pause-every", "0"}, "--pause-every wants a number of characters above 0"},
      {{"--pause", "1"}, "--pause wants --pause-every: it is the length of those pauses"},
      {{"--pause-every", "9", "--pause", "0"},
       "--pause wants a number of seconds above 0, at most 60, not \"0\""},
      {{"--pause-every", "9", "--pause", "61"},
       "--pause wants a number of seconds above 0, at most 60, not \"61\""},
      {{"--pause-every", "9", "--pause", "-1"},
       "--pause wants a number of seconds above 0, at most 60, not \"-1\""},
      {{"--pause-every", "9", "--pause", "1s"},
       "--pause wants a number of seconds above 0, at most 60, not \"1s\""},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--no"}, "unknown option --no"},
      {{"--h"}, "unknown option --h"},
      {{"-x"}, "unknown option -x"},
      {{"--map"}, "--map wants a value"},
      {{"--pace=x"}, "--pace takes no value"},
      {{"--pace=false"}, "--pace takes no value"},
      {{"--no-answer=1"}, "--no-answer takes no value"},
      {{"--help=yes"}, "--help takes no value"},
      {{"extra"}, "unexpected argument \"extra\""},
      {{"--", "--pace"}, "unexpected argument \"--pace\""},
      {{"--link", "a", "--device", "b"},
       "--link and --device exclude each other: --link names a pseudo-terminal's slave side"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parsed(c.args, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(UnitOptions, TheLogNamesTheOptionsGivenWithTheirValues) {
  std::string error;
  const std::optional<Options> o = parsed(
      {"--link", "p", "--save", "s.map", "--pace", "--reply", "0x15", "--stop-after", "0x10",
       "--hang-up-after", "7", "--forget", "--pace-rate", "9600", "--pause-every", "500", "--pause", "0.25"},
      error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(describe_options(*o),
            " --pace --pace-rate 9600 --pause-every 500 --pause 0.25 --reply NAK --forget "
            "--stop-after 16 --hang-up-after 7");
  EXPECT_EQ(describe_options(Options{}), "");
}

// Reads from the source tree, whose path the build gives. A file that cannot be opened yields an
// empty text, which then fails the tests because nothing is found in it.
std::string source_file(const char* name) {
  std::ifstream in(std::string(KD714_SOURCE_DIR) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "--stop-after N" as each document writes it.
std::string help_form(const OptionEntry& o) {
  // An option that takes no value has an empty value name and gets no blank after it, because the
  // README test looks for the closing backquote right behind.
  return std::string(o.long_name()) + (o.value.empty() ? "" : " " + std::string(o.value));
}

TEST(UnitOptions, TheHelpListsEveryOptionOnALineOfItsOwn) {
  const std::string help = usage();
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const OptionEntry& o : option_table()) {
    // "  --stop-after N  stop sending ...": the names, blanks, the first line of the option's help.
    const std::string names = help_form(o);
    // A help text may run over several lines; only the first stands beside the names. Without a
    // line break find gives npos, and substr takes the whole text.
    const std::string first(o.help.substr(0, o.help.find('\n')));
    const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      // The line must end with the help text, and nothing but blanks may stand between the names
      // and it. A value shown in the help that the table does not have would be the first
      // character that is no blank, and the match would fail. The length is compared first, since
      // the subtraction of the sizes would wrap round on a shorter line.
      const std::size_t at = line.find(names + " ");
      if (at == std::string::npos || line.size() < first.size() ||
          line.compare(line.size() - first.size(), first.size(), first) != 0)
        return false;
      const std::size_t gap = at + names.size();
      return line.size() - first.size() > gap &&
             line.find_first_not_of(' ', gap) == line.size() - first.size();
    });
    EXPECT_TRUE(listed) << names << "\n" << help;
  }
  EXPECT_NE(help.find("\n  -h, --help         show this text\n"), std::string::npos) << help;
  EXPECT_EQ(help.rfind("Usage: kd714-unit [OPTION]...\n", 0), 0u);
}

// The manual page's OPTIONS: an item (.TP) for every option of the table, and none that it lacks.
TEST(UnitOptions, TheManualPageListsEveryOption) {
  std::istringstream page(source_file("man/kd714-unit.1"));
  ASSERT_FALSE(page.str().empty());
  std::vector<std::string> items;  // the line after each .TP of OPTIONS, as the reader sees it
  std::string line;
  bool options = false, item = false;
  while (std::getline(page, line)) {
    // Each section heading switches the collecting on or off, so items of other sections are not
    // taken for options.
    if (line.rfind(".SH", 0) == 0) options = line == ".SH OPTIONS";
    if (!options) continue;
    if (item) {
      std::string plain;
      for (std::size_t i = 0; i < line.size(); ++i) {
        // In the page's source a hyphen is written as a backslash and a hyphen; dropping the
        // backslash and the quotes leaves the name as the table has it.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') continue;
        if (line[i] != '"') plain += line[i];
      }
      items.push_back(plain);
    }
    // Set at the end of the round, so that it tells the next round that the line before was a .TP.
    item = line == ".TP";
  }
  for (const OptionEntry& o : option_table()) {
    // ".BI --stop-after  n": the name, then the value's name in lower case.
    std::string value(o.value);
    // Goes through unsigned char because tolower is undefined for negative values other than EOF.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const std::string name(o.long_name());
    const bool listed = std::any_of(items.begin(), items.end(), [&](const std::string& i) {
      const std::size_t at = i.find(name);
      // The name must end the line or be followed by a blank, so that it is not found as the
      // beginning of a longer one.
      return at != std::string::npos && (at + name.size() == i.size() || i[at + name.size()] == ' ') &&
             (value.empty() || i.find(" " + value) != std::string::npos);
    });
    EXPECT_TRUE(listed) << name;
  }
  // The other direction: an item left in the page after its option has gone from the table fails
  // here. Only the names are compared, as the first loop has already looked at the values.
  for (const std::string& i : items) {
    const bool known = std::any_of(option_table().begin(), option_table().end(), [&](const OptionEntry& o) {
      const std::string name(o.long_name());
      const std::size_t at = i.find(name);
      return at != std::string::npos && (at + name.size() == i.size() || i[at + name.size()] == ' ');
    });
    EXPECT_TRUE(known) << "the manual page lists " << i;
  }
}

TEST(UnitOptions, TheReadmeListsEveryOption) {
  const std::string readme = source_file("README.md");
  // The bars and backquotes on both sides make the match cover a whole cell of the table, so
  // neither a mention in running text nor a missing value name passes.
  for (const OptionEntry& o : option_table())
    EXPECT_NE(readme.find("| `" + help_form(o) + "` |"), std::string::npos) << help_form(o);
}

}  // namespace
}  // namespace kd714::unit
