// The report of a map as one self-contained HTML5 page: a summary with the findings of check at the
// top, the talk and listen crosspoint pictures as inline SVG, every panel as the panel editor lays it
// out, the groups, and a print style sheet; with the names of the panels, a printed table of who keys
// and who hears whom. The page names nothing outside itself, and the same map,
// title and date give the same bytes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "mapfile/names/names.hpp"
#include "mapfile/tools/analysis.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::report {

struct PageInfo {
  std::string title;                     // shown as given; escaped on the page
  std::time_t made = 0;                  // when the report was made, in seconds since 1970 (UTC)
  std::vector<tools::Finding> findings;  // what check finds in the map, notes included
  names::Names names;                    // with names: both axes of the pictures and every panel named,
                                         // and a table of who keys and hears whom; without, none of it
};

std::string render_page(const SwitchMap& map, const PageInfo& info);

}  // namespace kd714::report
