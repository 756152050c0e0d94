// report: none yet, so the group has none.
#include <CLI/CLI.hpp>

#include "link/fleet/extensions.hpp"

namespace kd714::fleet {

void add_fleet_report_command(CLI::App& /*fleet*/, int& /*status*/) {}

}  // namespace kd714::fleet
