// The forms in which `fleet status` tells a survey: its lines, JSON, a monitoring plugin's line, and the
// Prometheus text format for the node exporter's textfile collector. Each is a pure function of the survey
// (and, for the metrics, of the last good reads), so that the report page and the tests take them as they
// are.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fleet/model/inventory.hpp"
#include "fleet/model/survey.hpp"

namespace kd714::fleet {

// The exit status of a survey as diff(1) has it: 0 when every unit that was to be read holds its map,
// 1 when one drifted, was not read or could not be compared.
int survey_status(const Survey& survey);

// One line a unit ("studio-a  holds its map"), with diff each drifted unit's differences after it
// (indented, as `kd714 diff --names` gives them), then the summary line; what comes from files (a
// comment, a port, a reason) printable, for a terminal. Quiet, only the lines of the
// units that are not as they should be (neither holding their maps nor in maintenance), with their
// differences, and no summary: nothing at all when every unit is.
std::string status_text(const Survey& survey, bool diff, bool quiet = false);

// The counts of a survey.
struct Counts {
  std::size_t units = 0, holding = 0, drifted = 0, unread = 0, maintenance = 0, uncompared = 0;
  std::size_t read = 0;  // read by a survey that only reads
};
Counts count(const Survey& survey);

// The survey as one JSON object: "inventory" (its file and SHA-256), "time", "units": each with
// "name", "port", "state", "comment", "map", "read", "why" (null when read), "holds_map" (null when not
// compared), "differing_switches", "differing_groups", "differences" (as diff --json gives them: each
// with its place, "what" and "line", the line as diff prints it) and "read_at" (null when not read).
nlohmann::ordered_json status_json(const Inventory& inventory, const Survey& survey);

// A JSON document as the fleet writes it (status, list, the state file): indented, with a line end. A
// byte of a string that is not UTF-8 (a file's name, a comment) is written as U+FFFD, as the plan and
// the record write it: JSON holds text, and such a byte is never an abort.
std::string json_text(const nlohmann::ordered_json& document);

// The monitoring plugin's answer: one line and its exit code, which always agree: OK 0, WARNING 1 (a
// unit not read or not compared, none drifted), CRITICAL 2 (a unit drifted), each with performance data
// (units=12 holding=11 drifted=1 unread=0 uncompared=0 maintenance=0); UNKNOWN 3 when there is no
// survey to tell (a bad inventory or command line, a metrics file that could not be written), without.
inline constexpr int kPluginOk = 0;
inline constexpr int kPluginWarning = 1;
inline constexpr int kPluginCritical = 2;
inline constexpr int kPluginUnknown = 3;
struct PluginAnswer {
  std::string line;
  int status = kPluginOk;
};
PluginAnswer status_nagios(const Survey& survey);

// "KD714 UNKNOWN - reason", status 3: what the plugin says when it cannot tell a survey.
PluginAnswer nagios_unknown(const std::string& reason);

// The last good read of each unit, in seconds since 1970: kept between runs in the state file.
using LastReads = std::map<std::string, double>;

// The last good reads, with this survey's good reads put in.
LastReads updated_last_reads(const LastReads& before, const Survey& survey);

// The Prometheus text format of a survey: HELP and TYPE for every metric, no timestamps on the samples.
// Per unit that is up kd714_unit_up and kd714_unit_last_read_success_timestamp_seconds (0 for a unit
// never read), per unit read kd714_unit_compared, per unit compared kd714_unit_holds_map and the counts
// of its differences, per unit kd714_unit_info; for the run kd714_fleet_inventory_ok 1, its time and its
// duration.
std::string status_metrics(const Survey& survey, const LastReads& last);

// What the metrics tell of a run whose inventory did not read: kd714_fleet_inventory_ok 0 and the run's
// time, and no unit (which units there are is not known).
std::string inventory_fault_metrics(std::chrono::system_clock::time_point start);

// The state file's text, and the last reads from it; nullopt for a text that is no state file.
std::string last_reads_text(const LastReads& last);
std::optional<LastReads> parse_last_reads(const std::string& text);

}  // namespace kd714::fleet
