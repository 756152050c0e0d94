// The map as one JSON document, for scripts and other tools, and read back.
//
//   {"panels": [{"panel": 1, "switches": [{"switch": 1, "kind": "plain", "source": 1, "destination": 1,
//                "invert": false, "answer": false, "group": null, "word": 0, "source_raw": 0}, ...]}, ...],
//    "groups": [{"group": 1, "slots": [3, 5, null, null, null, null, null, null]}, ...]}
//
// Numbers are 1-based as on the screens. kind is "plain", "answer" or "group"; destination is the
// destination that a plain or answer switch keeps (null for a group control), group the group of a
// group control (else null); source is null when the stored source names no panel (above 31). word and
// source_raw are the entry's stored values, which keep everything. A slot is a member 1 to 32, null
// when empty, or {"raw": N} for a stored value that is neither.
//
// Reading takes a switch from word and source_raw when it has them (the other fields, where given, must
// agree with them), else from its kind and fields as the text form does; panels, switches and groups
// left out keep their defaults. The names that show --names adds ("name", "source_name",
// "destination_name") are passed over.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "mapfile/text/maptext.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::text {

// Switch sw (0..31) with the given stored entry, or switch sw of panel (0..31) as the map holds it.
nlohmann::ordered_json switch_json(std::uint16_t word, std::uint16_t source, int sw);
nlohmann::ordered_json switch_json(const SwitchMap& map, int panel, int sw);
// Group g (0..7).
nlohmann::ordered_json group_json(const SwitchMap& map, int g);
nlohmann::ordered_json map_json(const SwitchMap& map);

// Errors that a JSON value causes have line 0 and name the value by its JSON pointer
// ("/panels/0/switches/3: ..."); a document that does not parse has the line where it stops.
ReadResult read_map_json(std::string_view text);

}  // namespace kd714::text
