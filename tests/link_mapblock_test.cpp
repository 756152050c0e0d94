// The map block: encoding a map for the line and decoding what arrives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/codec/mapblock.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714 {
namespace {

// Takes n characters of the block from offset at, so that a case can compare them with a literal.
// Both ends are used as they come: at + n must not pass the end of the block.
std::string chars(const MapBlock& block, std::size_t at, std::size_t n) {
  return std::string(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + n));
}

// Replaces the two checksum characters of a raw block by ones that make it pass.
void fix_checksum(std::vector<std::uint8_t>& block) {
  // The sum is taken from the decoder itself, so it counts odd characters just as decoding will.
  // Call this after the last change to the data. A control character there stops the decoder early
  // and fails the assertion, which leaves this helper but not the test that called it.
  MapBlockDecoder d;
  for (std::size_t i = 0; i < kChecksumOffset; ++i) d.feed(block[i]);
  ASSERT_EQ(d.state(), MapBlockDecoder::State::kChecksumHigh);
  // The outer mask matters when the sum already ends in 0x00: 0x100 - 0 would need three digits
  // and becomes 00. A sum ending in 0x80 needs 0x80, written as '8' and '0'.
  const unsigned need = (0x100u - (d.csum() & 0xFFu)) & 0xFFu;
  block[kChecksumOffset] = hex_digit(need >> 4);
  block[kChecksumOffset + 1] = hex_digit(need & 0x0F);
}

// A vector copy of the encoded block, which a case can damage before decoding it.
std::vector<std::uint8_t> raw(const SwitchMap& map) {
  const MapBlock b = encode_mapblock(map);
  return {b.begin(), b.end()};
}

TEST(MapBlockEncode, DefaultMapBlock) {
  const MapBlock block = encode_mapblock(default_map());
  ASSERT_EQ(block.size(), 4354u);
  EXPECT_EQ(chars(block, 0, 4), "0000");                              // switch 1 of panels 1 and 2
  // Two characters go to each address, and the addresses run through the panels of one switch
  // before the next switch: (32 - 1) * 32 + (5 - 1) = 996. The slot section has the same order.
  EXPECT_EQ(chars(block, 2 * 996, 2), "1F");                          // switch 32 of panel 5: destination 31
  EXPECT_EQ(chars(block, kSlotOffset + 2 * 996, 2), "04");            // its source: panel 5
  EXPECT_EQ(chars(block, kGroupOffset, 256), std::string(256, 'F'));  // every group slot empty
  EXPECT_EQ(chars(block, kChecksumOffset, 2), "80");
  EXPECT_EQ(mapblock_checksum(default_map()), 0x80u);
}

TEST(MapBlockEncode, MemberWords) {
  struct Case {
    std::uint16_t member;
    const char* word;
  };
  // The second character is '0' plus member / 8, and the last two are member % 8 times 32 in hex.
  // So 9 gives 01 and 20. From 80 on the second character runs past '9': 80 / 8 = 10 gives ':',
  // and 254 / 8 = 31 gives 'O'. 255 is the empty slot and goes out as FFFF.
  const Case cases[] = {{0, "0000"},  {1, "0020"},  {7, "00E0"},   {8, "0100"},  {9, "0120"},
                        {15, "01E0"}, {31, "03E0"}, {255, "FFFF"}, {80, "0:00"}, {254, "0OC0"}};
  for (const Case& c : cases) {
    SwitchMap map = default_map();
    map.groups[3][5] = c.member;
    const MapBlock block = encode_mapblock(map);
    EXPECT_EQ(chars(block, kGroupOffset + 4 * (3 * 8 + 5), 4), c.word) << c.member;
    // The checksum byte makes the bytes on the line add up to 0 modulo 256.
    SwitchMap back;
    // Below 80, member / 8 is at most 9 and its character is a true digit. The ':' of member 80
    // would be read as 3, not 10, so decoding is checked only for the smaller members.
    if (c.member < 80) {
      EXPECT_EQ(decode_mapblock(block.data(), block.size(), back), MapBlockResult::kOk) << c.member;
    }
  }
}

TEST(MapBlockEncode, OnlyTheLowByteTravels) {
  SwitchMap high = default_map();
  SwitchMap low = default_map();
  high.card[10] = 0x1A5;
  low.card[10] = 0xA5;
  high.slot[20] = 0x3FF;
  low.slot[20] = 0xFF;
  const MapBlock a = encode_mapblock(high);
  const MapBlock b = encode_mapblock(low);
  EXPECT_EQ(chars(a, 20, 2), "A5");
  EXPECT_EQ(chars(a, kSlotOffset + 40, 2), "FF");
  // The dropped high parts, 0x100 and 0x300, are multiples of 256, so they cannot show in the two
  // checksum characters either.
  EXPECT_EQ(a, b);  // checksum included
}

TEST(MapBlockEncode, ChecksumOf256GoesOutAs00) {
  SwitchMap map = default_map();
  // The checksum is 256 less the low byte of the sum, which gives 256 and not 0 here. Only its low
  // byte fits the two characters.
  map.card[0] = 0x80;  // the data sum of the default map ends in 0x80: now it ends in 0x00
  EXPECT_EQ(mapblock_checksum(map), 256u);
  EXPECT_EQ(chars(encode_mapblock(map), kChecksumOffset, 2), "00");
}

TEST(MapBlockDecode, RoundTripOfMapsWhoseValuesFit) {
  std::mt19937 rng(714);
  std::uniform_int_distribution<int> byte(0, 255);
  // 32 stands for an empty slot, and 0 to 31 are members whose words decode to the same number.
  // The seed is fixed, so a failing round can be repeated.
  std::uniform_int_distribution<int> member(0, 32);
  for (int round = 0; round < 20; ++round) {
    SwitchMap map{};
    for (int a = 0; a < kAddresses; ++a) {
      map.card[a] = static_cast<std::uint16_t>(byte(rng));
      map.slot[a] = static_cast<std::uint16_t>(byte(rng));
    }
    for (auto& group : map.groups)
      for (auto& slot : group) {
        const int m = member(rng);
        slot = m == 32 ? kEmptySlot : static_cast<std::uint16_t>(m);
      }
    const MapBlock block = encode_mapblock(map);
    SwitchMap back{};
    ASSERT_EQ(decode_mapblock(block.data(), block.size(), back), MapBlockResult::kOk);
    EXPECT_TRUE(map == back) << round;
  }
}

TEST(MapBlockDecode, DigitValues) {
  struct Case {
    std::uint8_t c;
    std::uint16_t value;
  };
  // Characters up to '9' lose 0x30 and those above it lose 0x37, in 16 bits without a sign. Hence
  // 0x0D gives 13 - 48 = -35, which wraps to 65501, and 'a' gives 97 - 55 = 42 rather than 10.
  const Case cases[] = {{'0', 0},      {'9', 9},      {'A', 10}, {'F', 15}, {'a', 42},
                        {0x0D, 65501}, {0x10, 65504}, {':', 3},  {'z', 67}, {0xFF, 0xFF - 0x37}};
  for (const Case& c : cases) EXPECT_EQ(digit_value(c.c), c.value) << int(c.c);
}

TEST(MapBlockDecode, GroupPairs) {
  struct Case {
    const char* word;
    std::uint16_t slot;
  };
  // A slot is the first pair times 8 plus the top three bits of the second: 0120 is 1 * 8 + 1 = 9.
  // A first pair of FF means empty whatever follows, as FF12 shows, while FE is still worked out
  // as a number.
  const Case cases[] = {{"0000", 0},   {"0020", 1},   {"0120", 9},  {"03E0", 31},
                        {"FFFF", 255}, {"FF12", 255}, {"01E0", 15}, {"FEE0", 254 * 8 + 7}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> block = raw(default_map());
    // Word 9 is groups[1][1], as each group has eight slots of four characters.
    for (int i = 0; i < 4; ++i) block[kGroupOffset + 4 * 9 + i] = static_cast<std::uint8_t>(c.word[i]);
    fix_checksum(block);
    SwitchMap back{};
    ASSERT_EQ(decode_mapblock(block.data(), block.size(), back), MapBlockResult::kOk) << c.word;
    EXPECT_EQ(back.groups[1][1], c.slot) << c.word;
    EXPECT_EQ(back.groups[1][0], kEmptySlot);
  }
}

TEST(MapBlockDecode, LowerCaseIsNoFailureAndWideEntriesStayWhole) {
  std::vector<std::uint8_t> block = raw(default_map());
  // The result, 672, is more than a byte holds, and the decoded entry must keep all of it.
  block[0] = 'a';  // 42 * 16 + 0
  block[1] = '0';
  block[kSlotOffset + 2] = 'z';  // 67 * 16 + 67
  block[kSlotOffset + 3] = 'z';
  fix_checksum(block);
  SwitchMap back{};
  ASSERT_EQ(decode_mapblock(block.data(), block.size(), back), MapBlockResult::kOk);
  EXPECT_EQ(back.card[0], 42 * 16);
  EXPECT_EQ(back.slot[1], 67 * 16 + 67);
}

TEST(MapBlockDecode, ControlCharacterInEachSectionFails) {
  // Both characters of a pair, and the edges of the sections up to the last one before the
  // checksum. The checksum is not mended here, since the control character must be reported first.
  const std::size_t places[] = {0, 1, kSlotOffset - 1, kSlotOffset, kGroupOffset + 7, kChecksumOffset - 1};
  const std::uint8_t controls[] = {0x00, 0x0D, 0x0F};
  for (const std::size_t at : places) {
    for (const std::uint8_t c : controls) {
      std::vector<std::uint8_t> block = raw(default_map());
      block[at] = c;
      SwitchMap back = default_map();
      back.card[0] = 77;
      EXPECT_EQ(decode_mapblock(block.data(), block.size(), back), MapBlockResult::kControlChar) << at;
      EXPECT_EQ(back.card[0], 77);  // untouched on failure
      MapBlockDecoder d;
      for (std::size_t i = 0; i <= at; ++i) d.feed(block[i]);
      EXPECT_EQ(d.state(), MapBlockDecoder::State::kControlChar);
      // The position counts the failing character too.
      EXPECT_EQ(d.position(), at + 1);
    }
  }
  // 0x10 is the first character that is no failure.
  std::vector<std::uint8_t> block = raw(default_map());
  // It wraps to a value of -32, which upsets the sum. The block therefore gets as far as the
  // checksum and fails there instead.
  block[5] = 0x10;
  SwitchMap back{};
  EXPECT_EQ(decode_mapblock(block.data(), block.size(), back), MapBlockResult::kBadChecksum);
}

TEST(MapBlockDecode, ControlCharacterAsChecksumCharacterOnlyCounts) {
  std::vector<std::uint8_t> block = raw(default_map());
  // The data of the default map sum to ...0x80; 0x0D as first character adds 0xFFDD * 16 = 0xFDD0
  // (mod 65536), leaving 0x50; the second character 0xE7 has the value 0xB0 and brings it to 0x00.
  block[kChecksumOffset] = 0x0D;
  block[kChecksumOffset + 1] = 0xE7;
  SwitchMap back{};
  EXPECT_EQ(decode_mapblock(block.data(), block.size(), back), MapBlockResult::kOk);
  // One more than 0xE7, so the sum ends in 0x01.
  block[kChecksumOffset + 1] = 0xE8;
  EXPECT_EQ(decode_mapblock(block.data(), block.size(), back), MapBlockResult::kBadChecksum);
}

TEST(MapBlockDecode, BadChecksumAndShortBlock) {
  const std::vector<std::uint8_t> good = raw(default_map());
  struct Case {
    std::size_t size;
    std::size_t change_at;
    MapBlockResult result;
  };
  // A change_at of kMapBlockLength lies past the end and means no change. The short cases pass a
  // smaller size over the same full buffer, and even a block that lacks just its last character is
  // short, not bad.
  const Case cases[] = {
      {kMapBlockLength, kMapBlockLength, MapBlockResult::kOk},
      {kMapBlockLength, kChecksumOffset + 1, MapBlockResult::kBadChecksum},
      {kMapBlockLength, 100, MapBlockResult::kBadChecksum},
      {kMapBlockLength - 1, kMapBlockLength, MapBlockResult::kShort},
      {kChecksumOffset, kMapBlockLength, MapBlockResult::kShort},
      {0, kMapBlockLength, MapBlockResult::kShort},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> block = good;
    if (c.change_at < block.size()) block[c.change_at] = '7';
    SwitchMap back{};
    // A mark that must survive a failed decode: the caller's map is written only when the block
    // passes.
    back.card[3] = 99;
    EXPECT_EQ(decode_mapblock(block.data(), c.size, back), c.result) << c.size << " " << c.change_at;
    if (c.result != MapBlockResult::kOk) {
      EXPECT_EQ(back.card[3], 99);
    }
  }
}

TEST(MapBlockDecode, DecoderStatesAndTrailingCharacters) {
  const MapBlock block = encode_mapblock(default_map());
  MapBlockDecoder d;
  for (std::size_t i = 0; i < kChecksumOffset; ++i) {
    // Checked before each character, so the state may leave kData only after the last data
    // character has been fed.
    ASSERT_EQ(d.state(), MapBlockDecoder::State::kData);
    d.feed(block[i]);
  }
  EXPECT_EQ(d.state(), MapBlockDecoder::State::kChecksumHigh);
  EXPECT_EQ(d.feed(block[kChecksumOffset]), MapBlockDecoder::State::kChecksumLow);
  EXPECT_EQ(d.feed(block[kChecksumOffset + 1]), MapBlockDecoder::State::kAccepted);
  EXPECT_TRUE(d.finished());
  // The same 0x00 in the data would end in kControlChar.
  EXPECT_EQ(d.feed(0x00), MapBlockDecoder::State::kAccepted);  // nothing after the checksum counts
  EXPECT_TRUE(d.map() == default_map());
  // A finished decoder ignores what it is fed, so it needs this before it can take another block.
  d.reset();
  EXPECT_EQ(d.state(), MapBlockDecoder::State::kData);
  EXPECT_EQ(d.position(), 0u);
}

}  // namespace
}  // namespace kd714
