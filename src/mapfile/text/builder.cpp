/*
 * Fills the map entry by entry, keeping for each the place that first gave it; a refused entry
 * changes neither the map nor that place, so later entries can still be taken.
 */
#include "mapfile/text/builder.hpp"

#include <algorithm>
#include <iterator>

namespace kd714::text {

std::string MapBuilder::set_switch(int panel, int sw, std::uint16_t word, std::uint16_t source,
                                   const std::string& where) {
  const int a = switch_address(sw, panel);
  std::string& given = switch_given_[static_cast<std::size_t>(a)];
  // An empty text marks a switch not given yet, so where must not be empty, or a later entry with
  // other values would replace this one unnoticed.
  if (!given.empty()) {
    if (map_.card[a] == word && map_.slot[a] == source) return {};
    return "panel " + std::to_string(panel + 1) + " switch " + std::to_string(sw + 1) + " is also given on " +
           given + ", with other values";
  }
  given = where;
  map_.card[a] = word;
  map_.slot[a] = source;
  return {};
}

std::string MapBuilder::set_group(int g, const std::uint16_t (&slots)[kSlots], const std::string& where) {
  std::string& given = group_given_[static_cast<std::size_t>(g)];
  if (!given.empty()) {
    // Slots are compared position by position: the same values in another order are refused.
    if (std::equal(std::begin(slots), std::end(slots), std::begin(map_.groups[g]))) return {};
    return "group " + std::to_string(g + 1) + " is also given on " + given + ", with other slots";
  }
  given = where;
  std::copy(std::begin(slots), std::end(slots), map_.groups[g]);
  return {};
}

}  // namespace kd714::text
