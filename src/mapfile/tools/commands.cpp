#include "mapfile/tools/commands.hpp"

#include <CLI/CLI.hpp>

namespace kd714 {

void add_map_commands(CLI::App&, int&) {}

}  // namespace kd714
