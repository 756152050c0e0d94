// The fleet's report as one self-contained HTML5 page, in the style of the report of a map: a table of
// every unit surveyed (its name, port, state and comment, what became of it, when it was read), and
// for each unit that holds another map than its own the differences named and its crosspoint pictures,
// the crosspoints that are not as in its map framed. The page names nothing outside itself and prints
// on A4, each drifted unit from a page of its own.
#pragma once

#include <ctime>
#include <string>

#include "fleet/model/inventory.hpp"
#include "fleet/model/survey.hpp"

namespace kd714::fleet {

// made: when the page was made, in seconds since 1970 (UTC).
std::string render_report(const Inventory& inventory, const Survey& survey, std::time_t made);

}  // namespace kd714::fleet
