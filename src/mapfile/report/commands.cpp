/*
 * Adds the report subcommand to the command line and carries it out. Parsing fills a shared
 * options object, then the callback gathers the page time, the names and the map, and hands them
 * with the check findings to the page renderer. Any input that fails ends the run before output is
 * written, and the result reaches the caller through status.
 */
#include "mapfile/report/commands.hpp"

#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "mapfile/io/map_io.hpp"
#include "mapfile/report/html.hpp"
#include "mapfile/report/page.hpp"
#include "mapfile/tools/analysis.hpp"
#include "mapfile/tools/map_input.hpp"
#include "mapfile/tools/names_option.hpp"
#include "shell/cli/values/status.hpp"

namespace kd714 {

namespace {

struct ReportOptions {
  std::string file;
  std::string output = "-";
  std::optional<std::string> title;
  std::string names;
};

int run_report(const ReportOptions& options, std::ostream& err) {
  const std::optional<std::time_t> made = report::page_time(err);
  if (!made) return kTrouble;
  // Must precede write_output, which would replace the map with the page; "-" is compared too, as
  // standard output may be redirected to the input file.
  if (output_is_input(options.file, options.output, err)) return kTrouble;
  const std::optional<names::Names> names = tools::load_names(options.names, err);
  if (!names) return kTrouble;
  const std::optional<tools::MapInput> input = tools::read_map_input(options.file, err);
  if (!input) return kTrouble;
  const SwitchMap* map = &input->map;
  report::PageInfo info;
  // An empty title given explicitly is kept; only an absent one falls back to the file's name.
  info.title = options.title ? *options.title : input_name(options.file);
  info.made = *made;
  info.findings = tools::check_map(*map, *names);
  info.names = *names;
  // Also 2 when the page was written but not confirmed on disc.
  return write_output(options.output, report::render_page(*map, info), err) ? 0 : 2;
}

}  // namespace

void add_report_command(CLI::App& app, int& status) {
  // Parsing happens after this function returns, so the callback's copy of the pointer keeps the
  // bound fields alive; status must outlive parsing too.
  auto options = std::make_shared<ReportOptions>();
  CLI::App* report = app.add_subcommand(
      "report",
      "Writes a report of a map file as one self-contained HTML page: a summary with the findings of check, "
      "the talk and listen crosspoint pictures, every panel as the panel editor shows it, and the groups.");
  report->add_option("FILE", options->file, "the map file, its text form or its JSON (- for standard input)")
      ->required();
  report->add_option("-o,--output", options->output, "where the page goes (default: standard output)")
      ->option_text("OUT.html");
  report->add_option("--title", options->title, "the page's title (default: the file's name)")
      ->option_text("TEXT");
  tools::add_names_option(*report, options->names);
  report->callback([options, &status] { status = run_report(*options, std::cerr); });
}

}  // namespace kd714
