#include "mapfile/tools/names_option.hpp"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "mapfile/io/map_io.hpp"

namespace kd714::tools {

void add_names_option(CLI::App& command, std::string& path) {
  command.add_option("--names", path, "the names of the panels, one 'NUMBER NAME' a line (else KD714_NAMES)")
      ->type_name("FILE");
}

std::optional<names::Names> load_names(const std::string& path, std::ostream& err) {
  std::string file = path;
  if (file.empty()) {
    const char* env = std::getenv("KD714_NAMES");
    if (env == nullptr || *env == '\0') return names::Names{};
    file = env;
  }
  std::ostringstream why;
  const std::optional<std::string> text = read_input(file, why);
  if (!text) {
    err << why.str();
    return std::nullopt;
  }
  const names::NamesResult result = names::read_names(*text);
  // The names are labels: a bad line of the file that KD714_NAMES names leaves its panel without a
  // name, and the command goes on; a file given on the command line must be right.
  const bool explicit_file = !path.empty();
  for (const names::NamesError& e : result.errors)
    err << input_name(file) << ":" << e.line << ": " << (explicit_file ? "" : "warning: ") << e.reason
        << (explicit_file ? "" : "; the line is left out") << "\n";
  if (!result.ok() && explicit_file) return std::nullopt;
  for (const names::NamesError& w : result.warnings)
    err << input_name(file) << ":" << w.line << ": warning: " << w.reason << "\n";
  return result.names;
}

}  // namespace kd714::tools
