// kd714 fleet: the group, and its list and status commands (backup in backup.cpp).
#include "fleet/commands/commands.hpp"

#include <CLI/CLI.hpp>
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
};

int print(const std::string& out, int status) {
  return write_output("-", out, std::cerr) ? status : kTrouble;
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

// The state file of the last good reads, beside the inventory: "units.toml.state" for "units.toml".
std::string state_path(const fleet::Inventory& inv) { return inv.path + ".state"; }

fleet::LastReads read_last_reads(const std::string& path) {
  std::ostringstream ignored;
  if (!file_exists(path.c_str())) return {};
  const std::optional<std::string> text = read_input(path, ignored, 1024 * 1024);
  return text ? fleet::parse_last_reads(*text) : fleet::LastReads{};
}

int run_status(const StatusOptions& o) {
  if (static_cast<int>(o.json) + static_cast<int>(o.nagios) > 1) {
    const std::string why = "--json and --nagios are two answers; give one";
    if (o.nagios) return print(fleet::nagios_unknown(why) + "\n", fleet::kPluginUnknown);
    std::cerr << why << "\n";
    return kTrouble;
  }
  std::ostringstream faults;
  const std::optional<fleet::Chosen> chosen =
      fleet::load_chosen(o.units, o.names, o.nagios ? faults : std::cerr);
  if (!chosen) {
    if (!o.nagios) return kTrouble;
    std::string first = faults.str();
    std::cerr << first;
    first = first.substr(0, first.find('\n'));
    return print(fleet::nagios_unknown(first) + "\n", fleet::kPluginUnknown);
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
  int status = fleet::survey_status(s);
  if (!o.metrics.empty()) {
    const std::string state = state_path(inv);
    const fleet::LastReads last = fleet::updated_last_reads(read_last_reads(state), s);
    // The state first: a metrics file never tells of a read that the state file does not keep.
    if (!write_output(state, fleet::last_reads_text(last), std::cerr) ||
        !write_output(o.metrics, fleet::status_metrics(s, last), std::cerr))
      status = o.nagios ? fleet::kPluginUnknown : kTrouble;
  }
  if (o.nagios) {
    const fleet::PluginAnswer a = fleet::status_nagios(s);
    return print(a.line + "\n", status == fleet::kPluginUnknown ? fleet::kPluginUnknown : a.status);
  }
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
                "replace FILE with the outcome in the Prometheus text format (for the node exporter)")
      ->type_name("FILE");
  values::add_quiet_option(*s, st->quiet);
  s->add_option("UNIT", st->names, "the units to read (else every unit that is up)");
  s->callback([st, &status] { status = run_status(*st); });

  fleet::add_backup_command(*fleet, status);
  fleet::add_fleet_change_commands(*fleet, status);
  fleet::add_fleet_report_command(*fleet, status);
}

}  // namespace kd714
