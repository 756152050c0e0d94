// The map as one JSON document, for scripts and other tools, and read back.
//
//   {"panels": [{"panel": 1, "switches": [{"switch": 1, "kind": "plain", "source": 1, "destination": 1,
//                "invert": false, "answer": false, "group": null}, ...]}, ...],
//    "groups": [{"group": 1, "slots": [3, 5, null, null, null, null, null, null]}, ...]}
//
// Numbers are 1-based as on the screens, and every panel, switch and group object carries its own.
// kind is "plain", "answer" or "group"; destination is the destination that a plain or answer switch
// keeps (null for a group control), group the group of a group control (else null); source is null
// when the stored source names no panel (above 31). Only a switch whose entry these fields cannot tell
// (bits that its kind ignores, a source above 31) has word and source_raw too, the entry's stored
// values, which keep everything; so editing a field of any other switch is all it takes. A slot is a
// member 1 to 32, null when empty, or {"raw": N} for a stored value that is neither.
//
// Reading takes a switch from word and source_raw when it has them (the other fields, where given, must
// agree with them: so the form that wrote them on every switch still reads), else from its kind and
// fields as the text form does; panels, switches and groups left out keep their defaults. The names
// that show --names adds ("name", "source_name", "destination_name") are passed over. The document is
// refused, with the line, when it is not JSON, when the JSON library refuses it (a number too large),
// when an object gives a key twice, or when it nests deeper than any map.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "mapfile/text/maptext.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::text {

// Whether the entry needs its stored word and source written: the readable fields cannot tell it.
bool needs_raw(std::uint16_t word, std::uint16_t source);

// Switch sw (0..31) with the given stored entry, or switch sw of panel (0..31) as the map holds it.
nlohmann::ordered_json switch_json(std::uint16_t word, std::uint16_t source, int sw);
nlohmann::ordered_json switch_json(const SwitchMap& map, int panel, int sw);
// Group g (0..7).
nlohmann::ordered_json group_json(const SwitchMap& map, int g);
nlohmann::ordered_json map_json(const SwitchMap& map);

// Errors that a JSON value causes have line 0 and name the value by its JSON pointer
// ("/panels/0/switches/3: ..."); a document that does not parse has the line where it stops, a key given
// twice the line of its second time. Keys and values in the messages are escaped and cut short.
ReadResult read_map_json(std::string_view text);

}  // namespace kd714::text
