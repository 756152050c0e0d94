// The main menu, which owns the run: one key, one command, then the menu is drawn again.
#pragma once

namespace kd714 {

// Sets the default map and runs the menu until Q. Returns the program's exit status, 0.
int run_menu();

// Draws the title and menu screen and the prompt; the cursor waits at (39,25) in attribute 14.
void draw_menu();

}  // namespace kd714
