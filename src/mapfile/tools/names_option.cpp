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
  for (const names::NamesError& e : result.errors)
    err << input_name(file) << ":" << e.line << ": " << e.reason << "\n";
  if (!result.ok()) return std::nullopt;
  return result.names;
}

}  // namespace kd714::tools
