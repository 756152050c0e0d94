// Reading the fleet at once and comparing each unit with its map.
#include "fleet/model/survey.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <set>

#include "link/port/link_clock.hpp"
#include "link/tools/port_run.hpp"
#include "mapfile/report/html.hpp"

namespace kd714::fleet {

namespace {

// Compares what the unit holds with its map; the warnings of its names file go to warnings.
void compare(UnitSurvey& u, std::vector<std::string>& warnings) {
  std::string why;
  // A map that does not load ends the comparison here, with differences still empty and why saying
  // what failed. The unit's read and held are already set by survey() and stay valid.
  u.expected = load_unit_map(*u.unit, why);
  if (!u.expected) {
    u.outcome = Outcome::kNoMap;
    u.why = why;
    return;
  }
  // When only the names file fails, expected stays filled although the outcome is kNoMap, so a set
  // expected does not prove that a comparison took place.
  const std::optional<names::Names> names = load_unit_names(*u.unit, why, &warnings);
  if (!names) {
    u.outcome = Outcome::kNoMap;
    u.why = why;
    return;
  }
  u.names = *names;
  u.differences = tools::diff_maps(*u.expected, u.held, u.names);
  u.outcome = u.differences.empty() ? Outcome::kHolds : Outcome::kDrift;
}

}  // namespace

Survey survey(const Inventory& inventory, const std::vector<std::size_t>& chosen,
              const SurveyOptions& options, const StopSignals& stop) {
  Survey s;
  std::vector<std::string> warnings;  // of the units' names files
  s.start = std::chrono::system_clock::now();
  LinkClock& clock = *options.clock;
  const auto started = clock.now();
  std::vector<tools::PortJob> jobs;
  // Links each position in chosen to its index in jobs, with SIZE_MAX for a unit that is not read.
  // With three units chosen and the second skipped for maintenance, it holds 0, SIZE_MAX, 1.
  std::vector<std::size_t> job_of(chosen.size(), SIZE_MAX);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    UnitSurvey u;
    // The survey keeps a pointer into inventory.units, so the inventory must outlive the result
    // and its units must not be moved. An index out of range throws from at().
    u.unit = &inventory.units.at(chosen[i]);
    if (u.unit->state == UnitState::kMaintenance && !options.read_maintenance) {
      u.outcome = Outcome::kMaintenance;
    } else {
      job_of[i] = jobs.size();
      jobs.push_back({.port = u.unit->port_path, .task = engine::Task::kRead, .name = u.unit->name});
    }
    s.units.push_back(std::move(u));
  }
  const std::vector<tools::PortResult> results =
      jobs.empty() ? std::vector<tools::PortResult>{}
                   : tools::run_ports(
                         jobs, {.timeouts = options.timeouts, .live = options.live, .clock = &clock}, stop);
  s.stopped = stop.caught() != 0;
  // The exchanges start together once the ports are open, and the run ends with the longest of them:
  // each read ended its own exchange's time after that start.
  engine::Clock::duration longest{};
  for (const tools::PortResult& r : results) longest = std::max(longest, r.elapsed);
  // Taken before the comparisons below, since the time spent loading files would otherwise shift
  // every read_at. If the longest exchange took 9 s and the run ended at 12:00:10, the start is
  // 12:00:01, and a unit that took 4 s gets 12:00:05.
  const auto exchanges_start = std::chrono::system_clock::now() -
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(longest);
  for (std::size_t i = 0; i < s.units.size(); ++i) {
    if (job_of[i] == SIZE_MAX) continue;
    UnitSurvey& u = s.units[i];
    const tools::PortResult& r = results[job_of[i]];
    u.elapsed = r.elapsed;
    if (!r.done()) {
      u.outcome = Outcome::kNotRead;
      // A failed result without words of its own is put down to the stop, so outcome_line() never
      // ends in a bare "not read: ".
      u.why = r.detail.empty() ? "stopped" : r.detail;
      continue;
    }
    u.read = true;
    // Must be set before compare(), which diffs held against the map.
    u.held = r.received;
    u.read_at = exchanges_start + std::chrono::duration_cast<std::chrono::system_clock::duration>(r.elapsed);
    if (options.compare) {
      compare(u, warnings);
    } else {
      u.outcome = Outcome::kRead;
    }
  }
  // Each warning once, also where several units share one names file.
  std::set<std::string> told;
  // The set only remembers what was told; walking the vector keeps the warnings in the order they
  // arose.
  for (const std::string& w : warnings) {
    if (told.insert(w).second) std::cerr << w << "\n";
  }
  // Measured on the options' clock, like started, and so includes the comparisons.
  s.duration = clock.now() - started;
  return s;
}

std::string outcome_line(const UnitSurvey& u) {
  switch (u.outcome) {
    case Outcome::kMaintenance:
      return u.unit->comment.empty() ? "in maintenance" : "in maintenance: " + u.unit->comment;
    case Outcome::kNotRead:
      return "not read: " + u.why;
    case Outcome::kNoMap:
      return "not compared: " + u.why;
    case Outcome::kRead:
      return "read";
    case Outcome::kDrift:
      return "drift: " + tools::differ_words(u.counts()) + " from " + u.unit->map;
    case Outcome::kHolds:
      // Leaves the switch for the return below, which also covers a value outside the enumerators.
      break;
  }
  return "holds its map";
}

std::vector<std::string> difference_lines(const UnitSurvey& u) {
  std::vector<std::string> lines;
  for (const tools::Finding& f : u.differences) lines.push_back(tools::format_finding(f, u.names));
  return lines;
}

double epoch_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string iso_time(std::chrono::system_clock::time_point t) {
  // to_time_t drops the fraction of a second that epoch_seconds() keeps.
  return report::date_text(std::chrono::system_clock::to_time_t(t), "%Y-%m-%dT%H:%M:%SZ");
}

bool live_progress(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) != 0; }

}  // namespace kd714::fleet
