#include "mapfile/report/commands.hpp"

#include <CLI/CLI.hpp>

namespace kd714 {

void add_report_command(CLI::App&, int&) {}

}  // namespace kd714
