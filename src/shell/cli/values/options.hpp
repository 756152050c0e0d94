// The options that several commands take, each defined here once with its names, its value and its help,
// so that every command that has one means the same by it and says so in the same words:
//
//   values::add_timeout_option(*command, options->timeout, values::Exchanges::kReads);
//   values::add_quiet_option(*command, options->quiet);
#pragma once

#include <CLI/CLI.hpp>

#include "shell/cli/values/values.hpp"

namespace kd714::values {

// What a command's exchanges with the units are, for what --timeout's help names: reads alone (read,
// verify, the fleet's status, report, backup and plan), or sends too (send, the fleet's apply).
enum class Exchanges { kReads, kSends };

// --timeout SECONDS: every wait of an exchange that long (tools::timeouts_of); 0, the option not given,
// keeps the defaults.
inline CLI::Option* add_timeout_option(CLI::App& command, double& timeout, Exchanges exchanges) {
  const char* help = exchanges == Exchanges::kSends
                         ? "seconds for every wait (default 5 for an answer and between characters, 30 for a "
                           "send's reply)"
                         : "seconds for every wait (default 5 for an answer and between characters)";
  return command.add_option("--timeout", timeout, help)->type_name(kSeconds)->check(seconds(0.001, 86400.0));
}

// --quiet, -q: what a scheduled run wants, news only.
inline CLI::Option* add_quiet_option(CLI::App& command, bool& quiet) {
  return command.add_flag("--quiet,-q", quiet,
                          "no live progress lines, and no line for a port or unit that is as it should be");
}

}  // namespace kd714::values
