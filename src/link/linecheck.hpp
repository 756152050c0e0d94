// The line status panel: which of the modem lines CTS, DSR, DCD and RI of the port to the unit are active.
#pragma once

namespace kd714 {

// Draws the panel in a blue box at (60,12)-(73,15) from one status read, then gives back the full-screen
// window in attribute 14 (yellow on black).
int linecheck();

}  // namespace kd714
