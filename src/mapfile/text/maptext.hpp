// The text form of a switch map: one line per switch and one per group, so that a map can be kept
// under version control, reviewed, grepped, sorted and merged as text.
//
//   # kd714 map text 1
//   panel 1 switch 1 plain source 1 destination 1
//   panel 1 switch 2 plain source 1 destination 7 invert
//   panel 1 switch 3 answer source 1 destination 3
//   panel 1 switch 4 group 2
//   group 2 slots 3 5 7 - - - - -
//
// Every line stands alone: it names its panel and switch, or its group, and nothing but blank lines
// and "#" comments (to the end of the line) lies between them. Numbers are 1-based as on the screens.
// A switch line gives its kind as the panel editor shows it once drawn:
//
//   plain [source S] [destination D] [invert]
//   answer [source S] [destination D]            D: the destination the screen hides but the word keeps
//   group G [source S]                           S: written only when it is not the switch's own panel
//
// A field left out takes the switch's default: its own panel as source, its own switch number as
// destination, no invert. A group line gives up to eight slots in slot order, "-" for an empty one;
// slots left out are empty. What no 1-based number can say is written raw so that it is kept: a
// source or slot value above 31 as "raw:0x40", and bits of the word that the kind ignores as
// "bits 0x48" (0x20 on an answer switch, 0x08 to 0x78 on a group control). So every map file, whatever
// its bytes, comes back byte for byte through the writer and the reader.
//
// The reader starts from the default map, so a switch or group that no line names keeps its default;
// it reports every bad line (one that does not parse, gives a number out of range, or names a switch
// or group a second time with other values) with its line number. A UTF-8 byte-order mark at the start
// is passed over; a merge conflict left in the text (git's "<<<<<<<", "=======", ">>>>>>>" lines) is one
// error at its first line, and neither side of it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/text/entry.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::text {

// The first line of the text, naming the form and its version.
inline constexpr std::string_view kTextHeader = "# kd714 map text 1";

// The whole map: the header, then the 32 switches of panel 1, of panel 2 ..., then the eight groups.
std::string write_map_text(const SwitchMap& map);

// The parts of a line, which check and diff use in their messages too. The entry as the text form writes it
// after the panel and switch, e.g. "plain source 1 destination 4 invert", "answer source 1 destination 3",
// "group 2" (a group control's source is written only when it is not its own panel, which is what drawing
// gives it).
std::string describe(const SwitchView& view, int panel);

// A stored number shown 1-based ("1" to "32"), or raw ("raw:0x40") when it is above 31.
std::string number_text(std::uint16_t value);
// A group slot: "-" when empty, a member "1" to "32", or raw.
std::string slot_text(std::uint16_t value);
// The eight slots of a group, separated by blanks.
std::string slots_text(const std::uint16_t (&slots)[kSlots]);
// A value in hexadecimal, "0x40" (four digits when it needs them).
std::string hex_text(std::uint16_t value);

// One line, without its line end: switch sw (0..31) of panel (0..31), or group g (0..7).
std::string switch_line(const SwitchMap& map, int panel, int sw);
std::string group_line(const SwitchMap& map, int g);

struct LineError {
  int line = 0;  // 1-based; 0 when the error has no line (a JSON value, named in the reason)
  std::string reason;
};

struct ReadResult {
  SwitchMap map;                  // meaningful only when errors is empty
  std::vector<LineError> errors;  // in line order
  bool ok() const { return errors.empty(); }
};

ReadResult read_map_text(std::string_view text);

// The text form or, when its first character other than white space (after a byte-order mark) is "{",
// the JSON that show --json prints.
ReadResult read_map_source(std::string_view text);

}  // namespace kd714::text
