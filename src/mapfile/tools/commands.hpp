// The commands of the map tools: show, check, diff, import.
#pragma once

namespace CLI {
class App;
}

namespace kd714 {

// Adds the commands to app; the one that runs leaves its exit status in status (0, 1 or 2, as diff(1)).
void add_map_commands(CLI::App& app, int& status);

}  // namespace kd714
