// What both host sides of the exchanges agree on (protocol.hpp): which character is the unit's answer,
// the start of its block and its acceptance of a send, which characters a sound block holds, and how a
// message names a character. The sides' own tests (the screens', the engine's) cover how each acts on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "link/codec/mapblock.hpp"
#include "link/codec/protocol.hpp"

namespace kd714 {
namespace {

struct ExchangeCharCase {
  unsigned c;
  bool read_answer = false, block_start = false, send_accepted = false, block_digit = false;
  const char* described;
};

TEST(LineRules, EachCharacterCountsForWhatItIs) {
  const ExchangeCharCase cases[] = {
      {.c = 0x05, .read_answer = true, .described = "0x05 (ENQ)"},    // the unit's answer to the request
      {.c = 0x02, .block_start = true, .described = "0x02 (STX)"},    // the start of a block
      {.c = 0x04, .send_accepted = true, .described = "0x04 (EOT)"},  // the unit took the map
      {.c = 0x15, .described = "0x15 (NAK)"},
      {.c = 0x06, .described = "0x06 (ACK)"},
      {.c = 0x09, .described = "0x09 (HT)"},
      {.c = 0x00, .described = "0x00 (NUL)"},
      {.c = 0x0D, .described = "0x0D (CR)"},
      {.c = '0', .block_digit = true, .described = "0x30 '0'"},
      {.c = '9', .block_digit = true, .described = "0x39 '9'"},
      {.c = 'A', .block_digit = true, .described = "0x41 'A'"},
      {.c = 'F', .block_digit = true, .described = "0x46 'F'"},
      {.c = 'G', .described = "0x47 'G'"},
      {.c = 'a', .described = "0x61 'a'"},  // lower case is no digit of a sound block
      {.c = '/', .described = "0x2F '/'"},
      {.c = ':', .described = "0x3A ':'"},
      {.c = ' ', .described = "0x20 ' '"},
      {.c = 0x7F, .described = "0x7F"},
      {.c = 0xFF, .described = "0xFF"},
  };
  for (const ExchangeCharCase& k : cases) {
    SCOPED_TRACE(k.described);
    const auto c = static_cast<std::uint8_t>(k.c);
    EXPECT_EQ(is_read_answer(c), k.read_answer);
    EXPECT_EQ(is_block_start(c), k.block_start);
    EXPECT_EQ(is_send_accepted(c), k.send_accepted);
    EXPECT_EQ(is_block_digit(c), k.block_digit);
    EXPECT_EQ(describe_char(c), k.described);
  }
}

TEST(LineRules, AReceiveWordWithErrorBitsIsNoAnswer) {
  // The screens compare the whole word of a receive: one that timed out carries the time-out bit.
  for (const unsigned word : {0x8000u, 0x8005u, 0x8002u, 0x8004u, 0x0104u}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(is_read_answer(word));
    EXPECT_FALSE(is_block_start(word));
    EXPECT_FALSE(is_send_accepted(word));
  }
}

TEST(LineRules, BytesAreWrittenAsTwoUpperCaseHexDigits) {
  const struct {
    unsigned byte;
    const char* text;
  } cases[] = {{0x00, "00"}, {0x05, "05"}, {0x4F, "4F"}, {0xAB, "AB"}, {0xFF, "FF"}, {0x180, "80"}};
  for (const auto& k : cases) EXPECT_EQ(hex_byte(k.byte), k.text) << k.byte;
}

// Where an answer is awaited, the characters of a block are the rest of an earlier one: thrown away for
// one block's line time from the start of the wait, then a sign that the unit was still sending.
TEST(LineRules, TheCharactersOfABlockAreTheRestOfAnEarlierOneWhereAnAnswerIsAwaited) {
  using namespace std::chrono_literals;
  using Verdict = EarlierBlock::Verdict;
  const EarlierBlock::Time start = 5h;  // any point of the caller's clock
  const EarlierBlock::Time most = std::chrono::milliseconds(kQuietMostMs);
  const struct {
    unsigned c;
    EarlierBlock::Time at;  // from the start of the wait
    Verdict verdict;
  } cases[] = {
      {'0', 0ms, Verdict::kLeftover},
      {'F', 2ms, Verdict::kLeftover},
      {'7', most - 1ns, Verdict::kLeftover},
      {'7', most, Verdict::kStillSending},
      {'A', 1h, Verdict::kStillSending},
      {0x04, most, Verdict::kJudge},  // EOT: the reply, however late
      {0x05, 1h, Verdict::kJudge},    // ENQ
      {0x15, 0ms, Verdict::kJudge},   // NAK
      {0x02, 0ms, Verdict::kJudge},   // STX
      {'a', 0ms, Verdict::kJudge},    // no block holds a lower-case digit
      {'G', 0ms, Verdict::kJudge},
      {0x00, 0ms, Verdict::kJudge},  // what a receive that timed out gives
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(describe_char(static_cast<std::uint8_t>(k.c)) + " at " + std::to_string(k.at.count()) +
                 " ns");
    EarlierBlock earlier;
    earlier.begin(start);
    EXPECT_FALSE(earlier.seen());
    EXPECT_EQ(earlier.judge(static_cast<std::uint8_t>(k.c), start + k.at), k.verdict);
    EXPECT_EQ(earlier.seen(), k.verdict != Verdict::kJudge);
    if (earlier.seen()) {
      EXPECT_EQ(earlier.last(), start + k.at);
    }
  }
  // A new wait has a bound of its own and has seen nothing yet.
  EarlierBlock earlier;
  earlier.begin(start);
  EXPECT_EQ(earlier.judge('3', start + 2 * most), Verdict::kStillSending);
  earlier.begin(start + 2 * most);
  EXPECT_FALSE(earlier.seen());
  EXPECT_EQ(earlier.judge('3', start + 2 * most), Verdict::kLeftover);
  EXPECT_EQ(EarlierBlock::kMost, most);
}

}  // namespace
}  // namespace kd714
