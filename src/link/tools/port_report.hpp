// The text of kd714 port: the checks of one port, and the serial devices there are.
#pragma once

#include <string>
#include <vector>

#include "link/net/socket/net_line.hpp"
#include "link/tty/diagnose.hpp"

namespace kd714::tools {

// The port's checks, one a line; source says where the port's name came from ("--port", "KD714_PORT",
// "the default").
std::string format_port_report(const PortReport& report, const std::string& source);

// A network port's checks, once its opening has ended: the server, what the name resolved to, whether
// it connected (or why not), the options agreed, the settings the server took and its modem lines.
std::string format_net_report(const net::NetLine& line, const std::string& source);

std::string format_serial_devices(const std::vector<SerialDevice>& devices);

}  // namespace kd714::tools
