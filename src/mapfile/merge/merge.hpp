// The three-way merge of switch maps, switch by switch and group by group: what a map file under
// version control needs so that two branches that changed different switches of it merge cleanly.
//
// A switch (its word and its source together) or a group (its eight slots in order) that one side
// changed from the base takes that side's value; changed alike on both sides, it takes it once; changed
// differently on both, it is a conflict and keeps our value. The text form is merged on the same terms,
// line by line of our text: the lines of what takes their value are replaced, and a conflict gets git's
// conflict markers around the switch's or group's own line only, so that everything else reads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/map/switchmap.hpp"

namespace kd714::merge {

// A switch or a group: panel and sw 0..31 with group -1, or group 0..7 with panel and sw -1.
struct Subject {
  int panel = -1;
  int sw = -1;
  int group = -1;

  bool is_group() const { return group >= 0; }
  bool operator==(const Subject&) const = default;
};

struct MergeResult {
  SwitchMap map;                   // the merge; a conflict keeps our value
  std::vector<Subject> theirs;     // where the merge took their value over ours, switches then groups
  std::vector<Subject> conflicts;  // changed differently on both sides, switches then groups
  bool clean() const { return conflicts.empty(); }
};

MergeResult merge_maps(const SwitchMap& base, const SwitchMap& ours, const SwitchMap& theirs);

// What a merged text line of a switch or group reads, without its line end: the line the writer makes
// for it in map (their map for what the merge takes from them; ours for a conflict where our text has no
// line of it), such as their own line when their text has one.
using LineWriter = std::function<std::string(const SwitchMap& map, const Subject& subject)>;

struct TextLabels {
  std::string ours = "ours";      // after "<<<<<<< "
  std::string theirs = "theirs";  // after ">>>>>>> "
};

// Our text (which must read without errors to ours) with the merge applied. A line of a switch or group
// that takes their value is the writer's line of it in theirs; one that has no line in our text (it kept its
// default there) gets one after our last line of the same panel, or of the groups, else at the end. A
// conflict stands as
//
//   <<<<<<< ours
//   our line (as our text has it)
//   =======
//   their line
//   >>>>>>> theirs
//
// in place of our line of it. A switch or group that our text gives on several lines (the same values
// twice, as the reader allows) keeps only the first. Everything else, comments and order included, stays
// as our text has it.
std::string merge_text(std::string_view ours_text, const SwitchMap& theirs, const MergeResult& result,
                       const LineWriter& line, const TextLabels& labels = {});

// The switch or group that a line of the text form names, or nothing for a blank or comment line or one
// that names neither (the line is not checked further: the reader does that).
std::optional<Subject> line_subject(std::string_view line);

}  // namespace kd714::merge
