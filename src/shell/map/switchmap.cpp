/*
 * Builds the default map as a separate value, leaving the shared tables untouched.
 */
#include "shell/map/switchmap.hpp"

namespace kd714 {

SwitchMap default_map() {
  SwitchMap map{};
  for (int s = 0; s < kSwitches; ++s) {
    for (int p = 0; p < kPanels; ++p) {
      map.card[switch_address(s, p)] = static_cast<std::uint16_t>(s);
      map.slot[switch_address(s, p)] = static_cast<std::uint16_t>(p);
    }
  }
  // The zeros of map{} would name switch 0 as a member, so empty must be written explicitly.
  for (auto& group : map.groups)
    for (auto& slot : group) slot = kEmptySlot;
  return map;
}

}  // namespace kd714
