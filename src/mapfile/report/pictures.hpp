// The talk and listen crosspoint pictures of a map as inline SVG, each in a section with its legend,
// and their style sheet, for the pages that show them: the report of a map, and the fleet's report,
// which frames the crosspoints where a unit's map is not as the map it should hold.
#pragma once

#include <string>

#include "mapfile/names/names.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::report {

struct PictureOptions {
  std::string id;   // put before the ids of the section and its picture: "" gives "talk" and
                    // "talk-picture", "unit-2-" gives "unit-2-talk" and "unit-2-talk-picture"
  int heading = 2;  // the level of the section's heading (2: h2)
  // Another map: the cells whose crosspoints it has otherwise are framed, and their hover texts tell
  // what it has there. compare_name names it in words ("the map").
  const SwitchMap* compare = nullptr;
  std::string compare_name = "the map";
};

// Talk: row panel, column the destination its switches key. With names, both axes labelled by them.
std::string talk_section(const SwitchMap& map, const names::Names& names, const PictureOptions& options = {});
// Listen: row panel, column the source its switches take; sources beyond 32 named under it.
std::string listen_section(const SwitchMap& map, const names::Names& names,
                           const PictureOptions& options = {});

// The swatch of group g's colour with its mark G1 to G8, as the pictures' legend shows it.
std::string group_swatch(int g);

// The style of the pictures: their texts, cells, marks and legends, and their pages in print.
std::string picture_style();

}  // namespace kd714::report
