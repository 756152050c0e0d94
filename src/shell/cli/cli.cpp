#include "shell/cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "link/net/url.hpp"
#include "link/tools/commands.hpp"
#include "mapfile/report/commands.hpp"
#include "mapfile/tools/commands.hpp"

namespace kd714 {

namespace {

constexpr const char* kUsage =
    "Usage: kd714 [--port DEV]\n"
    "       kd714 COMMAND [OPTION]... [ARG]...\n"
    "       kd714 --help | --version\n";

constexpr const char* kInteractive =
    "With no command, kd714 is the interactive program: it holds one switch map, edits it on an\n"
    "80 x 25 screen and keeps it in 2112-byte map files. Keys of the main menu:\n"
    "  E  edit the control panels        G  edit the groups\n"
    "  R  read the map from the unit     P  program (send) the map into the unit\n"
    "  S  save the map to a map file     L  load the map from a map file\n"
    "  Q  quit at once, without saving\n"
    "Panel editor: arrows move, C panel, S source, D destination, G group control, I invert,\n"
    "A answer switch, Q back. Group editor: arrows move, C change the member, Q back.\n";

constexpr const char* kFooter =
    "Environment:\n"
    "  KD714_PORT  the serial device when --port is not given (default /dev/ttyS0), or a\n"
    "              network serial server: rfc2217://HOST:PORT or socket://HOST:PORT\n"
    "  ESCDELAY    milliseconds that tell the Esc key from the start of a key's sequence\n"
    "              (default 300)\n"
    "\n"
    "Exit status, as diff(1): 0 success, 1 the answer is no (maps differ, findings, a failed\n"
    "exchange), 2 trouble (bad usage, a file that is missing or not a map).\n"
    "\n"
    "'kd714 COMMAND --help' shows a command's options; 'man kd714' the whole manual.\n";

// text in lines of at most width columns, each starting with indent, broken between words.
std::string wrapped(const std::string& text, const std::string& indent, std::size_t width) {
  std::istringstream words(text);
  std::string out, line, word;
  while (words >> word) {
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      out += indent + line + '\n';
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += indent + line + '\n';
  return out;
}

// The top-level help: the interactive program first, then every command with its usage line. A
// command's own help stays CLI11's.
class Formatter final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (app->get_parent() != nullptr) return CLI::Formatter::make_help(app, std::move(name), mode);
    std::ostringstream out;
    out << kUsage << '\n' << app->get_description() << "\n\n" << kInteractive << '\n';
    out << "Options:\n";
    for (const CLI::Option* opt : app->get_options()) {
      out << make_option(opt, false);
    }
    const auto commands = app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
    if (!commands.empty()) {
      out << "\nCommands:\n";
      for (const CLI::App* sub : commands) {
        out << "  " << command_usage(sub) << '\n' << wrapped(sub->get_description(), "      ", 80);
      }
    }
    out << '\n' << kFooter;
    return out.str();
  }

  // "kd714 show [OPTIONS] FILE", without the label and the line end.
  std::string command_usage(const CLI::App* sub) const {
    std::string line = CLI::Formatter::make_usage(sub, "kd714 " + sub->get_name());
    const std::string label = get_label("Usage") + ": ";
    if (line.compare(0, label.size(), label) == 0) line.erase(0, label.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
  }
};

// The command that the parse had reached when it failed, if any.
const CLI::App* failed_command(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  return chosen.empty() ? nullptr : chosen.front();
}

}  // namespace

CliOutcome run_cli(int argc, char** argv) {
  CLI::App app{
      "The configuration program of the KD-714 digital talkback unit, an intercom matrix of 32\n"
      "control panels of 32 switches each.",
      "kd714"};
  // Set before the commands are added: a command takes its parent's formatter when it is made.
  auto formatter = std::make_shared<Formatter>();
  app.formatter(formatter);
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", std::string("kd714 ") + KD714_VERSION, "print the version and exit");
  CliOutcome outcome;
  CLI::Option* port =
      app.add_option("--port", outcome.port,
                     "the serial device or port URL of the interactive program; wins over KD714_PORT")
          ->type_name("DEV")
          ->check([](const std::string& dev) {
            if (dev.empty()) return std::string("names no device");
            std::string error;
            return net::parse_port_name(dev, error) ? std::string() : dev + ": " + error;
          });
  int status = 0;
  add_map_commands(app, status);
  add_unit_commands(app, status);
  add_report_command(app, status);
  app.require_subcommand(0, 1);
  // The program's --port is the interactive program's: a command has its own, after its name. This runs
  // once the line is parsed and before any command does.
  app.parse_complete_callback([&app, port] {
    if (port->count() > 0 && !app.get_subcommands().empty()) {
      throw CLI::ValidationError("--port", "goes after the command that uses it: kd714 " +
                                               app.get_subcommands().front()->get_name() + " --port DEV ...");
    }
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version: on standard output
      app.exit(e);
      return {false, "", 0};
    }
    // A short answer on standard error: what was wrong, the usage line, where to read more.
    std::cerr << "kd714: " << e.what() << '\n';
    if (const CLI::App* command = failed_command(app)) {
      std::cerr << "Usage: " << formatter->command_usage(command) << "\nTry 'kd714 " << command->get_name()
                << " --help' for more information.\n";
    } else {
      std::cerr << "Usage: kd714 [--port DEV] | kd714 COMMAND [ARG]...\n"
                   "Try 'kd714 --help' for more information.\n";
    }
    return {false, "", 2};
  }
  if (app.get_subcommands().empty()) {
    outcome.interactive = true;
    return outcome;
  }
  return {false, "", status};
}

}  // namespace kd714
