// The switch map and the program-wide state that the screens share.
//
// lucard[a]: the word of the switch at switch address a = switch * 32 + panel: destination in bits 0-4,
//            or the group index in bits 0-2 when bit 7 (group control) is set; 0x40 answer switch,
//            0x20 invert.
// luslot[a]: the switch's source, 0..31.
// pattern[g][k]: slot k of group g, a member switch number 0..31 or 255 for an empty slot.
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

extern std::uint16_t lucard[kAddresses];
extern std::uint16_t luslot[kAddresses];
extern std::uint16_t pattern[kGroups][kSlots];

// Current panel and switch of the panel editor, the current switch's address and screen position.
extern std::int16_t cpno;
extern std::int16_t swno;
extern std::int16_t csa;
extern std::int16_t csx;
extern std::int16_t csy;

// The current file name (at most 19 characters; empty: no file) and the line typed as the name to save.
inline constexpr int kNameSize = 20;
inline constexpr int kTempNameSize = 30;
extern char name[kNameSize];
extern char tempname[kTempNameSize];

// The whole word received as the unit's reply at the end of a send.
extern std::uint16_t TEMP;

extern const char* const yes;
extern const char* const no;
extern const char* const option;
extern const char* const nopen;

// A whole switch map held apart from the program's own tables: what a file or the unit delivers before
// it is taken as the map in memory, or what is written out.
struct SwitchMap {
  std::uint16_t card[kAddresses];
  std::uint16_t slot[kAddresses];
  std::uint16_t groups[kGroups][kSlots];

  bool operator==(const SwitchMap&) const = default;
};

// The map in memory as a SwitchMap, and the map in memory replaced by one, all three tables at once.
SwitchMap current_map();
void install_map(const SwitchMap& map);
// The default map (below) as a SwitchMap.
SwitchMap default_map();

// Every switch's destination its own switch number, its source its own panel, no flags; all groups empty.
// The editor state and name are left alone.
void setdefault();

}  // namespace kd714
