// kd714 fleet: the group, and its list and status commands (backup in backup.cpp).
#include "fleet/commands/commands.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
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
#include "fleet/model/files.hpp"
#include "fleet/model/inventory.hpp"
#include "fleet/model/run_lock.hpp"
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
  double wait = fleet::kDefaultWaitSeconds;
};

// Prints an answer on standard output; its status, or failed when it cannot be written.
int print(const std::string& out, int status, int failed = kTrouble) {
  return write_output("-", out, std::cerr) ? status : failed;
}

// How many columns text takes on a terminal: one a character (a UTF-8 lead byte).
std::size_t columns_of(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Rows of cells as lines whose columns stand one under the other (two blanks between), each cell's text
// escaped for the terminal; a column that is empty in every row takes no room, and a row's empty cells
// at its end leave no blanks behind.
std::string aligned(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], columns_of(fleet::printable(row[c])));
    }
  std::string out;
  for (const auto& row : rows) {
    std::size_t last = row.size();
    while (last > 0 && row[last - 1].empty()) --last;
    std::string line;
    for (std::size_t c = 0; c < last; ++c) {
      if (widths[c] == 0) continue;
      const std::string cell = fleet::printable(row[c]);
      line += cell;
      if (c + 1 < last) line += std::string(widths[c] - columns_of(cell) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

int run_list(const ListOptions& o) {
  const std::optional<fleet::Inventory> inv = fleet::load_inventory(o.units, std::cerr);
  if (!inv) return kTrouble;
  int status = 0;
  nlohmann::ordered_json units = nlohmann::ordered_json::array();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<std::string>> problems_of;  // each unit's, below its line
  for (const fleet::Unit& u : inv->units) {
    std::string map_why, names_why;
    std::vector<std::string> problems;
    if (!fleet::load_unit_map(u, map_why)) problems.push_back(map_why);
    if (!fleet::load_unit_names(u, names_why)) problems.push_back(names_why);
    if (!problems.empty()) status = 1;
    nlohmann::ordered_json x;
    x["name"] = u.name;
    x["port"] = u.port;
    x["state"] = fleet::state_name(u.state);
    x["comment"] = u.comment;
    x["map"] = u.map;
    x["names"] = u.names.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(u.names);
    x["problems"] = problems;
    units.push_back(std::move(x));
    rows.push_back({u.name, u.port, fleet::state_name(u.state), "map " + u.map,
                    u.names.empty() ? "" : "names " + u.names, u.comment.empty() ? "" : "# " + u.comment});
    problems_of.push_back(std::move(problems));
  }
  if (o.json) {
    // An object as status --json's is: the inventory, then its units.
    nlohmann::ordered_json j;
    j["inventory"] = {{"file", inv->path}, {"sha256", inv->sha256}};
    j["units"] = std::move(units);
    return print(fleet::json_text(j), status);
  }
  const std::string table = aligned(rows);
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t end = table.find('\n', at) + 1;
    out += table.substr(at, end - at);
    at = end;
    for (const std::string& p : problems_of[i]) out += "    " + fleet::printable(p) + "\n";
  }
  return print(out, status);
}

// The state file of the last good reads: --state, else beside the inventory ("units.toml.state").
std::string state_path(const StatusOptions& o, const fleet::Inventory& inv) {
  return o.state.empty() ? fleet::state_path(inv) : o.state;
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
  if (fleet::written_over_input(inv, state, err) || fleet::outputs_clash(inv, {o.metrics}, err) ||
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
  // One fleet run at a time on the inventory: a run that holds it is waited for, or is the trouble.
  std::ostringstream busy;
  const auto lock = fleet::RunLock::take(inv, "kd714 fleet status", o.wait, stop,
                                         fleet::live_progress(o.quiet || o.nagios), busy);
  if (!lock) {
    stop.end_if_caught();
    return trouble(o, busy.str());
  }
  std::cerr << busy.str();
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
      ->type_name("FILE")
      ->check(values::file_name());
  s->add_option("--state", st->state,
                "the file that keeps each unit's last good read between runs of --metrics (default: the "
                "inventory's name and .state, beside it)")
      ->type_name("FILE")
      ->check(values::file_name());
  values::add_quiet_option(*s, st->quiet);
  fleet::add_wait_option(*s, st->wait);
  s->add_option("UNIT", st->names, "the units to read (else every unit that is up)");
  s->callback([st, &status] { status = run_status(*st); });

  fleet::add_backup_command(*fleet, status);
  fleet::add_fleet_change_commands(*fleet, status);
  fleet::add_fleet_report_command(*fleet, status);
}

}  // namespace kd714
