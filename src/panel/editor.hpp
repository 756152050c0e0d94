// The control panel editor.
#pragma once

namespace kd714 {

// Runs the editor until the operator presses Q.
int edit();

}  // namespace kd714
