// --names FILE of the commands that show panels, and KD714_NAMES when the option is not given.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "mapfile/names/names.hpp"

namespace CLI {
class App;
}

namespace kd714::tools {

// Adds --names FILE to a command; the file's name goes to path.
void add_names_option(CLI::App& command, std::string& path);

// The names of the file that --names gave (path), else of KD714_NAMES when it is set and not empty, else
// no names (given false). A file that cannot be read is told on err and gives nothing: the command then
// ends with status 2. Bad lines are told on err, one line each as "FILE:LINE: reason" (the command line
// puts the command before each line): those of a file that --names gave give nothing (status 2); those
// of KD714_NAMES' file are warnings ("FILE:LINE: warning: reason; the line is left out"), and the names
// of the other lines are given. Two panels of the same name are a warning.
std::optional<names::Names> load_names(const std::string& path, std::ostream& err);

}  // namespace kd714::tools
