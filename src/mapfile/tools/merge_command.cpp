#include "mapfile/tools/merge_command.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/codec/format.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/lines/lines.hpp"
#include "mapfile/merge/merge.hpp"
#include "mapfile/text/mapjson.hpp"
#include "mapfile/text/maptext.hpp"
#include "mapfile/text/named.hpp"
#include "mapfile/tools/map_input.hpp"
#include "mapfile/tools/names_option.hpp"
#include "shell/cli/values/status.hpp"

namespace kd714 {

namespace {

struct MergeOptions {
  std::string base, ours, theirs;
  std::string output;  // empty: standard output
  std::string names;
  std::vector<std::string> labels;  // -L: the markers' labels of ours, base and theirs
  std::string path;                 // --path: the name messages give the merged map
};

using Side = tools::MapInput;

// A switch's or group's entry in the words of the text form, with names.
std::string value_of(const SwitchMap& map, const merge::Subject& s, const names::Names& names) {
  if (s.is_group()) return "slots " + text::slots_text(map.groups[s.group]);
  const int a = switch_address(s.sw, s.panel);
  return text::describe_named(text::view_switch(map.card[a], map.slot[a]), s.panel, names);
}

std::string place_of(const merge::Subject& s, const names::Names& names) {
  if (s.is_group()) return "group " + std::to_string(s.group + 1);
  if (names.named(s.panel))
    return "panel " + names::labelled(names, s.panel) + ", switch " + std::to_string(s.sw + 1);
  return "panel " + std::to_string(s.panel + 1) + " switch " + std::to_string(s.sw + 1);
}

// The label of the markers for one side, as git merge-file takes them: -L ours, -L base, -L theirs. A
// placeholder that git left as it stands (a git that does not know %S, %X and %Y passes them unchanged)
// is no label.
std::string label(const std::vector<std::string>& labels, std::size_t side, const std::string& otherwise) {
  if (side >= labels.size()) return otherwise;
  const std::string& given = labels[side];
  if (given.empty() || given == "%S" || given == "%X" || given == "%Y") return otherwise;
  return given;
}

// A switch or group as a key: the switches by panel and switch, then the groups.
int key_of(const merge::Subject& s) {
  return s.is_group() ? kPanels * kSwitches + s.group : s.panel * kSwitches + s.sw;
}

// The first line of each switch and group in a text, without its line end; none for a map file or JSON.
std::map<int, std::string> subject_lines(const Side& side) {
  std::map<int, std::string> out;
  if (side.form != Side::Form::kText) return out;
  lines::for_each_line(lines::without_byte_order_mark(side.bytes), [&](int, std::string_view line) {
    if (const auto s = merge::line_subject(line)) out.emplace(key_of(*s), std::string(line));
  });
  return out;
}

// Whether a line of the text form gives the switch or group s the value it has in map.
bool same_value(const std::string& line, const SwitchMap& map, const merge::Subject& s) {
  const text::ReadResult read = text::read_map_text(line);
  if (!read.ok()) return false;
  if (s.is_group())
    return std::equal(std::begin(read.map.groups[s.group]), std::end(read.map.groups[s.group]),
                      std::begin(map.groups[s.group]));
  const int a = switch_address(s.sw, s.panel);
  return read.map.card[a] == map.card[a] && read.map.slot[a] == map.slot[a];
}

// Whether a JSON document of a map gives the names of its panels.
bool json_has_names(const std::string& bytes) {
  const auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (!doc.is_object() || !doc.contains("panels") || !doc["panels"].is_array()) return false;
  return std::ranges::any_of(doc["panels"],
                             [](const nlohmann::json& p) { return p.is_object() && p.contains("name"); });
}

int run_merge(const MergeOptions& o) {
  int from_stdin = (o.base == "-") + (o.ours == "-") + (o.theirs == "-");
  if (from_stdin > 1) {
    std::cerr << "only one of BASE, OURS and THEIRS can be standard input\n";
    return kTrouble;
  }
  if (o.labels.size() > 3) {
    std::cerr << "-L is given at most three times (OURS, BASE, THEIRS)\n";
    return kTrouble;
  }
  const auto names = tools::load_names(o.names, std::cerr);
  if (!names) return kTrouble;
  // An empty base is the default map: git gives one to a file that both sides added. Our side and
  // theirs must each hold a map.
  const auto base = tools::read_map_input(o.base, std::cerr, tools::EmptyInput::kDefaultMap);
  if (!base) return kTrouble;
  const auto ours = tools::read_map_input(o.ours, std::cerr);
  if (!ours) return kTrouble;
  const auto theirs = tools::read_map_input(o.theirs, std::cerr);
  if (!theirs) return kTrouble;
  const std::string out = o.output.empty() ? "-" : o.output;
  if (out == "-" && ours->form == Side::Form::kMapFile && ::isatty(STDOUT_FILENO)) {
    std::cerr << "will not write a map file to a terminal; name a file with -o or redirect\n";
    return kTrouble;
  }

  const merge::MergeResult result = merge::merge_maps(base->map, ours->map, theirs->map);
  std::string bytes;
  switch (ours->form) {
    case Side::Form::kMapFile: {
      const MapFileBytes file = encode_mapfile(result.map);
      bytes.assign(reinterpret_cast<const char*>(file.data()), file.size());
      break;
    }
    case Side::Form::kJson:
      // The names are written where our document has them, and nowhere else.
      bytes = (names->given && json_has_names(ours->bytes) ? text::named_map_json(result.map, *names)
                                                           : text::map_json(result.map))
                  .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
              "\n";
      break;
    case Side::Form::kText: {
      // What comes from their side is their own line where their text has one (its comment with it),
      // else the plain line: a merge writes only what the sides wrote.
      const std::map<int, std::string> their_lines = subject_lines(*theirs);
      const merge::LineWriter line = [&their_lines](const SwitchMap& map, const merge::Subject& s) {
        const std::string plain =
            s.is_group() ? text::group_line(map, s.group) : text::switch_line(map, s.panel, s.sw);
        const auto own = their_lines.find(key_of(s));
        return own != their_lines.end() && same_value(own->second, map, s) ? own->second : plain;
      };
      bytes =
          merge::merge_text(ours->bytes, theirs->map, result, line,
                            {label(o.labels, 0, o.path.empty() ? input_name(o.ours) : "ours:" + o.path),
                             label(o.labels, 2, o.path.empty() ? input_name(o.theirs) : "theirs:" + o.path)});
      break;
    }
  }
  const std::string merged = o.path.empty() ? input_name(o.ours) : o.path;
  for (const merge::Subject& s : result.conflicts) {
    std::cerr << merged << ": " << place_of(s, *names) << ": changed differently on both sides: base "
              << value_of(base->map, s, *names) << "; ours " << value_of(ours->map, s, *names) << "; theirs "
              << value_of(theirs->map, s, *names) << "\n";
  }
  std::ostringstream why;
  if (!write_output(out, bytes, why)) {
    std::cerr << why.str();
    return kTrouble;
  }
  return result.clean() ? 0 : 1;
}

}  // namespace

void add_merge_command(CLI::App& app, int& status) {
  const auto options = std::make_shared<MergeOptions>();
  CLI::App* cmd = app.add_subcommand(
      "merge",
      "Merges two maps that both come from BASE, switch by switch and group by group (map files or their "
      "text form); git can use it as a merge driver.");
  cmd->add_option("BASE", options->base, "the map both sides come from (- for standard input)")
      ->required()
      ->type_name("FILE");
  cmd->add_option("OURS", options->ours, "our map; the merge takes its form")->required()->type_name("FILE");
  cmd->add_option("THEIRS", options->theirs, "their map")->required()->type_name("FILE");
  cmd->add_option("-o,--output", options->output, "where the merge goes (default: standard output)")
      ->type_name("OUT");
  cmd->add_option(
         "-L", options->labels,
         "the label of the conflict markers for OURS, then BASE, then THEIRS, as git merge-file takes "
         "them (default: the files' names; with --path, ours:NAME and theirs:NAME)")
      ->type_name("LABEL")
      ->type_size(1)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--path", options->path, "the name of the merged map in messages (default: OURS)")
      ->type_name("NAME");
  tools::add_names_option(*cmd, options->names);
  cmd->footer(
      "A switch or group changed on one side takes that side's value; changed differently on both it is a\n"
      "conflict: it keeps OURS' value (in the text form between git's conflict markers, around its own\n"
      "line) and is told on standard error. A merge writes only what the sides wrote: no names are added.\n"
      "As git's merge driver, with the map's own path in the messages and the branches in the markers (a\n"
      "git that does not know %S, %X and %Y passes them as they stand; then the markers say ours and "
      "theirs):\n"
      "\n"
      "  git config merge.kd714.driver 'kd714 merge --path %P -L %X -L %S -L %Y %O %A %B -o %A'\n"
      "\n"
      "Status: 0 merged clean, 1 conflicts, 2 trouble (then nothing is written).");
  cmd->callback([options, &status] { status = run_merge(*options); });
}

}  // namespace kd714
