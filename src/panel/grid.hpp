// The panel grids of the control panel editor: two frames of 16 columns (the Up switches above, the Down
// switches below), the three cells of each switch (number, source, destination), the three status fields
// of the current switch, the cursor mark and the member marks of a group.
//
// Drawing a switch makes it the current switch (swno, csa, csx, csy) and puts its map entry into the form
// that normalised_entry() gives.
#pragma once

#include <string_view>

namespace kd714 {

// The frame of one grid: 7 lines of 80 columns, the last without its final blank so that writing it from
// the top-left corner of a 7-row window never scrolls.
inline constexpr int kGridTemplateSize = 559;
std::string_view grid_template();

// Attributes of the grid's cells and marks.
inline constexpr int kCellAttr = 0x1F;    // white on blue
inline constexpr int kInvertAttr = 0xF1;  // blue on light grey, blinking: an inverted switch's number
inline constexpr int kStatusAttr = 0x0C;  // light red on black: the three status fields
inline constexpr int kBorderGlyph = 205;  // the bottom border that the cursor mark replaces

// Draws a grid frame in the window in force, in the foreground in force on blue. Bit 0 of style writes the
// label "Down Switch", bit 1 draws the S of "Source" and the D of "Destination" in yellow. Returns with the
// full screen as the window.
int grid(int style);

// Makes switch swno of panel cpno current, normalises its entry, draws its cells and the status fields.
int swdisplay();

// Draws the 32 switches of panel cpno, leaves switch number 1 current with its member marks, and draws
// the cursor mark.
int show();

// The cursor mark under the current switch, in the grid's bottom border; erasing puts the border glyph
// back on blue in the foreground in force.
void draw_cursor_mark();
void erase_cursor_mark();

// Redraws the source cells of the members of the current switch's group, white on background c.
int gpcursor(int c);

}  // namespace kd714
