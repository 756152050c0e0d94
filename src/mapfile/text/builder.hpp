// The map that a reader builds from lines or JSON values: it starts as the default map, takes each
// switch and group as given, and refuses one given a second time with other values (given again
// with the same values, it is taken as it stands, so that merged texts with a line twice still read).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "shell/map/switchmap.hpp"

namespace kd714::text {

class MapBuilder {
 public:
  MapBuilder() : map_(default_map()) {}

  // Sets switch sw (0..31) of panel (0..31), or group g (0..7). where tells the place ("line 4");
  // the result is empty, or the reason for refusing, which names the earlier place.
  std::string set_switch(int panel, int sw, std::uint16_t word, std::uint16_t source,
                         const std::string& where);
  std::string set_group(int g, const std::uint16_t (&slots)[kSlots], const std::string& where);

  const SwitchMap& map() const { return map_; }

 private:
  SwitchMap map_;
  std::array<std::string, kAddresses> switch_given_{};  // where each switch was given, empty: not yet
  std::array<std::string, kGroups> group_given_{};
};

}  // namespace kd714::text
