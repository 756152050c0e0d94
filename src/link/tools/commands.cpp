#include "link/tools/commands.hpp"

#include <CLI/CLI.hpp>

namespace kd714 {

void add_unit_commands(CLI::App&, int&) {}

}  // namespace kd714
