// The program-wide state that the screens share: the switch map in memory, the editors' state, the file
// name and the texts.
//
// lucard[a]: the word of the switch at switch address a = switch * 32 + panel: destination in bits 0-4,
//            or the group index in bits 0-2 when bit 7 (group control) is set; 0x40 answer switch,
//            0x20 invert.
// luslot[a]: the switch's source, 0..31.
// pattern[g][k]: slot k of group g, a member switch number 0..31 or 255 for an empty slot.
#pragma once

#include <cstdint>

#include "shell/map/switchmap.hpp"

namespace kd714 {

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

// The map in memory as a SwitchMap, and the map in memory replaced by one, all three tables at once.
SwitchMap current_map();
void install_map(const SwitchMap& map);
// The map in memory replaced by the default map (default_map()). The editor state and name are left alone.
void setdefault();

}  // namespace kd714
