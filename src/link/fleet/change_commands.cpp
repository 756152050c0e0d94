// plan, apply and log: none yet, so the group has none of them.
#include <CLI/CLI.hpp>

#include "link/fleet/extensions.hpp"

namespace kd714::fleet {

void add_fleet_change_commands(CLI::App& /*fleet*/, int& /*status*/) {}

}  // namespace kd714::fleet
