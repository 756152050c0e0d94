// Reading the fleet at once and comparing each unit with its map.
#include "fleet/model/survey.hpp"

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>
#include <unordered_map>

#include "link/port/link_clock.hpp"
#include "link/tools/port_run.hpp"
#include "mapfile/report/html.hpp"

namespace kd714::fleet {

namespace {

// The maps and names files of a survey's units, each file read once however many units share it (by
// the name the inventory gives it, which its messages use, and its path).
class UnitFiles {
 public:
  // The unit's map, or none with the reason in why.
  const std::optional<SwitchMap>& map(const Unit& unit, std::string& why) {
    auto [found, fresh] = maps_.try_emplace(key(unit.map, unit.map_path));
    if (fresh) found->second.map = load_unit_map(unit, found->second.why);
    why = found->second.why;
    return found->second.map;
  }
  // The unit's names, or none with the reason in why; its file's warnings go to warnings.
  const std::optional<names::Names>& names(const Unit& unit, std::string& why,
                                           std::vector<std::string>& warnings) {
    auto [found, fresh] = names_.try_emplace(key(unit.names, unit.names_path));
    if (fresh) found->second.names = load_unit_names(unit, found->second.why, &found->second.warnings);
    why = found->second.why;
    warnings.insert(warnings.end(), found->second.warnings.begin(), found->second.warnings.end());
    return found->second.names;
  }

 private:
  static std::string key(const std::string& name, const std::string& path) { return name + '\0' + path; }

  struct Map {
    std::optional<SwitchMap> map;
    std::string why;
  };
  struct Names {
    std::optional<names::Names> names;
    std::string why;
    std::vector<std::string> warnings;
  };
  std::unordered_map<std::string, Map> maps_;
  std::unordered_map<std::string, Names> names_;
};

// Compares what the unit holds with its map; the warnings of its names file go to warnings.
void compare(UnitSurvey& u, UnitFiles& files, std::vector<std::string>& warnings) {
  std::string why;
  u.expected = files.map(*u.unit, why);
  if (!u.expected) {
    u.outcome = Outcome::kNoMap;
    u.why = why;
    return;
  }
  const std::optional<names::Names>& names = files.names(*u.unit, why, warnings);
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
  UnitFiles files;
  s.start = std::chrono::system_clock::now();
  LinkClock& clock = *options.clock;
  const auto started = clock.now();
  std::vector<tools::PortJob> jobs;
  std::vector<std::size_t> job_of(chosen.size(), SIZE_MAX);
  // Each unit's survey and job made in its place: they hold maps, which a vector that grows would copy.
  s.units.reserve(chosen.size());
  jobs.reserve(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    UnitSurvey& u = s.units.emplace_back();
    u.unit = &inventory.units.at(chosen[i]);
    if (u.unit->state == UnitState::kMaintenance && !options.read_maintenance) {
      u.outcome = Outcome::kMaintenance;
    } else {
      job_of[i] = jobs.size();
      tools::PortJob& job = jobs.emplace_back();
      job.port = u.unit->port_path;
      job.task = engine::Task::kRead;
      job.name = u.unit->name;
    }
  }
  const std::vector<tools::PortResult> results =
      jobs.empty() ? std::vector<tools::PortResult>{}
                   : tools::run_ports(
                         jobs, {.timeouts = options.timeouts, .live = options.live, .clock = &clock}, stop);
  s.stopped = stop.caught() != 0;
  for (std::size_t i = 0; i < s.units.size(); ++i) {
    if (job_of[i] == SIZE_MAX) continue;
    UnitSurvey& u = s.units[i];
    const tools::PortResult& r = results[job_of[i]];
    u.elapsed = r.elapsed;
    if (!r.done()) {
      u.outcome = Outcome::kNotRead;
      u.why = r.detail.empty() ? "stopped" : r.detail;
      continue;
    }
    u.read = true;
    u.held = r.received;
    u.read_at = system_time(clock, r.ended);
    if (options.compare) {
      compare(u, files, warnings);
    } else {
      u.outcome = Outcome::kRead;
    }
  }
  // Each warning once, also where several units share one names file.
  std::set<std::string> told;
  for (const std::string& w : warnings) {
    if (told.insert(w).second) std::cerr << w << "\n";
  }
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
  return report::date_text(std::chrono::system_clock::to_time_t(t), "%Y-%m-%dT%H:%M:%SZ");
}

bool live_progress(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) != 0; }

}  // namespace kd714::fleet
