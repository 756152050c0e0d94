// Reading the switch map from the unit and sending it to the unit.
#pragma once

#include <string>
#include <vector>

namespace kd714 {

// Reads the map from the unit. 0 after a complete read, or when a key ends the handshake; 1 after
// "Upload error".
int upload();
// Sends the map to the unit and reports the unit's confirmation.
int download();

// Why the port was absent or its line went when a read or a send failed, one line each, oldest first,
// without repeating the one before ("rfc2217://rack-pc:2217: line gone: the server closed the
// connection"); taken, for standard error once the screens are gone.
std::vector<std::string> take_port_notes();

}  // namespace kd714
