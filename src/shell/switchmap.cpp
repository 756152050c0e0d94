/*
 * Holds the switch map as shared globals, card and slot tables indexed by switch_address and a
 * table of pattern groups, which setdefault resets while it leaves the other globals as they are.
 */
#include "shell/switchmap.hpp"

namespace kd714 {

std::uint16_t lucard[kAddresses];
std::uint16_t luslot[kAddresses];
std::uint16_t pattern[kGroups][kSlots];

std::int16_t cpno = 0;
std::int16_t swno = 0;
std::int16_t csa = 0;
std::int16_t csx = 0;
std::int16_t csy = 0;

char name[kNameSize] = "";
char tempname[kTempNameSize] = "";

std::uint16_t TEMP = 0;

const char* const yes = "YES";
const char* const no = "NO ";
const char* const option = "Select an option :-";
const char* const nopen = "Cannot open that file.";

void setdefault() {
  for (int s = 0; s < kSwitches; ++s) {
    for (int p = 0; p < kPanels; ++p) {
      // Switch 5 of panel 2, for example, gets card 5 and slot 2.
      lucard[switch_address(s, p)] = static_cast<std::uint16_t>(s);
      luslot[switch_address(s, p)] = static_cast<std::uint16_t>(p);
    }
  }
  for (auto& group : pattern)
    for (auto& slot : group) slot = kEmptySlot;
}

}  // namespace kd714
