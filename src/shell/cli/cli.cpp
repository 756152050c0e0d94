#include "shell/cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/commands/commands.hpp"
#include "fleet/formats/formats.hpp"
#include "link/tools/commands.hpp"
#include "mapfile/report/commands.hpp"
#include "mapfile/tools/commands.hpp"
#include "shell/cli/values/status.hpp"
#include "shell/cli/values/values.hpp"

namespace kd714 {

namespace {

constexpr std::size_t kWidth = 80;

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
    "  KD714_PORT   the serial device when --port is not given (default /dev/ttyS0), or a\n"
    "               network serial server: rfc2217://HOST:PORT or socket://HOST:PORT\n"
    "  KD714_NAMES  the names of the panels when a command's --names is not given\n"
    "  ESCDELAY     milliseconds that tell the Esc key from the start of a key's sequence\n"
    "               (default 300)\n"
    "\n"
    "Exit status, as diff(1): 0 success, 1 the answer is no (maps differ, findings, a failed\n"
    "exchange), 2 trouble (bad usage, a file that is missing or not a map).\n"
    "\n"
    "'kd714 COMMAND --help' shows a command's options; 'man kd714' the whole manual.\n";

// The words in lines of at most width columns, the first starting with first, the others with indent,
// a blank between two words of a line.
std::string wrapped_words(const std::vector<std::string>& words, const std::string& first,
                          const std::string& indent, std::size_t width = kWidth) {
  std::string out, line;
  const std::string* lead = &first;
  for (const std::string& word : words) {
    if (!line.empty() && lead->size() + line.size() + 1 + word.size() > width) {
      out += *lead + line + '\n';
      lead = &indent;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += *lead + line + '\n';
  return out;
}

// text in lines of at most width columns, the first starting with first, the others with indent,
// broken between words.
std::string wrapped(const std::string& text, const std::string& first, const std::string& indent,
                    std::size_t width = kWidth) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return wrapped_words(words, first, indent, width);
}

// A command's footer: its paragraphs wrapped, the lines between them that start with blanks (an example
// to copy) as they stand, each on a line of its own.
std::string footer_text(const std::string& footer) {
  std::istringstream lines(footer);
  std::string out, paragraph;
  auto flush = [&] {
    out += wrapped(paragraph, "", "");
    paragraph.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ' ') {
      flush();
      out += line + '\n';
    } else {
      paragraph += (paragraph.empty() ? "" : " ") + line;
    }
  }
  flush();
  return out;
}

// The names an option goes by, short ones first: "-q, --quiet".
std::string option_names(const CLI::Option* opt) {
  std::string names;
  for (const std::string& s : opt->get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string& l : opt->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  return names;
}

// What an option's value is, as its help and usage name it (DEV, SECONDS, OUT.html); empty for a flag.
std::string value_name(const CLI::Option* opt) {
  if (opt->get_type_size_max() == 0) return "";
  return opt->get_option_text().empty() ? opt->get_type_name() : opt->get_option_text();
}

bool is_help(const CLI::App* app, const CLI::Option* opt) { return opt == app->get_help_ptr(); }

// A command's name with the commands it belongs to: "kd714 send", "kd714 fleet status".
std::string full_name(const CLI::App* command) {
  std::string name = command->get_name();
  for (const CLI::App* up = command->get_parent(); up != nullptr && up->get_parent() != nullptr;
       up = up->get_parent())
    name = up->get_name() + " " + name;
  return "kd714 " + name;
}

// A command's usage in the words of its help, each option or argument one part that a line never breaks:
// "kd714", "send", "[--port DEV]...", "[--verify]", "FILE"; an argument that may be given several times
// is followed by "...", "[UNIT...]".
std::vector<std::string> usage_parts(const CLI::App* command) {
  std::vector<std::string> parts;
  {
    std::istringstream name(full_name(command));
    for (std::string word; name >> word;) parts.push_back(word);
  }
  for (const CLI::Option* opt : command->get_options()) {
    if (opt->get_positional() || is_help(command, opt)) continue;
    const std::string& name =
        opt->get_lnames().empty() ? "-" + opt->get_snames().front() : "--" + opt->get_lnames().front();
    const std::string value = value_name(opt);
    std::string part = "[" + name + (value.empty() ? "" : " " + value) + "]";
    if (opt->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) part += "...";
    parts.push_back(part);
  }
  for (const CLI::Option* opt : command->get_options()) {
    if (!opt->get_positional()) continue;
    const std::string name = opt->get_name() + (opt->get_items_expected_max() > 1 ? "..." : "");
    parts.push_back(opt->get_required() ? name : "[" + name + "]");
  }
  return parts;
}

// Lines of "  NAME  description", the descriptions in one column and wrapped.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t column = 0;
  for (const auto& [name, _] : rows) column = std::max(column, name.size());
  column = std::min<std::size_t>(column + 4, 28);
  std::string out;
  for (const auto& [name, description] : rows) {
    std::string first = "  " + name;
    const std::string indent(column, ' ');
    if (first.size() + 2 > column) {
      out += first + '\n';
      first = indent;
    } else {
      first.resize(column, ' ');
    }
    out += wrapped(description, first, indent);
  }
  return out;
}

// The options of an app, help last, as rows of the table.
std::vector<std::pair<std::string, std::string>> option_rows(const CLI::App* app) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_positional() || is_help(app, opt)) continue;
    const std::string value = value_name(opt);
    rows.emplace_back(option_names(opt) + (value.empty() ? "" : " " + value), opt->get_description());
  }
  if (const CLI::Option* help = app->get_help_ptr())
    rows.emplace_back(option_names(help), help->get_description());
  return rows;
}

// The help of kd714 and of each command: the usage, what it does, its arguments and options by what
// they are (FILE, DEV, SECONDS), and its footer.
class Formatter final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    if (app->get_parent() == nullptr) return top_help(app);
    std::string out = wrapped_words(usage_parts(app), "Usage: ", "       ") + "\n" +
                      wrapped(app->get_description(), "", "");
    std::vector<std::pair<std::string, std::string>> arguments;
    for (const CLI::Option* opt : app->get_options())
      if (opt->get_positional()) arguments.emplace_back(opt->get_name(), opt->get_description());
    if (!arguments.empty()) out += "\nArguments:\n" + table(arguments);
    // A group of commands (kd714 fleet): each of its commands with its usage line.
    const auto commands = app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
    if (!commands.empty()) {
      out += "\nCommands:\n";
      for (const CLI::App* sub : commands)
        out += wrapped_words(usage_parts(sub), "  ", "        ") +
               wrapped(sub->get_description(), "      ", "      ");
    }
    out += "\nOptions:\n" + table(option_rows(app));
    if (!app->get_footer().empty()) out += '\n' + footer_text(app->get_footer());
    return out;
  }

 private:
  // The interactive program first, then every command with its usage line.
  static std::string top_help(const CLI::App* app) {
    std::ostringstream out;
    out << kUsage << '\n' << app->get_description() << "\n\n" << kInteractive << '\n';
    out << "Options:\n" << table(option_rows(app));
    const auto commands = app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
    if (!commands.empty()) {
      out << "\nCommands:\n";
      for (const CLI::App* sub : commands)
        out << wrapped_words(usage_parts(sub), "  ", "        ")
            << wrapped(sub->get_description(), "      ", "      ");
    }
    out << '\n' << kFooter;
    return out.str();
  }
};

// Puts "kd714 COMMAND: " before every line written to a stream while it lives, so that every message of
// a command on standard error has one form, whichever part of the program writes it: the command, then
// the file or port, then the reason. Whole lines go out at once.
class LinePrefix final : public std::streambuf {
 public:
  LinePrefix(std::ostream& stream, std::string prefix)
      : stream_(stream), target_(stream.rdbuf()), prefix_(std::move(prefix)) {
    stream_.rdbuf(this);
  }
  ~LinePrefix() override {
    if (!line_.empty()) put_line();
    stream_.rdbuf(target_);
  }
  LinePrefix(const LinePrefix&) = delete;
  LinePrefix& operator=(const LinePrefix&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) {
      line_ += s[i];
      if (s[i] == '\n' && !put_line()) return i;
    }
    return n;
  }
  // A line is kept until its end: a message goes out whole, with its prefix, in one write.
  int sync() override { return target_->pubsync(); }

 private:
  bool put_line() {
    const std::string out = prefix_ + line_;
    line_.clear();
    const bool ok = target_->sputn(out.data(), static_cast<std::streamsize>(out.size())) ==
                    static_cast<std::streamsize>(out.size());
    target_->pubsync();
    return ok;
  }

  std::ostream& stream_;
  std::streambuf* target_;
  std::string prefix_;
  std::string line_;
};

// The program's --port given before a command: refused with a hint that the command accepts.
class MisplacedPort final : public CLI::ParseError {
 public:
  MisplacedPort(std::string message, std::string help)
      : CLI::ParseError("MisplacedPort", std::move(message), CLI::ExitCodes::ValidationError),
        help_(std::move(help)) {}
  const std::string& help() const { return help_; }

 private:
  std::string help_;  // whose help tells more: "kd714 read" or "kd714"
};

// The command on the line (the one the parse had reached when it failed), if any: the innermost one of a
// group (kd714 fleet status).
const CLI::App* chosen_command(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  if (chosen.empty()) return nullptr;
  const CLI::App* command = chosen.front();
  for (auto inner = command->get_subcommands(); !inner.empty(); inner = command->get_subcommands())
    command = inner.front();
  return command;
}

// An argument that begins with '-' but is no option's shape (--name, --name=VALUE, -x): most likely a
// file's name.
bool looks_like_a_name(const std::string& arg) {
  if (arg.size() == 2 && std::isalpha(static_cast<unsigned char>(arg[1]))) return false;
  if (arg.rfind("--", 0) != 0) return true;
  const std::string name =
      arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
  return name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
         });
}

// What an argument that nothing takes is: an unknown option (perhaps a file whose name begins with
// '-'), an unknown command, or a word too many.
std::string stray_words(const std::string& arg, bool top) {
  const std::string shown = values::shown(arg);
  if (arg.size() > 1 && arg[0] == '-') {
    std::string words = shown + " is not an option";
    if (looks_like_a_name(arg))
      words +=
          "; a file whose name begins with '-' is given as " + values::shown("./" + arg) + " or after '--'";
    return words;
  }
  return shown + (top ? " is not a command" : " is one argument too many");
}

// What is wrong with the command line, in the program's words.
std::string what_is_wrong(const CLI::App& app, const CLI::App* command, const CLI::Error& e) {
  const CLI::App& where = command != nullptr ? *command : app;
  // An argument that nothing took: an unknown option (where a file was wanted, perhaps), a stray word.
  const std::vector<std::string> stray = where.remaining();
  // A group of commands (kd714 fleet) takes a command as its first word, as kd714 does.
  const auto commands = where.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
  if (!stray.empty() && (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr ||
                         dynamic_cast<const CLI::RequiredError*>(&e) != nullptr))
    return stray_words(stray.front(), command == nullptr || !commands.empty());
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && command != nullptr && !commands.empty()) {
    std::string names;
    for (const CLI::App* sub : commands) names += (names.empty() ? "" : ", ") + sub->get_name();
    return "a command is missing (" + names + ")";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    for (const CLI::Option* opt : where.get_options())
      if (opt->get_required() && opt->count() == 0) return opt->get_name() + " is missing";
  }
  const std::string message = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    // "--port: 1 required DEV missing": the option at the end of the line without its value.
    const std::string option = message.substr(0, message.find(':'));
    for (const CLI::Option* opt : where.get_options())
      if (!opt->get_positional() && opt->check_name(option) && !value_name(opt).empty())
        return option + " " + value_name(opt) + ": " + value_name(opt) + " is missing";
  }
  return message;
}

// The commands, by the function that adds them with their options. Making a command's options (their
// names, checks and help texts) is paid by every start of the program, so a command line that names a
// command makes only the commands of its function.
struct CommandSet {
  void (*add)(CLI::App& app, int& status);
  std::array<std::string_view, 5> names;
};
constexpr CommandSet kCommandSets[] = {
    {add_map_commands, {"show", "check", "diff", "import", "merge"}},
    {add_unit_commands, {"read", "send", "verify", "port"}},
    {add_report_command, {"report"}},
    {add_fleet_commands, {"fleet"}},
};

// The set of the command that the line names: its first word after the program's own --port and its
// value. None (every command made) when there is no such word, when it names no command, or when another
// option stands before it: the program's --help tells of every command, and a bad line is told as
// the whole program tells it.
const CommandSet* named_command_set(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port") {
      ++i;
    } else if (!arg.starts_with("--port=")) {
      if (arg.empty() || arg.front() == '-') return nullptr;
      for (const CommandSet& set : kCommandSets)
        if (std::ranges::find(set.names, arg) != set.names.end()) return &set;
      return nullptr;
    }
  }
  return nullptr;
}

// Whether the command on the line answers as a monitoring plugin (--nagios given).
bool answers_as_plugin(const CLI::App& app) {
  const CLI::App* command = chosen_command(app);
  const CLI::Option* plugin = command != nullptr ? command->get_option_no_throw("--nagios") : nullptr;
  return plugin != nullptr && plugin->count() > 0;
}

// The plugin's UNKNOWN line on standard output, with the first line of what was told on standard error;
// its status.
int plugin_unknown(const std::string& told) {
  const fleet::PluginAnswer unknown = fleet::nagios_unknown(told.substr(0, told.find('\n')));
  std::cout << unknown.line << std::endl;
  return unknown.status;
}

// An exception that a command did not catch, once the stack is unwound (the ports put back and let go,
// the signals' handlers restored, the temporary files removed): told as the command's message,
// "kd714 fleet status: internal error: WHAT", and the status of trouble. The program never ends in an
// abort, whatever the bytes it was given.
int internal_error(const CLI::App& app, std::optional<LinePrefix>& messages, const std::string& what) {
  messages.reset();
  const CLI::App* command = chosen_command(app);
  const std::string told = (command != nullptr ? full_name(command) : "kd714") + ": internal error: " + what;
  std::cerr << told << std::endl;
  return answers_as_plugin(app) ? plugin_unknown(told) : kTrouble;
}

}  // namespace

CliOutcome run_cli(int argc, char** argv) {
  CLI::App app{
      "The configuration program of the KD-714 digital talkback unit, an intercom matrix of 32\n"
      "control panels of 32 switches each.",
      "kd714"};
  // Set before the commands are added: a command takes its parent's formatter when it is made.
  app.formatter(std::make_shared<Formatter>());
  app.set_help_flag("-h,--help", "print this help and exit");
  // A bad command line: what is wrong, then whose help tells more.
  app.failure_message([](const CLI::App* top, const CLI::Error& e) {
    const CLI::App* command = chosen_command(*top);
    // An argument that kd714 itself did not take, before the command's name, is kd714's to tell.
    if (command != nullptr && command->remaining().empty() && !top->remaining().empty()) command = nullptr;
    if (const auto* port = dynamic_cast<const MisplacedPort*>(&e))
      return "kd714: " + std::string(port->what()) + "; see '" + port->help() + " --help'\n";
    const std::string name = command != nullptr ? full_name(command) : "kd714";
    return name + ": " + what_is_wrong(*top, command, e) + "; see '" + name + " --help'\n";
  });
  CliOutcome outcome;
  CLI::Option* port =
      app.add_option("--port", outcome.port,
                     "the serial device or port URL of the interactive program; wins over KD714_PORT")
          ->type_name(values::kDevice)
          ->check(values::device());
  app.set_version_flag("--version", std::string("kd714 ") + KD714_VERSION, "print the version and exit");
  int status = 0;
  const CommandSet* named = named_command_set(argc, argv);
  for (const CommandSet& set : kCommandSets)
    if (named == nullptr || named == &set) set.add(app, status);
  app.require_subcommand(0, 1);
  // Once the line is parsed and before any command runs: the program's --port is the interactive
  // program's (a command has its own, after its name), and from here on every line on standard error
  // is one of the command's messages.
  std::optional<LinePrefix> messages;
  app.parse_complete_callback([&app, &messages, port] {
    const CLI::App* command = chosen_command(app);
    if (command == nullptr) return;
    const std::string name = full_name(command);
    if (port->count() > 0) {
      if (command->get_option_no_throw("--port") != nullptr)
        throw MisplacedPort("--port goes after the command that uses it: " + name + " --port DEV ...", name);
      throw MisplacedPort("--port is the interactive program's; " + name + " uses no port", "kd714");
    }
    messages.emplace(std::cerr, name + ": ");
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    messages.reset();
    // A command that answers as a monitoring plugin (--nagios) tells a bad command line as the plugins'
    // UNKNOWN, status 3, on standard output too.
    if (answers_as_plugin(app) && e.get_exit_code() != 0) {
      std::ostringstream told;
      app.exit(e, told, told);
      std::cerr << told.str();
      return {false, "", plugin_unknown(told.str())};
    }
    app.exit(e, std::cout, std::cerr);
    return {false, "",
            e.get_exit_code() == 0 ? kSuccess : kTrouble};  // --help, --version: on standard output
  } catch (const std::exception& e) {
    return {false, "", internal_error(app, messages, e.what())};
  } catch (...) {
    return {false, "", internal_error(app, messages, "an exception of no known type")};
  }
  if (app.get_subcommands().empty()) {
    outcome.interactive = true;
    return outcome;
  }
  return {false, "", status};
}

}  // namespace kd714
