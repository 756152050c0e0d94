// A plan: what `kd714 fleet apply` is to do, and what the units held when it was made. It is made by
// `kd714 fleet plan`, read by a colleague, kept with the change, and apply does what it says and nothing
// else.
//
// The plan file is one JSON object:
//   {"kd714_plan": 1, "time": "2026-12-25T17:03:12Z", "operator": "alice@rack-pc",
//    "inventory": {"file": "units.toml", "sha256": ...},      // named from the plan's own folder
//    "units": [{"unit": "studio-b", "port": "rfc2217://rack-pc:2217",
//               "held": {"sha256": ..., "map": HEX},                 // what the unit held when planned
//               "send": {"file": "maps/studio-b.map", "file_sha256": ...,         // the map to send, its
//                        "sha256": ..., "map": HEX},                           // file and that file's bytes
//               "changes": ["panel 3 Producer, switch 5: destination 7 Studio A -> 9 Studio C", ...]}],
//    "holding": ["studio-a"],                        // units that hold their maps: nothing to send
//    "unread": [{"unit": "mcr", "port": ..., "why": ...}]}  // units that could not be read
// HEX: the 2112 bytes of the map's file image, as upper-case hex digits; "sha256" beside it is theirs. Only
// "units" is done by apply; the rest tells the reviewer what the plan left alone.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mapfile/names/names.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::fleet {

struct PlannedUnit {
  std::string unit, port;
  SwitchMap held{};
  std::string held_sha256;
  SwitchMap send{};
  std::string send_sha256;
  std::string send_file;             // the map file as the inventory names it
  std::string send_file_sha256;      // the SHA-256 of that file's bytes (a map file or its text form)
  std::vector<std::string> changes;  // what sending it changes, one line each
  // Not in the file: the port to open, as the inventory resolves the port from the current folder (a
  // relative device path is the inventory's folder's); empty: port.
  std::string open_port{};
};

struct UnreadUnit {
  std::string unit, port, why;
};

struct Plan {
  std::string time;  // UTC, ISO 8601
  std::string operator_name;
  std::string inventory_file, inventory_sha256;
  std::vector<PlannedUnit> units;
  std::vector<std::string> holding;
  std::vector<UnreadUnit> unread;
};

// The plan file's text (with a newline at the end), and the plan of such a text; a text that is not a
// plan gives none, with the reason in error.
std::string plan_text(const Plan& plan);
std::optional<Plan> parse_plan(const std::string& text, std::string& error);

// What sending send to a unit that holds held changes, a line each, as `kd714 diff --names` names it (the
// map held first, the map sent second): what a plan tells its reviewer, and what apply works out again
// and holds against the plan.
std::vector<std::string> change_lines(const SwitchMap& held, const SwitchMap& send,
                                      const names::Names& names);

// The hex form of a map's file image, and back.
std::string map_hex(const SwitchMap& map);
std::optional<SwitchMap> map_of_hex(const std::string& hex);

}  // namespace kd714::fleet
