/*
 * Draws small screen pieces, each setting its own position and colour and leaving its last colour
 * in force.
 */
#include "shell/prompt/screen_parts.hpp"

#include "console/console.hpp"
#include "shell/map/program_tables.hpp"

namespace kd714 {

void draw_cursor_mark_at(int col, int row) {
  gotoxy(col, row);
  textattr(kCursorAttr);
  putch(kCursorGlyph);
}

void option_prompt() {
  gotoxy(29, 25);
  textattr(YELLOW);
  cputs(option);
  // Clears whatever a longer earlier text left to the right of the prompt.
  clreol();
}

void legend(int col, int row, char letter, const char* rest) {
  gotoxy(col, row);
  textattr(YELLOW);
  putch(letter);
  textattr(WHITE);
  cputs(rest);
}

}  // namespace kd714
