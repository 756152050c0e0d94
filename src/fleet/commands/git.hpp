// The git program, run as a child with its output taken, for the fleet's history of what the units held
// (backup writes it; log and the report read it). git's own locks keep its repository whole; a stop
// signal that comes while git runs is passed on to it (git then removes its lock files and makes no
// commit), and the call tells that it was stopped.
//
//   fleet::GitRun r = fleet::run_git("held", {"rev-parse", "--show-toplevel"}, &stop);
//   if (r.status != 0) std::cerr << "git: " << r.error_line() << "\n";
#pragma once

#include <string>
#include <vector>

#include "link/signals/stop_signals.hpp"

namespace kd714::fleet {

struct GitRun {
  int status = -1;       // git's exit status; -1 when it could not be started or was ended by a signal
  bool started = false;  // git could be started
  bool stopped = false;  // a stop signal came while it ran
  std::string out;       // its standard output
  std::string err;       // its standard error

  // The first line of what git said on standard error, without "fatal: " or "error: " (or, when it said
  // nothing, why it could not be run).
  std::string error_line() const;
  // All that git said on standard error, each line ending in a newline (or, when it said nothing, the
  // error line): its advice, whole.
  std::string said() const;
};

// Runs git -C folder args... with the environment as it is; input, when not empty, is its standard input.
GitRun run_git(const std::string& folder, const std::vector<std::string>& args,
               const StopSignals* stop = nullptr, const std::string& input = "");

}  // namespace kd714::fleet
