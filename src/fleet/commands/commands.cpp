// kd714 fleet: the group, and its list and status commands (backup in backup.cpp).
#include "fleet/commands/commands.hpp"

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/commands/backup.hpp"
#include "fleet/commands/extensions.hpp"
#include "fleet/formats/formats.hpp"
#include "fleet/model/inventory.hpp"
#include "fleet/model/survey.hpp"
#include "link/signals/stop_signals.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/store/safe_write.hpp"
#include "shell/cli/values/options.hpp"

namespace kd714 {

namespace {

struct ListOptions {
  std::string units;
  bool json = false;
};

struct StatusOptions {
  std::string units;
  std::vector<std::string> names;
  double timeout = 0;
  bool diff = false;
  bool json = false;
  bool nagios = false;
  bool quiet = false;
  std::string metrics;
  std::string state;
};

// Prints an answer on standard output; its status, or failed when it cannot be written.
int print(const std::string& out, int status, int failed = kTrouble) {
  return write_output("-", out, std::cerr) ? status : failed;
}

int run_list(const ListOptions& o) {
  const std::optional<fleet::Inventory> inv = fleet::load_inventory(o.units, std::cerr);
  if (!inv) return kTrouble;
  int status = 0;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::string out;
  for (const fleet::Unit& u : inv->units) {
    std::string map_why, names_why;
    const bool map_ok = fleet::load_unit_map(u, map_why).has_value();
    const bool names_ok = fleet::load_unit_names(u, names_why).has_value();
    if (!map_ok || !names_ok) status = 1;
    if (o.json) {
      nlohmann::ordered_json x;
      x["name"] = u.name;
      x["port"] = u.port;
      x["state"] = fleet::state_name(u.state);
      x["comment"] = u.comment;
      x["map"] = u.map;
      x["names"] = u.names.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(u.names);
      nlohmann::ordered_json problems = nlohmann::ordered_json::array();
      if (!map_ok) problems.push_back(map_why);
      if (!names_ok) problems.push_back(names_why);
      x["problems"] = std::move(problems);
      list.push_back(std::move(x));
      continue;
    }
    out += u.name + "  " + u.port + "  " + fleet::state_name(u.state) + "  map " + u.map;
    if (!u.names.empty()) out += "  names " + u.names;
    if (!u.comment.empty()) out += "  # " + u.comment;
    out += "\n";
    if (!map_ok) out += "    " + map_why + "\n";
    if (!names_ok) out += "    " + names_why + "\n";
  }
  return print(o.json ? fleet::json_text(list) : out, status);
}

// The state file of the last good reads: --state, else beside the inventory ("units.toml.state").
std::string state_path(const StatusOptions& o, const fleet::Inventory& inv) {
  return o.state.empty() ? inv.path + ".state" : o.state;
}

// The last good reads that the state file keeps: none when there is no state file yet. One that is no
// state file (a torn write, an edit by hand) is told as a warning, since it is then replaced and what it
// held is lost; nullopt, told in why, when it cannot be read or is no regular file (a FIFO, a folder),
// which would not be replaced either.
std::optional<fleet::LastReads> read_state(const std::string& path, std::string& why) {
  if (!file_exists(path.c_str())) return fleet::LastReads{};
  constexpr std::size_t kLongestState = 16u << 20;
  const std::optional<std::string> text = fleet::read_regular_input(path, path, kLongestState, why);
  if (!text) {
    why += ": the last good reads are not kept, and the metrics are not written";
    return std::nullopt;
  }
  std::optional<fleet::LastReads> last = fleet::parse_last_reads(*text);
  if (last) return last;
  std::cerr << fleet::printable(path)
            << ": warning: not a state file of kd714 fleet status; it is replaced, and the last good reads "
               "it held are lost\n";
  return fleet::LastReads{};
}

// Trouble, told on standard error (each line as told) and, as a monitoring plugin, as the UNKNOWN line
// on standard output: its first line, with how many more there are ("(and 2 more faults)").
int trouble(const StatusOptions& o, const std::string& told) {
  std::cerr << told;
  if (!o.nagios) return kTrouble;
  std::size_t lines = 0;
  for (const char c : told) lines += c == '\n' ? 1 : 0;
  std::string reason = told.substr(0, told.find('\n'));
  if (lines > 1)
    reason += " (and " + std::to_string(lines - 1) + (lines == 2 ? " more fault)" : " more faults)");
  const fleet::PluginAnswer a = fleet::nagios_unknown(reason);
  return print(a.line + "\n", a.status, a.status);
}

// Writes the state, then the metrics: a metrics file never tells of a read that the state file does not
// keep. Whatever went wrong is told in why.
bool write_metrics(const StatusOptions& o, const fleet::Inventory& inv, const fleet::Survey& s,
                   std::string& why) {
  const std::string state = state_path(o, inv);
  std::ostringstream err;
  if (fleet::written_over_input(inv, state, err) || fleet::written_over_input(inv, o.metrics, err) ||
      output_is_input(state, o.metrics, err)) {
    why = err.str();
    return false;
  }
  const std::optional<fleet::LastReads> before = read_state(state, why);
  if (!before) {
    why += "\n";
    return false;
  }
  const fleet::LastReads last = fleet::updated_last_reads(*before, s);
  if (!write_output(state, fleet::last_reads_text(last), err) ||
      !write_output(o.metrics, fleet::status_metrics(s, last), err)) {
    why = err.str();
    return false;
  }
  return true;
}

int run_status(const StatusOptions& o) {
  const auto started = std::chrono::system_clock::now();
  if (o.json && o.nagios) return trouble(o, "--json and --nagios are two answers; give one\n");
  if (!o.metrics.empty() && !o.names.empty())
    return trouble(o,
                   "--metrics tells of every unit, and a run for named units would leave the others out of "
                   "the file: name no unit; see 'kd714 fleet status --help'\n");
  std::ostringstream faults;
  const std::optional<fleet::Chosen> chosen = fleet::load_chosen(o.units, o.names, faults);
  if (!chosen) {
    const std::string told = faults.str();
    // The metrics tell that the inventory did not read, so that an alert fires on it; never over the
    // inventory itself.
    std::ostringstream err;
    if (!o.metrics.empty() && !output_is_input(fleet::find_inventory(o.units), o.metrics, err))
      write_output(o.metrics, fleet::inventory_fault_metrics(started), err);
    return trouble(o, told + err.str());
  }
  StopSignals stop;
  const fleet::Inventory& inv = chosen->inventory;
  const fleet::Survey s = fleet::survey(inv, chosen->units,
                                        {.timeouts = fleet::timeouts_of(o.timeout),
                                         .live = fleet::live_progress(o.quiet || o.nagios),
                                         .read_maintenance = !o.names.empty()},
                                        stop);
  if (s.stopped) {
    // Nothing is written of a run that was stopped: its unread units are no news.
    std::cerr << "stopped: nothing written\n";
    stop.end_if_caught();
    return kTrouble;
  }
  std::string why;
  const bool metrics_ok = o.metrics.empty() || write_metrics(o, inv, s, why);
  // A plugin's line says what its status says: a metrics file that was not written is its UNKNOWN.
  if (o.nagios) {
    if (!metrics_ok) return trouble(o, why);
    const fleet::PluginAnswer a = fleet::status_nagios(s);
    return print(a.line + "\n", a.status, fleet::kPluginUnknown);
  }
  std::cerr << why;
  const int status = metrics_ok ? fleet::survey_status(s) : kTrouble;
  if (o.json) return print(fleet::json_text(fleet::status_json(inv, s)), status);
  return print(fleet::status_text(s, o.diff, o.quiet), status);
}

}  // namespace

void add_fleet_commands(CLI::App& app, int& status) {
  CLI::App* fleet =
      app.add_subcommand("fleet", "Works on every unit of a facility's inventory (units.toml) at once.");
  fleet->require_subcommand(1);

  auto list = std::make_shared<ListOptions>();
  CLI::App* l = fleet->add_subcommand(
      "list",
      "Lists each unit of the inventory: its port, state and comment, its map and names, and what is "
      "wrong with their files.");
  fleet::add_units_option(*l, list->units);
  l->add_flag("--json", list->json, "print the list as JSON");
  l->callback([list, &status] { status = run_list(*list); });

  auto st = std::make_shared<StatusOptions>();
  CLI::App* s = fleet->add_subcommand(
      "status",
      "Reads every unit that is up (or the named ones) at once and tells whether each holds its map.");
  fleet::add_units_option(*s, st->units);
  values::add_timeout_option(*s, st->timeout, values::Exchanges::kReads);
  s->add_flag("--diff", st->diff, "give each drifted unit's differences, as kd714 diff --names does");
  s->add_flag("--json", st->json, "print the outcome as JSON");
  s->add_flag("--nagios", st->nagios, "print one line as a monitoring plugin does, with its exit codes");
  s->add_option("--metrics", st->metrics,
                "replace FILE with the outcome in the Prometheus text format (for the node exporter's "
                "textfile collector); of every unit, so no UNIT is named with it")
      ->type_name("FILE");
  s->add_option("--state", st->state,
                "the file that keeps each unit's last good read between runs of --metrics (default: the "
                "inventory's name and .state, beside it)")
      ->type_name("FILE");
  values::add_quiet_option(*s, st->quiet);
  s->add_option("UNIT", st->names, "the units to read (else every unit that is up)");
  s->callback([st, &status] { status = run_status(*st); });

  fleet::add_backup_command(*fleet, status);
  fleet::add_fleet_change_commands(*fleet, status);
  fleet::add_fleet_report_command(*fleet, status);
}

}  // namespace kd714
