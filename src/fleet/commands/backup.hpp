// kd714 fleet backup: what every unit that is up holds, in git.
#pragma once

namespace CLI {
class App;
}

namespace kd714::fleet {

// Adds `backup` to the fleet command.
void add_backup_command(CLI::App& fleet, int& status);

}  // namespace kd714::fleet
