// kd714 fleet backup.
#include "link/fleet/backup.hpp"

#include <CLI/CLI.hpp>

namespace kd714::fleet {

void add_backup_command(CLI::App& /*fleet*/, int& /*status*/) {}

}  // namespace kd714::fleet
