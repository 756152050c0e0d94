// The group editor.
#pragma once

namespace kd714 {

// Runs the editor until the operator presses Q.
int groupy();

}  // namespace kd714
