// The map file: 2112 bytes, binary, nothing before, between or after the three sections.
//
//   offset    0, 1024 bytes: low byte of card[a] for switch addresses a = 0..1023
//   offset 1024, 1024 bytes: low byte of slot[a] for a = 0..1023
//   offset 2048,   64 bytes: groups[g][k] at 2048 + 8g + k, slot 7 and the empty value 255 included
//
// No signature, length or checksum. Bits 8-15 of an entry are not stored; on decoding each byte becomes the
// whole entry. No value is checked and group slots are not reordered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shell/map/switchmap.hpp"

namespace kd714 {

inline constexpr std::size_t kMapFileSize = 2 * kAddresses + kGroups * kSlots;  // 2112
inline constexpr std::size_t kMapFileSlotOffset = kAddresses;                   // 1024
inline constexpr std::size_t kMapFileGroupOffset = 2 * kAddresses;              // 2048

using MapFileBytes = std::array<std::uint8_t, kMapFileSize>;

// The file image of a map: the low byte of every entry.
MapFileBytes encode_mapfile(const SwitchMap& map);

// The map held by a file image. False, with out untouched, when fewer than kMapFileSize bytes are given;
// only the first kMapFileSize bytes are used.
bool decode_mapfile(const std::uint8_t* data, std::size_t size, SwitchMap& out);

}  // namespace kd714
