// The text form, the JSON and the words of check and diff with the names of the panels beside their
// numbers. Names add to what the tools write and never change a number or a field: a switch line with
// its names comment still reads as the line without it, and the JSON's name fields are passed over by
// the reader.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "mapfile/names/names.hpp"
#include "mapfile/text/entry.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::text {

// What a switch line says in names, as a comment after it: "  # Producer hears MCR, keys Studio A" for a
// plain switch, "  # Producer answers" for an answer switch, "  # Producer keys group 2: Studio A, MCR"
// for a group control (the destinations of the group's members on its panel). A panel without a name
// is "panel 5"; the comment is empty when none of the panels it tells of has a name.
std::string names_comment(const SwitchMap& map, int panel, int sw, const names::Names& names);

// switch_line() and its names comment.
std::string named_switch_line(const SwitchMap& map, int panel, int sw, const names::Names& names);

// write_map_text() with each switch line's names comment.
std::string write_named_map_text(const SwitchMap& map, const names::Names& names);

// describe() with the name of a panel after its number: "plain source 3 Producer destination 7 Studio A".
std::string describe_named(const SwitchView& view, int panel, const names::Names& names);
// A stored source or destination (0..31, or raw above) with its panel's name: "7 Studio A", "raw:0x40".
std::string number_named(std::uint16_t value, const names::Names& names);

// map_json() and switch_json() with the names beside the numbers: "name" after a panel's "panel",
// "source_name" after a switch's "source" and "destination_name" after its "destination", each the
// panel's name or null.
nlohmann::ordered_json named_map_json(const SwitchMap& map, const names::Names& names);
nlohmann::ordered_json named_switch_json(const SwitchMap& map, int panel, int sw, const names::Names& names);

// The keys that the name fields use, which the reader passes over.
bool is_name_key(std::string_view key);

}  // namespace kd714::text
