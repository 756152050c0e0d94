// The commands of the unit tools: read, send, port.
#pragma once

namespace CLI {
class App;
}

namespace kd714 {

// Adds the commands to app; the one that runs leaves its exit status in status (0, 1 or 2, as diff(1)).
void add_unit_commands(CLI::App& app, int& status);

}  // namespace kd714
