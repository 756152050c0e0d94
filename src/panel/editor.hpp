// The control panel editor: shows the 32 switches of panel cpno and edits their source, destination,
// group control, invert and answer flags, one key command at a time, until Q.
#pragma once

namespace kd714 {

// Runs the editor until the operator presses Q.
int edit();

// The editor's commands, called from its key loop.
int spclkey();   // an extended key: the arrows move the current switch
int docp();      // C: choose the control panel
int dosource();  // S: set the current switch's source
int dodest();    // D: set the current switch's destination
int dogroup();   // G on a switch that is no group control: make it the control of a group

}  // namespace kd714
