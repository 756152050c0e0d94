// The command line of the simulated unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/unit/exchange.hpp"

namespace kd714::unit {

struct Options {
  std::string link;    // --link: a symbolic link to the pseudo-terminal's slave side
  std::string device;  // --device: a real serial device instead of a pseudo-terminal
  std::string map;     // --map: the map file the unit starts with (default: the default map)
  std::string save;    // --save: where each accepted map is written
  bool pace = false;   // --pace: characters at the line rate of 4800 bit/s
  Faults faults;
  bool help = false;
  bool version = false;
};

// Reads the command line into options. False, with a one-line reason in error, when it is not
// understood; nothing is opened or checked on disc here.
bool parse_options(int argc, char** argv, Options& options, std::string& error);

// The text that --help prints.
const char* usage();

}  // namespace kd714::unit
