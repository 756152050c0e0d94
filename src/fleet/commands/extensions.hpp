// The places where other files of the fleet folder add subcommands to `kd714 fleet`, so that each set of
// commands lives in files of its own. add_fleet_commands (commands.cpp) calls each once, after it has
// added list, status and backup, with the `fleet` command and the program's status:
//
//   void add_fleet_change_commands(CLI::App& fleet, int& status) {
//     auto options = std::make_shared<PlanOptions>();
//     CLI::App* plan = fleet.add_subcommand("plan", "...");
//     fleet::add_units_option(*plan, options->units);
//     plan->callback([options, &status] { status = run_plan(*options); });
//   }
//
// A subcommand reads the inventory (inventory.hpp), reads the units with survey() or its own jobs on
// tools::run_ports, and ends with 0, 1 or 2 as diff(1).
#pragma once

namespace CLI {
class App;
}

namespace kd714::fleet {

// plan, apply and log: the changes of the units' maps (change_commands.cpp).
void add_fleet_change_commands(CLI::App& fleet, int& status);

// report: the facility's page (report_command.cpp).
void add_fleet_report_command(CLI::App& fleet, int& status);

}  // namespace kd714::fleet
