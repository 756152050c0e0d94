// The switch map as a value: its sizes, the bits of a switch's word, one switch's entry and a whole map,
// as the commands and the codecs use it. The program-wide tables that the screens share are in
// shell/map/program_tables.hpp.
#pragma once

#include <cstdint>

namespace kd714 {

inline constexpr int kPanels = 32;
inline constexpr int kSwitches = 32;
inline constexpr int kAddresses = kPanels * kSwitches;  // 1024
inline constexpr int kGroups = 8;
inline constexpr int kSlots = 8;
inline constexpr std::uint16_t kEmptySlot = 255;

inline constexpr std::uint16_t kGroupControl = 0x80;
inline constexpr std::uint16_t kAnswer = 0x40;
inline constexpr std::uint16_t kInvert = 0x20;

// Switch address of switch s (0..31) on panel p (0..31).
inline constexpr int switch_address(int s, int p) { return (s << 5) | p; }

// One switch's entry: its word (lucard) and its source (luslot).
struct SwitchEntry {
  std::uint16_t word;
  std::uint16_t source;

  bool operator==(const SwitchEntry&) const = default;
};

// The entry as the panel editor shows and keeps it, for a switch on panel p (0..31): a group control keeps
// only its flag and group index (bits 7 and 0-2), an answer switch only its flag and destination (bits 6
// and 0-4, so no invert), and both take their own panel as source. Any other entry stays as it is.
constexpr SwitchEntry normalised_entry(SwitchEntry entry, int p) {
  if ((entry.word & kGroupControl) != 0)
    return {static_cast<std::uint16_t>(entry.word & 0x0087), static_cast<std::uint16_t>(p)};
  if ((entry.word & kAnswer) != 0)
    return {static_cast<std::uint16_t>(entry.word & 0x005F), static_cast<std::uint16_t>(p)};
  return entry;
}

// A whole switch map held apart from the program's own tables: what a file or the unit delivers before
// it is taken as the map in memory, or what is written out.
struct SwitchMap {
  std::uint16_t card[kAddresses];
  std::uint16_t slot[kAddresses];
  std::uint16_t groups[kGroups][kSlots];

  bool operator==(const SwitchMap&) const = default;
};

// The default map: every switch's destination its own switch number, its source its own panel, no flags;
// all groups empty.
SwitchMap default_map();

}  // namespace kd714
