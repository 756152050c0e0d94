// The command line of kd714: with no command it is the interactive program; otherwise one of the
// commands beside it runs and its status is the program's.
#pragma once

#include <string>

namespace kd714 {

struct CliOutcome {
  bool interactive = false;  // no command: start the interactive program
  std::string port;          // for it, the serial device of --port (empty: KD714_PORT or the default)
  int status = 0;            // otherwise the exit status: 0, 1 or 2 as diff(1)
};

CliOutcome run_cli(int argc, char** argv);

}  // namespace kd714
