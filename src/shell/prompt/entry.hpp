// The number prompt, the alarm tone and the file line that both editors use.
#pragma once

namespace kd714 {

// Reads a number typed into the two cells (49,25)-(50,25), behind a 20-character prompt that the caller
// has written at (29,25). Returns it when it lies in 1..32, otherwise 0. Returns with the full screen as
// the window and the cursor at (1,1).
int getno();

// The alarm tone: 1000 Hz for 200 ms, then 400 Hz for 200 ms. Blocks; keys typed meanwhile stay queued.
void beep();

// When a file name is set, writes "FILE = " and the name at (31,1) in white on black; otherwise nothing.
void show_file_name();

}  // namespace kd714
