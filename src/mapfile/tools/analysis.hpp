// What the map tools find in one map (check) and between two maps (diff), as findings that each name
// a switch or a group, with numbers as the screens show them (1-based).
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "mapfile/names/names.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::tools {

struct Finding {
  int panel = 0;      // 1..32, 0 when the finding is about a group
  int sw = 0;         // 1..32, 0 when the finding is about a group
  int group = 0;      // 1..8, 0 when the finding is about a switch
  bool note = false;  // a note does not change check's status
  std::string what;   // what is wrong or what differs, without the place
  std::string code;   // what kind of finding, for scripts: "source-range", "slot-value", "slot-order",
                      // "slot-repeat", "member-control", "not-normalised" (check); "switch", "group" (diff)
};

// Findings and notes of check; the default map has none, nor has any map that the editors made.
// Findings: a source outside 1 to 32; a group slot that is neither a member 1 to 32 nor empty; a group
// whose slots are not ascending with the empty ones last, or that holds a member twice; a group
// control of a group that has its own switch number as a member. Notes: an entry that drawing its
// panel would change, told as what it becomes. With names, a panel's name follows its number in the words.
std::vector<Finding> check_map(const SwitchMap& map, const names::Names& names = {});

// What differs between a and b, switch by switch (panel by panel) and then group by group; none when
// they are equal. A switch that keeps its kind tells only the fields that changed
// ("destination 7 -> 9, source 3 -> 4"); one that changes its kind (or the bits its kind ignores) tells
// its entry in a and in b in the words of the text form ("plain source 1 destination 4 -> group 2"). A
// group tells its members ("members none -> 6 7 8") when both sides are as the group editor leaves a
// group, else its slots ("slots 5 3 - ... -> 3 5 - ..."). With names, each panel's number is followed by
// its name ("destination 7 Studio A -> 9 Studio C", "members none -> 6 Studio A, 7, 8").
// With DiffWords::kEntries a switch tells both whole entries, named, whatever changed.
enum class DiffWords { kChanges, kEntries };
std::vector<Finding> diff_maps(const SwitchMap& a, const SwitchMap& b, const names::Names& names = {},
                               DiffWords words = DiffWords::kChanges);

// How many of diff_maps' findings are switches and how many are groups: the one count that every command
// tells of a difference (verify, the fleet's status, plan, backup and report), so that all of them say it
// in the same words.
struct DiffCount {
  std::size_t switches = 0;
  std::size_t groups = 0;

  std::size_t total() const { return switches + groups; }
  bool operator==(const DiffCount&) const = default;
};
DiffCount count_differences(const std::vector<Finding>& differences);

// "3 switches and 1 group", "1 switch", "2 groups"; "nothing" when there are none.
std::string count_words(const DiffCount& count);

// The count with its verb, as a sentence's end: "3 switches and 1 group differ", "1 switch differs".
std::string differ_words(const DiffCount& count);

// One finding as one line, as the commands print it: "panel 1 switch 4: what", "group 2: what", with
// "note: " before the what of a note. With names, a named panel reads "panel 3 Producer, switch 5: what".
std::string format_finding(const Finding& finding, const names::Names& names = {});

// A finding as a JSON object: "panel" and "switch", or "group"; "note", "code" and "what". With names,
// "name" follows "panel": the panel's name or null.
nlohmann::ordered_json finding_json(const Finding& finding, const names::Names& names = {});

}  // namespace kd714::tools
