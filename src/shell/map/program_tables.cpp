/*
 * Holds the one copy of the map and editor state that the screens share, and moves the map in and
 * out of it as a whole value. current_map and install_map copy the same three tables in opposite
 * directions, and setdefault goes through install_map too.
 */
#include "shell/map/program_tables.hpp"

#include <algorithm>
#include <iterator>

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
// The trailing space makes it as wide as YES, so either one written over the other leaves no stray
// letter.
const char* const no = "NO ";
const char* const option = "Select an option :-";
const char* const nopen = "Cannot open that file.";

void setdefault() { install_map(default_map()); }

SwitchMap current_map() {
  SwitchMap map{};
  std::copy(std::begin(lucard), std::end(lucard), map.card);
  std::copy(std::begin(luslot), std::end(luslot), map.slot);
  for (int g = 0; g < kGroups; ++g) std::copy(std::begin(pattern[g]), std::end(pattern[g]), map.groups[g]);
  return map;
}

void install_map(const SwitchMap& map) {
  std::copy(std::begin(map.card), std::end(map.card), lucard);
  std::copy(std::begin(map.slot), std::end(map.slot), luslot);
  for (int g = 0; g < kGroups; ++g) std::copy(std::begin(map.groups[g]), std::end(map.groups[g]), pattern[g]);
}

}  // namespace kd714
