// What a report tells of a map: the kind of every switch, the crosspoints of the talk and listen
// pictures, and the counts of the summary. Numbers here are 0-based, as stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/map/switchmap.hpp"

namespace kd714::report {

// The kind of a switch word as the text form reads it (text::view_switch), with the inverted plain
// switches told apart: bit 7 group control (group in bits 0-2), else bit 6 answer switch, else a plain
// switch, inverted when bit 5 is set. An answer switch keeps a destination in bits 0-4 that the editor
// does not show.
enum class Kind { Plain, Inverted, Answer, GroupControl };

struct SwitchWord {
  Kind kind = Kind::Plain;
  int destination = 0;  // 0..31; meaningless for a group control
  int group = 0;        // 0..7 for a group control, else 0
};

SwitchWord describe_word(std::uint16_t word);

// The mark of a plain, inverted or answer switch in the pictures and tables: "", "I", "A" (a group
// control's is its group's, G1 to G8).
std::string kind_mark(Kind kind);

// One switch behind a crosspoint. For a group control, member is the member switch through whose
// destination the control keys; -1 otherwise.
struct Crosspoint {
  int panel = 0;
  int sw = 0;
  Kind kind = Kind::Plain;
  int group = 0;
  int member = -1;
};

inline constexpr int kCells = kPanels * kPanels;

// A 32 x 32 picture, row by row: cells[row * 32 + column].
struct Picture {
  std::vector<std::vector<Crosspoint>> cells = std::vector<std::vector<Crosspoint>>(kCells);
  const std::vector<Crosspoint>& at(int row, int column) const { return cells[row * kPanels + column]; }
};

// The members of group g: the distinct switch numbers 0..31 among its eight slots, in slot order. Empty
// slots, and values that name no switch (32..254, which only a file or the unit can bring), are left out.
std::vector<int> group_members(const SwitchMap& map, int g);

// Talk: row panel, column destination. A plain, inverted or answer switch stands at its destination; a
// group control stands at the destination of each member switch of its group on its own panel (a member
// that is itself a group control there keys no destination).
Picture talk_picture(const SwitchMap& map);

// Listen: row panel, column source, for plain and inverted switches. Answer switches and group controls
// take no source of their own (the editor gives them their own panel's number). A source beyond 31 names
// no column; such switches are counted in off_picture.
struct ListenPicture {
  Picture picture;
  std::vector<Crosspoint> off_picture;
};
ListenPicture listen_picture(const SwitchMap& map);

struct Summary {
  int plain = 0;
  int inverted = 0;
  int answer = 0;
  int group_controls = 0;
  int groups_with_members = 0;
};
Summary summarise(const SwitchMap& map);

// The switches that are group controls of group g, panel by panel, as (panel, switch) pairs.
struct SwitchPlace {
  int panel = 0;
  int sw = 0;
};
std::vector<SwitchPlace> group_controls(const SwitchMap& map, int g);

}  // namespace kd714::report
