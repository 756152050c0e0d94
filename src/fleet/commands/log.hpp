// `kd714 fleet log`: the record of the applies, one line a unit and apply, readably.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "fleet/model/record.hpp"

namespace kd714::fleet {

// Seconds since 1970 of DATE as --since takes it: "2026-12-25" (its start, UTC), "2026-12-25T17:03"
// or "2026-12-25T17:03:12" with an optional "Z" (UTC), a blank in place of the "T" as well; or none.
std::optional<long long> parse_since(const std::string& date);

// Prints the record at path (only unit's lines when unit is not empty, only lines from since on when
// given) to out, each field's control characters escaped (printable()). An "under way" line is printed only
// while no line of its plan and unit with the outcome follows it: then the apply is running, or ended before
// it told the outcome. A line that is not a record is told on err with its number. A unit that no line names
// and that is not among known (the inventory's units; nullptr: not known) is no unit (status 2). Status 0,
// or 2 when the record cannot be read, is not a regular file, or holds lines that are not records.
int print_log(const std::string& path, const std::string& unit, std::optional<long long> since,
              const std::vector<std::string>* known, std::ostream& out, std::ostream& err);

// One record line as print_log prints it.
std::string readable(const RecordEntry& entry);

}  // namespace kd714::fleet
