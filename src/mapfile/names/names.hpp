// The names of the panels, kept beside the map in a file of their own: the unit has no place for them.
//
//   # the desks and rooms of the facility
//   1 Producer
//   2 Studio A
//   14 MCR
//
// UTF-8 text, one panel a line: its number 1 to 32, blanks, then the name, which is the rest of the line
// (blanks inside it are kept, blanks around it are not), at most 32 characters. Lines that are blank or
// whose first character other than a blank is "#" are comments. A panel is a source and a destination of
// the matrix at once, so its one name serves all three. A panel that no line names has no name, and the
// tools show its number alone.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "shell/map/switchmap.hpp"

namespace kd714::names {

// The longest name, in characters.
inline constexpr int kMaxNameLength = 32;

struct Names {
  bool given = false;                     // a names file was given (even one that names no panel)
  std::array<std::string, kPanels> of{};  // the name of panel p (0..31); empty: no name

  bool named(int panel) const { return panel >= 0 && panel < kPanels && !of[panel].empty(); }
};

struct NamesError {
  int line = 0;  // 1-based
  std::string reason;
};

struct NamesResult {
  Names names;                       // the names of the good lines
  std::vector<NamesError> errors;    // every bad line, in line order
  std::vector<NamesError> warnings;  // a name that an earlier line gives another panel already
  bool ok() const { return errors.empty(); }
};

// Reads a names file. A bad line is one whose number is not 1 to 32 or names a panel a second time, whose
// name is empty or longer than 32 characters, or that holds bytes that are not UTF-8 or a control
// character; it names no panel, and the other lines are read. A name given to two panels is a warning:
// the tools could not tell them apart. A byte-order mark at the very start is passed over.
NamesResult read_names(std::string_view text);

// "3 Producer" for a named panel (0..31), "3" for one without a name: a number as the tools show it, with
// its name after it.
std::string labelled(const Names& names, int panel);

}  // namespace kd714::names
