#include "shell/cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <iostream>

#include "link/tools/commands.hpp"
#include "mapfile/report/commands.hpp"
#include "mapfile/tools/commands.hpp"

namespace kd714 {

CliOutcome run_cli(int argc, char** argv) {
  CLI::App app{"The configuration program of the KD-714 digital talkback unit.\n"
               "With no command, the interactive program on the terminal.",
               "kd714"};
  app.set_version_flag("--version", KD714_VERSION);
  CliOutcome outcome;
  app.add_option("--port", outcome.port, "the serial device of the interactive program (else KD714_PORT)");
  int status = 0;
  add_map_commands(app, status);
  add_unit_commands(app, status);
  add_report_command(app, status);
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version
      app.exit(e);
      return {false, "", 0};
    }
    std::cerr << "kd714: " << e.what() << "\nTry 'kd714 --help' for more information.\n";
    return {false, "", 2};
  }
  if (app.get_subcommands().empty()) {
    outcome.interactive = true;
    return outcome;
  }
  return {false, "", status};
}

}  // namespace kd714
