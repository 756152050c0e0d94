// The group editor: the table of the eight groups with seven visible member columns, where the operator
// moves a cursor with the arrow keys and changes the member under it with C.
#pragma once

#include <cstdint>

#include "shell/map/switchmap.hpp"

namespace kd714 {

// Runs the editor until the operator presses Q; returns with the full screen as the window.
int groupy();

// Clears the window in force in attribute 31, writes the group frame from its top-left corner, and makes
// the full screen the window again. The caller sets the window (18,4)-(61,20) first.
int ggrid();

// Draws the 56 visible member cells (slots 0 to 6 of every group) from pattern.
int gshow();

// Asks for a switch number and puts it into slot y of group x, refusing a switch that is the group control
// of group x on any panel (alarm tone, slot unchanged); 0 empties the slot. Then orders group x.
int gswitch(int x, int y);

// Orders the eight slots of one group: passes over all of them until a pass exchanges nothing, each pass
// turning a value equal to its left neighbour into 255 and exchanging neighbours that stand in descending
// order. Leaves the members ascending, without repeats, and the empty slots last.
void order_group(std::uint16_t slots[kSlots]);

// True when switch number s (0..31) is the group control of group g on at least one of the 32 panels.
bool controls_group(int s, int g);

// The frame that ggrid writes into a 44-column window: 747 characters, 17 lines of 43 glyphs, the first
// 16 followed by one blank so that the output carries on at the start of the next row.
const char* group_template();

}  // namespace kd714
