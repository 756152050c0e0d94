// What the map tools find in one map (check) and between two maps (diff), as findings that each name
// a switch or a group, with numbers as the screens show them (1-based).
#pragma once

#include <string>
#include <vector>

#include "shell/map/switchmap.hpp"

namespace kd714::tools {

struct Finding {
  int panel = 0;   // 1..32, 0 when the finding is about a group
  int sw = 0;      // 1..32, 0 when the finding is about a group
  int group = 0;   // 1..8, 0 when the finding is about a switch
  bool note = false;  // a note does not change check's status
  std::string what;   // what is wrong or what differs, without the place
};

// Findings and notes of check; the default map has none.
std::vector<Finding> check_map(const SwitchMap& map);

// What differs between a and b, switch by switch and group by group; none when they are equal.
std::vector<Finding> diff_maps(const SwitchMap& a, const SwitchMap& b);

// One finding as one line, as the commands print it.
std::string format_finding(const Finding& finding);

}  // namespace kd714::tools
