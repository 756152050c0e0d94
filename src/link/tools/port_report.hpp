// The text of kd714 port: the checks of one port, and the serial devices there are.
#pragma once

#include <string>
#include <vector>

#include "link/tty/diagnose.hpp"

namespace kd714::tools {

// The port's checks, one a line; source says where the port's name came from ("--port", "KD714_PORT",
// "the default").
std::string format_port_report(const PortReport& report, const std::string& source);

std::string format_serial_devices(const std::vector<SerialDevice>& devices);

}  // namespace kd714::tools
