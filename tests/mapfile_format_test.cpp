// The map file image: where every entry lies, what a round trip keeps, which sizes decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mapfile/codec/format.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714 {
namespace {

TEST(MapFileFormat, DefaultMapBytes) {
  const MapFileBytes bytes = encode_mapfile(default_map());
  ASSERT_EQ(bytes.size(), 2112u);
  for (std::size_t a = 0; a < 1024; ++a) {
    EXPECT_EQ(bytes[a], a / 32) << "card byte " << a;
    EXPECT_EQ(bytes[1024 + a], a % 32) << "slot byte " << a;
  }
  for (std::size_t i = 2048; i < 2112; ++i) EXPECT_EQ(bytes[i], 255) << "group byte " << i;
}

// Each entry lands at its own offset: switch-address order for the two word tables, group by group and
// slot by slot for the groups.
TEST(MapFileFormat, EntriesLieAtTheirOffsets) {
  struct Entry {
    int sw, panel;  // both counted from 0
    std::size_t card_offset;
  };
  const Entry entries[] = {{0, 0, 0}, {0, 1, 1}, {0, 31, 31}, {1, 0, 32}, {31, 4, 996}, {31, 31, 1023}};
  for (const Entry& e : entries) {
    SwitchMap map{};
    map.card[switch_address(e.sw, e.panel)] = 0xA5;
    map.slot[switch_address(e.sw, e.panel)] = 0x5A;
    const MapFileBytes bytes = encode_mapfile(map);
    for (std::size_t i = 0; i < kMapFileSize; ++i) {
      const int want = i == e.card_offset ? 0xA5 : i == 1024 + e.card_offset ? 0x5A : 0;
      ASSERT_EQ(bytes[i], want) << "switch " << e.sw << " panel " << e.panel << " byte " << i;
    }
  }
  struct Slot {
    int group, slot;
    std::size_t offset;
  };
  const Slot slots[] = {{0, 0, 2048}, {0, 7, 2055}, {1, 0, 2056}, {3, 5, 2077}, {7, 7, 2111}};
  for (const Slot& s : slots) {
    SwitchMap map{};
    map.groups[s.group][s.slot] = 17;
    const MapFileBytes bytes = encode_mapfile(map);
    for (std::size_t i = 2048; i < kMapFileSize; ++i)
      ASSERT_EQ(bytes[i], i == s.offset ? 17 : 0) << "group " << s.group << " slot " << s.slot;
  }
}

// A map only a file or the unit could bring: an unordered group, a member in slot 7, the bytes that a
// text-mode file would translate (10, 13, 26), and every byte value somewhere.
TEST(MapFileFormat, RoundTripKeepsEveryEntry) {
  SwitchMap map = default_map();
  const std::uint16_t unordered[kSlots] = {9, 3, 255, 5, 255, 30, 1, 255};
  for (int k = 0; k < kSlots; ++k) map.groups[2][k] = unordered[k];
  map.groups[5][7] = 12;
  map.card[switch_address(10, 3)] = 10;
  map.card[switch_address(13, 4)] = 13;
  map.card[switch_address(26, 5)] = 26;
  map.slot[switch_address(0, 10)] = 10;
  map.slot[switch_address(1, 13)] = 13;
  map.slot[switch_address(2, 26)] = 26;
  map.groups[0][0] = 10;
  map.groups[0][1] = 13;
  map.groups[0][2] = 26;
  for (int v = 0; v < 256; ++v) map.card[512 + v] = static_cast<std::uint16_t>(v);

  const MapFileBytes bytes = encode_mapfile(map);
  SwitchMap back{};
  ASSERT_TRUE(decode_mapfile(bytes.data(), bytes.size(), back));
  EXPECT_TRUE(map == back);
  EXPECT_EQ(back.groups[2][0], 9);
  EXPECT_EQ(back.groups[5][7], 12);
}

// Bits 8-15 are not stored: a word above 255 comes back as its low byte, with bits 8-15 zero.
TEST(MapFileFormat, OnlyTheLowByteIsStored) {
  SwitchMap map = default_map();
  map.card[7] = 0x1A3;
  map.slot[7] = 0xFF20;
  map.groups[1][1] = 0x100;
  const MapFileBytes bytes = encode_mapfile(map);
  EXPECT_EQ(bytes[7], 0xA3);
  EXPECT_EQ(bytes[1024 + 7], 0x20);
  EXPECT_EQ(bytes[2048 + 9], 0x00);
  SwitchMap back{};
  ASSERT_TRUE(decode_mapfile(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.card[7], 0xA3);
  EXPECT_EQ(back.slot[7], 0x20);
  EXPECT_EQ(back.groups[1][1], 0);
}

TEST(MapFileFormat, SizesThatDecode) {
  struct Case {
    std::size_t size;
    bool decodes;
  };
  const Case cases[] = {{0, false}, {1, false}, {2111, false}, {2112, true}, {3000, true}};
  for (const Case& c : cases) {
    // Bytes 0..2111 from a pattern, everything after them 0xEE: nothing past 2112 may be taken.
    std::vector<std::uint8_t> data(c.size, 0xEE);
    for (std::size_t i = 0; i < c.size && i < kMapFileSize; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    SwitchMap out = default_map();
    EXPECT_EQ(decode_mapfile(data.data(), data.size(), out), c.decodes) << c.size;
    if (c.decodes) {
      EXPECT_EQ(out.card[1], 7);
      EXPECT_EQ(out.slot[0], static_cast<std::uint8_t>(1024 * 7));
      EXPECT_EQ(out.groups[7][7], static_cast<std::uint8_t>(2111 * 7)) << c.size;
    } else {
      EXPECT_TRUE(out == default_map()) << "a refused image changed the map, size " << c.size;
    }
  }
  SwitchMap out = default_map();
  EXPECT_FALSE(decode_mapfile(nullptr, 2112, out));
}

}  // namespace
}  // namespace kd714
