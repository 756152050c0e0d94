// The fleet commands: `kd714 fleet list`, `status`, `backup`, and those that other files add to the group.
//
// Every fleet command is a subcommand of the one `fleet` command, takes --units FILE (add_units_option in
// inventory.hpp), reads the inventory with load_inventory before it touches a port, and leaves its exit
// status in the status it is given. A file of the fleet folder adds its own subcommands through one of
// the functions of extensions.hpp, which add_fleet_commands calls; its messages on standard error get
// "kd714 fleet COMMAND: " before them from the command line.
#pragma once

namespace CLI {
class App;
}

namespace kd714 {

// Adds `fleet` and its subcommands to app; the one that runs leaves its exit status in status.
void add_fleet_commands(CLI::App& app, int& status);

}  // namespace kd714
