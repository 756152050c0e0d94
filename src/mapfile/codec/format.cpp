/*
 * Both directions walk the same three sections with the same index arithmetic, so a change to the
 * layout in one loop must be made in its twin.
 */
#include "mapfile/codec/format.hpp"

namespace kd714 {

namespace {
// An entry above 255 does not survive a round trip: 300 (0x012C) is stored as 44 and decoded as
// 44.
std::uint8_t low_byte(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
}  // namespace

MapFileBytes encode_mapfile(const SwitchMap& map) {
  MapFileBytes bytes{};
  for (int a = 0; a < kAddresses; ++a) {
    bytes[static_cast<std::size_t>(a)] = low_byte(map.card[a]);
    bytes[kMapFileSlotOffset + static_cast<std::size_t>(a)] = low_byte(map.slot[a]);
  }
  // Group 2, slot 3 lands at 2048 + 2 * 8 + 3 = 2067.
  for (int g = 0; g < kGroups; ++g)
    for (int k = 0; k < kSlots; ++k)
      bytes[kMapFileGroupOffset + static_cast<std::size_t>(g * kSlots + k)] = low_byte(map.groups[g][k]);
  return bytes;
}

bool decode_mapfile(const std::uint8_t* data, std::size_t size, SwitchMap& out) {
  // A null pointer is refused whatever the size, before the first write to out.
  if (data == nullptr || size < kMapFileSize) return false;
  for (int a = 0; a < kAddresses; ++a) {
    out.card[a] = data[static_cast<std::size_t>(a)];
    out.slot[a] = data[kMapFileSlotOffset + static_cast<std::size_t>(a)];
  }
  for (int g = 0; g < kGroups; ++g)
    for (int k = 0; k < kSlots; ++k)
      out.groups[g][k] = data[kMapFileGroupOffset + static_cast<std::size_t>(g * kSlots + k)];
  return true;
}

}  // namespace kd714
