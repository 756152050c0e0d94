// kd714 fleet report: the units read as `fleet status` reads them, and one page of what they hold.
#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/commands/extensions.hpp"
#include "fleet/formats/formats.hpp"
#include "fleet/formats/report_page.hpp"
#include "fleet/model/files.hpp"
#include "fleet/model/inventory.hpp"
#include "fleet/model/run_lock.hpp"
#include "fleet/model/survey.hpp"
#include "link/signals/stop_signals.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/report/html.hpp"
#include "shell/cli/values/options.hpp"

namespace kd714::fleet {

namespace {

struct ReportOptions {
  std::string units;
  std::vector<std::string> names;
  double timeout = 0;
  bool quiet = false;
  std::string output = "-";
  double wait = kDefaultWaitSeconds;
};

int run_report(const ReportOptions& o) {
  // The page's time is settled before the inventory is opened or a unit asked, so a failure here
  // costs no reads; render_report takes the same value at the end.
  const std::optional<std::time_t> made = report::page_time(std::cerr);
  if (!made) return kTrouble;
  const std::optional<Chosen> chosen = load_chosen(o.units, o.names, std::cerr);
  if (!chosen) return kTrouble;
  const Inventory& inv = chosen->inventory;
  if (outputs_clash(inv, {o.output}, std::cerr)) return kTrouble;
  // Made before the lock is taken, since the wait for the lock and the survey both watch it for a
  // stop signal.
  StopSignals stop;
  // Held by this local until the function returns, so the lock covers the writing of the page as
  // well as the reads.
  const auto lock = RunLock::take(inv, "kd714 fleet report", o.wait, stop, live_progress(o.quiet), std::cerr);
  if (!lock) {
    stop.end_if_caught();
    return kTrouble;
  }
  // Units in maintenance are read only when units were named on the command line; a run over the
  // whole inventory leaves read_maintenance false.
  const Survey s = survey(inv, chosen->units,
                          {.timeouts = timeouts_of(o.timeout),
                           .live = live_progress(o.quiet),
                           .read_maintenance = !o.names.empty()},
                          stop);
  if (s.stopped) {
    // A page of a run that was stopped would tell of units that were never asked: an older page stays.
    std::cerr << "stopped: nothing written\n";
    stop.end_if_caught();
    return kTrouble;
  }
  // The page is rendered whole before write_output is called. From here on a status of 1 can come
  // with a page written: it tells that a unit does not hold its map, not that the report failed.
  if (!write_output(o.output, render_report(inv, s, *made), std::cerr)) return kTrouble;
  return survey_status(s);
}

}  // namespace

void add_fleet_report_command(CLI::App& fleet, int& status) {
  // The callback runs during parsing, after this function has returned, so it shares ownership of
  // the options. status is captured by reference and must outlive the parse.
  auto options = std::make_shared<ReportOptions>();
  CLI::App* report = fleet.add_subcommand(
      "report",
      "Reads every unit that is up (or the named ones) at once, as status does, and writes one "
      "self-contained HTML page: a table of the units, and for each one that holds another map than its own "
      "the differences and its crosspoint pictures with the crosspoints that differ framed.");
  add_units_option(*report, options->units);
  report->add_option("-o,--output", options->output, "where the page goes (default: standard output)")
      ->option_text("OUT.html")
      ->check(values::file_name());
  values::add_timeout_option(*report, options->timeout, values::Exchanges::kReads);
  values::add_quiet_option(*report, options->quiet);
  add_wait_option(*report, options->wait);
  report->add_option("UNIT", options->names, "the units to read (else every unit that is up)");
  report->callback([options, &status] { status = run_report(*options); });
}

}  // namespace kd714::fleet
