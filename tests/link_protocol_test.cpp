// What both host sides of the exchanges agree on (protocol.hpp): which character is the unit's answer,
// the start of its block and its acceptance of a send, which characters a sound block holds, and how a
// message names a character. The sides' own tests (the screens', the engine's) cover how each acts on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "link/codec/protocol.hpp"

namespace kd714 {
namespace {

struct ExchangeCharCase {
  unsigned c;
  bool read_answer, block_start, send_accepted, block_digit;
  const char* described;
};

TEST(LineRules, EachCharacterCountsForWhatItIs) {
  const ExchangeCharCase cases[] = {
      {0x05, true, false, false, false, "0x05 (ENQ)"},  // the unit's answer to the request
      {0x02, false, true, false, false, "0x02 (STX)"},  // the start of a block
      {0x04, false, false, true, false, "0x04 (EOT)"},  // the unit took the map
      {0x15, false, false, false, false, "0x15 (NAK)"}, {0x06, false, false, false, false, "0x06 (ACK)"},
      {0x09, false, false, false, false, "0x09 (HT)"},  {0x00, false, false, false, false, "0x00 (NUL)"},
      {0x0D, false, false, false, false, "0x0D (CR)"},  {'0', false, false, false, true, "0x30 '0'"},
      {'9', false, false, false, true, "0x39 '9'"},     {'A', false, false, false, true, "0x41 'A'"},
      {'F', false, false, false, true, "0x46 'F'"},     {'G', false, false, false, false, "0x47 'G'"},
      {'a', false, false, false, false, "0x61 'a'"},  // lower case is no digit of a sound block
      {'/', false, false, false, false, "0x2F '/'"},    {':', false, false, false, false, "0x3A ':'"},
      {' ', false, false, false, false, "0x20 ' '"},    {0x7F, false, false, false, false, "0x7F"},
      {0xFF, false, false, false, false, "0xFF"},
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

}  // namespace
}  // namespace kd714
