// show, check, diff and import: the map of a file as text or JSON, its findings, the differences
// between two files, and a map file made from the text form. Answers go to standard output, messages
// (each naming its file) to standard error; the status is 0, 1 or 2 as diff(1) has it.
#include "mapfile/tools/commands.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/io/map_io.hpp"
#include "mapfile/text/mapjson.hpp"
#include "mapfile/text/maptext.hpp"
#include "mapfile/text/named.hpp"
#include "mapfile/tools/analysis.hpp"
#include "mapfile/tools/map_input.hpp"
#include "mapfile/tools/merge_command.hpp"
#include "mapfile/tools/names_option.hpp"
#include "shell/cli/values/status.hpp"

namespace kd714 {

namespace {

// Shared by the four commands, each with an instance of its own. Import has no --json or --names,
// so those two keep their defaults there.
struct Options {
  std::string file;   // show, check: FILE; diff: A; import: TEXT
  std::string other;  // diff: B; import: FILE
  bool json = false;
  std::string names;  // --names FILE
};

// The map of a map file, its text form or its JSON.
std::optional<SwitchMap> read_map(const std::string& path, std::ostream& err) {
  // The reason for a failure is already on err, so callers only return kTrouble. The form and the
  // bytes are dropped here: show, check and diff treat all three forms alike.
  auto input = tools::read_map_input(path, err);
  if (!input) return std::nullopt;
  return input->map;
}

// Prints the answer on standard output: 2 when it cannot be written.
int print(const std::string& out, int status) {
  // A failed write outranks the answer: a check with findings gives 2, not 1, when its output is
  // lost.
  return write_output("-", out, std::cerr) ? status : kTrouble;
}

// A byte of a string that is not UTF-8 is written as U+FFFD: JSON holds text, and a dump that met one
// would throw instead.
std::string json_text(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Gives an empty text when there are no findings, so a sound map or two equal maps print nothing.
std::string findings_text(const std::vector<tools::Finding>& findings, const names::Names& names) {
  std::string out;
  for (const auto& f : findings) out += tools::format_finding(f, names) + "\n";
  return out;
}

// Names and map are both read before anything is printed, so trouble with either leaves standard
// output empty.
int run_show(const Options& o) {
  const auto names = tools::load_names(o.names, std::cerr);
  if (!names) return kTrouble;
  const auto map = read_map(o.file, std::cerr);
  if (!map) return kTrouble;
  return print(
      o.json ? json_text(text::named_map_json(*map, *names)) : text::write_named_map_text(*map, *names),
      kSuccess);
}

// The status is settled from the findings before they are printed, and is the same for text and
// JSON.
int run_check(const Options& o) {
  const auto names = tools::load_names(o.names, std::cerr);
  if (!names) return kTrouble;
  const auto map = read_map(o.file, std::cerr);
  if (!map) return kTrouble;
  const auto findings = tools::check_map(*map, *names);
  int status = kSuccess;
  // One finding that is not a note is enough: three notes give 0, three notes and one finding give
  // 1.
  for (const auto& f : findings)
    if (!f.note) status = kAnswerNo;
  if (!o.json) return print(findings_text(findings, *names), status);
  // Made an array from the start, so that no findings print as [] and not as null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& f : findings) list.push_back(tools::finding_json(f, *names));
  return print(json_text(list), status);
}

// Reads A fully before B and stops at the first that fails, so only that one's messages appear.
int run_diff(const Options& o) {
  // Standard input can be read only once. The second read would find it at its end, and an empty
  // input counts as the default map, so the diff would give a wrong answer instead of an error.
  if (o.file == "-" && o.other == "-") {
    std::cerr << "only one of A and B can be standard input\n";
    return kTrouble;
  }
  const auto names = tools::load_names(o.names, std::cerr);
  if (!names) return kTrouble;
  const auto a = read_map(o.file, std::cerr);
  if (!a) return kTrouble;
  const auto b = read_map(o.other, std::cerr);
  if (!b) return kTrouble;
  const auto findings = tools::diff_maps(*a, *b, *names);
  // diff_maps makes no notes, so any finding at all means that the maps differ.
  const int status = findings.empty() ? kSuccess : kAnswerNo;
  if (!o.json) return print(findings_text(findings, *names), status);
  // Each difference with the switch or group as it stands in a and in b.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Findings count from 1 and the map from 0, so each number loses 1 below: panel 5 switch 7 is
  // looked up as 4 and 6.
  for (const auto& f : findings) {
    nlohmann::ordered_json j = tools::finding_json(f, *names);
    if (f.group) {
      j["a"] = text::group_json(*a, f.group - 1);
      j["b"] = text::group_json(*b, f.group - 1);
    } else if (names->given) {
      j["a"] = text::named_switch_json(*a, f.panel - 1, f.sw - 1, *names);
      j["b"] = text::named_switch_json(*b, f.panel - 1, f.sw - 1, *names);
    } else {
      j["a"] = text::switch_json(*a, f.panel - 1, f.sw - 1);
      j["b"] = text::switch_json(*b, f.panel - 1, f.sw - 1);
    }
    list.push_back(std::move(j));
  }
  return print(json_text(list), status);
}

// The longest text that import reads.
constexpr std::size_t kMaxText = tools::kMaxMapInput;

int run_import(const Options& o) {
  const std::string name = input_name(o.file);
  const std::string not_written = output_name(o.other) + " is not written";
  if (output_is_input(o.file, o.other, std::cerr)) return kTrouble;
  const auto source = read_input(o.file, std::cerr, kMaxText);
  if (!source) {
    std::cerr << name << ": " << not_written << "\n";
    return kTrouble;
  }
  if (source->size() > kMaxText) {
    std::cerr << name << ": longer than " << kMaxText / (1024 * 1024)
              << " MiB, far longer than the text of any map; " << not_written << "\n";
    return kTrouble;
  }
  // Nothing at all, as a failed command before a pipe leaves it, is not the default map: comments
  // alone (the header) are.
  if (const std::optional<std::string> nothing = tools::nothing_in(*source)) {
    std::cerr << name << ": " << *nothing << ", no line of the text form or of JSON; " << not_written << "\n";
    return kTrouble;
  }
  const text::ReadResult result = text::read_map_source(*source);
  if (!result.ok()) {
    for (const auto& e : result.errors) {
      if (e.line > 0)
        std::cerr << name << ":" << e.line << ": " << e.reason << "\n";
      else
        std::cerr << name << ": " << e.reason << "\n";
    }
    std::cerr << name << ": " << result.errors.size() << (result.errors.size() == 1 ? " error" : " errors")
              << "; " << not_written << "\n";
    return kTrouble;
  }
  if (!write_map_file(o.other, result.map, std::cerr)) return kTrouble;
  // A map that the editors could not have made is written as the text says, but not without a word.
  for (const auto& f : tools::check_map(result.map))
    if (!f.note) std::cerr << output_name(o.other) << ": note: " << tools::format_finding(f) << "\n";
  return kSuccess;
}

using Runner = int (*)(const Options&);

// The callback keeps a reference to status, so the caller's variable must outlive the parsing. It
// holds its own share of options, which keeps them alive after add_map_commands has returned.
CLI::App* command(CLI::App& app, int& status, const char* name, const char* description, Runner run,
                  const std::shared_ptr<Options>& options) {
  CLI::App* sub = app.add_subcommand(name, description);
  // Runs once the subcommand is parsed, so run finds the options filled in.
  sub->callback([&status, run, options] { status = run(*options); });
  return sub;
}

}  // namespace

// Each option is bound to a member of a shared Options object, which parsing fills in later;
// locals on the stack would be gone by then.
void add_map_commands(CLI::App& app, int& status) {
  const auto show = std::make_shared<Options>();
  CLI::App* cmd = command(
      app, status, "show",
      "Prints the whole map of a map file (or of its text form or JSON) in the text form, or as JSON.",
      run_show, show);
  cmd->add_option("FILE", show->file, "the map file, its text form or its JSON (- for standard input)")
      ->required();
  cmd->add_flag("--json", show->json, "one JSON document instead of the text form");
  tools::add_names_option(*cmd, show->names);

  const auto check = std::make_shared<Options>();
  cmd = command(app, status, "check",
                "Tells whether a map file is one that the editors could have made: one finding a line.",
                run_check, check);
  cmd->add_option("FILE", check->file, "the map file, its text form or its JSON (- for standard input)")
      ->required();
  cmd->add_flag("--json", check->json, "the findings as a JSON array");
  tools::add_names_option(*cmd, check->names);
  cmd->footer("Status: 0 sound (notes alone do not count), 1 findings, 2 trouble.");

  const auto diff = std::make_shared<Options>();
  cmd = command(app, status, "diff",
                "Tells what differs between two map files, switch by switch and group by group.", run_diff,
                diff);
  // Positional arguments are filled in the order they are added, so A must come before B.
  cmd->add_option("A", diff->file,
                  "the first map (a map file, its text form or its JSON; - for standard input)")
      ->required();
  cmd->add_option("B", diff->other, "the second map, in any of the three forms (- for standard input)")
      ->required();
  cmd->add_flag("--json", diff->json, "the differences as a JSON array");
  tools::add_names_option(*cmd, diff->names);
  cmd->footer("Status: 0 no difference, 1 the maps differ, 2 trouble.");

  // Without a names option here, the notes that import prints carry numbers only.
  const auto import = std::make_shared<Options>();
  cmd = command(app, status, "import",
                "Makes a map file from the text form, or from the JSON that show --json prints.", run_import,
                import);
  cmd->add_option("TEXT", import->file, "the text (- for standard input)")->required();
  cmd->add_option("FILE", import->other, "the map file to write (- for standard output)")->required();
  cmd->footer(
      "Every bad line is told as TEXT:LINE: reason, and then nothing is written. A good import replaces\n"
      "FILE only once the whole new file is on disc.");

  // Merge has options of its own but leaves its result in the same status.
  add_merge_command(app, status);
}

}  // namespace kd714
