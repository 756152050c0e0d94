// Reading the switch map from the unit and sending it to the unit.
#pragma once

namespace kd714 {

// Reads the map from the unit. 0 after a complete read, or when a key ends the handshake; 1 after
// "Upload error".
int upload();
// Sends the map to the unit and reports the unit's confirmation.
int download();

}  // namespace kd714
