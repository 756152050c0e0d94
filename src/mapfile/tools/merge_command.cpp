#include "mapfile/tools/merge_command.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "mapfile/codec/format.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/lines/lines.hpp"
#include "mapfile/merge/merge.hpp"
#include "mapfile/text/maptext.hpp"
#include "mapfile/text/named.hpp"
#include "mapfile/tools/names_option.hpp"

namespace kd714 {

namespace {

struct MergeOptions {
  std::string base, ours, theirs;
  std::string output;  // empty: standard output
  std::string names;
};

// One side of the merge as it was given.
struct Side {
  enum class Form { kMapFile, kText, kJson } form = Form::kText;
  std::string bytes;
  SwitchMap map{};
};

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Whether text holds a line that names a switch or a group.
bool names_a_switch_or_group(std::string_view text) {
  bool named = false;
  lines::for_each_line(text, [&](int, std::string_view line) { named = named || merge::line_subject(line); });
  return named;
}

// Whether bytes hold a control character that no text has (NUL and the like; tab, line ends and form
// feed aside).
bool binary(std::string_view bytes) {
  return std::ranges::any_of(bytes, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f';
  });
}

// Reads one side: a map file, or the text form or its JSON. An input of exactly 2112 bytes is a map file
// unless it starts with the header that show writes or reads as the text form with at least one switch or
// group line, which no map file's bytes do in practice. An empty input is the text of the default map (git
// gives an empty base to a file that both sides added).
std::optional<Side> read_side(const std::string& path, std::ostream& err) {
  std::ostringstream why;
  std::optional<std::string> bytes = read_input(path, why);
  if (!bytes) {
    err << why.str();
    return std::nullopt;
  }
  Side side;
  side.bytes = std::move(*bytes);
  const std::string_view text = lines::without_byte_order_mark(side.bytes);
  text::ReadResult read = text::read_map_source(text);
  const bool as_text = starts_with(text, text::kTextHeader) || (read.ok() && names_a_switch_or_group(text));
  if (side.bytes.size() == kMapFileSize && !as_text) {
    side.form = Side::Form::kMapFile;
    decode_mapfile(reinterpret_cast<const std::uint8_t*>(side.bytes.data()), side.bytes.size(), side.map);
    return side;
  }
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  side.form = first != std::string_view::npos && text[first] == '{' ? Side::Form::kJson : Side::Form::kText;
  if (!read.ok() && binary(text)) {
    err << input_name(path) << ": neither a map file (" << side.bytes.size() << " bytes; a map file has "
        << kMapFileSize << ") nor its text form\n";
    return std::nullopt;
  }
  if (!read.ok()) {
    for (const text::LineError& e : read.errors) {
      err << input_name(path);
      if (e.line > 0) err << ":" << e.line;
      err << ": " << e.reason << "\n";
    }
    return std::nullopt;
  }
  side.map = read.map;
  return side;
}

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

int run_merge(const MergeOptions& o) {
  int from_stdin = (o.base == "-") + (o.ours == "-") + (o.theirs == "-");
  if (from_stdin > 1) {
    std::cerr << "only one of BASE, OURS and THEIRS can be standard input\n";
    return 2;
  }
  const auto names = tools::load_names(o.names, std::cerr);
  if (!names) return 2;
  const auto base = read_side(o.base, std::cerr);
  if (!base) return 2;
  const auto ours = read_side(o.ours, std::cerr);
  if (!ours) return 2;
  const auto theirs = read_side(o.theirs, std::cerr);
  if (!theirs) return 2;
  const std::string out = o.output.empty() ? "-" : o.output;
  if (out == "-" && ours->form == Side::Form::kMapFile && ::isatty(STDOUT_FILENO)) {
    std::cerr << "will not write a map file to a terminal; name a file with -o or redirect\n";
    return 2;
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
      bytes = text::named_map_json(result.map, *names).dump(2) + "\n";
      break;
    case Side::Form::kText: {
      const names::Names& n = *names;
      const merge::LineWriter line = [&n](const SwitchMap& map, const merge::Subject& s) {
        return s.is_group() ? text::group_line(map, s.group) : text::named_switch_line(map, s.panel, s.sw, n);
      };
      bytes = merge::merge_text(ours->bytes, theirs->map, result, line,
                                {input_name(o.ours), input_name(o.theirs)});
      break;
    }
  }
  for (const merge::Subject& s : result.conflicts) {
    std::cerr << input_name(o.ours) << ": " << place_of(s, *names)
              << ": changed differently on both sides: base " << value_of(base->map, s, *names) << "; ours "
              << value_of(ours->map, s, *names) << "; theirs " << value_of(theirs->map, s, *names) << "\n";
  }
  std::ostringstream why;
  if (!write_output(out, bytes, why)) {
    std::cerr << why.str();
    return 2;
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
  tools::add_names_option(*cmd, options->names);
  cmd->footer(
      "A switch or group changed on one side takes that side's value; changed differently on both it is a\n"
      "conflict: it keeps OURS' value (in the text form between git's conflict markers, around its own\n"
      "line) and is told on standard error. As git's merge driver:\n"
      "  git config merge.kd714.driver 'kd714 merge %O %A %B -o %A'\n"
      "Status: 0 merged clean, 1 conflicts, 2 trouble (then nothing is written).");
  cmd->callback([options, &status] { status = run_merge(*options); });
}

}  // namespace kd714
