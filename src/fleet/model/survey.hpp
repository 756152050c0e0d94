// A survey of the fleet: every chosen unit read at once (the ports opened together and the reads run
// side by side, as send does to several), and what each holds compared with the map it should hold.
// A unit that never answers costs its time-out, never the others' time.
//
//   const auto chosen = fleet::select_units(*inv, unit_names, std::cerr);     // nullopt: status 2
//   StopSignals stop;
//   const fleet::Survey s = fleet::survey(*inv, *chosen, {.timeouts = t}, stop);
//   for (const fleet::UnitSurvey& u : s.units)
//     std::cout << u.unit->name << "  " << fleet::outcome_line(u) << "\n";
//   stop.end_if_caught();                   // after the command has said what it must: dies of Ctrl-C
//
// A unit in maintenance is not read unless it was named (SurveyOptions::read_maintenance). A unit whose
// map or names file does not read is still read (a backup keeps what it holds); its outcome tells why it
// could not be compared.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fleet/model/inventory.hpp"
#include "link/engine/engine.hpp"
#include "link/port/link_clock.hpp"
#include "link/signals/stop_signals.hpp"
#include "link/tools/timeouts.hpp"
#include "mapfile/names/names.hpp"
#include "mapfile/tools/analysis.hpp"
#include "shell/cli/values/status.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::fleet {

// What became of one unit, in the order of the checks.
enum class Outcome {
  kMaintenance,  // in maintenance and not named: not read
  kNotRead,      // the port did not open or the read failed (why says why), or the run was stopped
  kRead,         // read by a survey that only reads (SurveyOptions::compare false): not compared
  kNoMap,        // read, but its map or names file does not read (why says which and why): not compared
  kDrift,        // read, and it holds another map than its map file's
  kHolds,        // read, and it holds its map
};

struct UnitSurvey {
  const Unit* unit = nullptr;  // into the inventory given to survey()
  Outcome outcome = Outcome::kNotRead;
  bool read = false;  // the read succeeded: held is what the unit holds
  std::string why;    // kNotRead: why not (the port's or the exchange's words); kNoMap: the file's fault
  SwitchMap held{};   // what the unit holds, once read
  std::optional<SwitchMap> expected;  // the map it should hold, when its file reads
  names::Names names;                 // its panels' names (none when the file does not read)
  // What differs from its map, as `kd714 diff --names MAP HELD` gives it (the map first, the unit second).
  std::vector<tools::Finding> differences;
  std::chrono::system_clock::time_point read_at{};  // when its read ended (set once read)
  engine::Clock::duration elapsed{};                // the exchange's time

  bool holds_map() const { return outcome == Outcome::kHolds; }
  // Whether it was read and compared with its map (it holds it or drifted).
  bool compared() const { return outcome == Outcome::kHolds || outcome == Outcome::kDrift; }
  // How many switches and groups differ from its map.
  tools::DiffCount counts() const { return tools::count_differences(differences); }
};

struct SurveyOptions {
  engine::Timeouts timeouts{};
  bool live = false;                        // live progress lines on standard error, where it is a terminal
  bool read_maintenance = false;            // read the units in maintenance too (the operator named them)
  bool compare = true;                      // compare with the maps (else each unit read is Outcome::kRead)
  LinkClock* clock = &system_link_clock();  // every wait of the reads: the system's, or a test's
};

struct Survey {
  std::vector<UnitSurvey> units;                // in the order of the chosen indices
  std::chrono::system_clock::time_point start;  // when the run started
  std::chrono::duration<double> duration{};     // how long it took, opening the ports included
  bool stopped = false;                         // a stop signal came: the reads under way were given up
};

// Reads the chosen units (indices into inventory.units) at once and compares each with its map.
Survey survey(const Inventory& inventory, const std::vector<std::size_t>& chosen,
              const SurveyOptions& options, const StopSignals& stop);

// The words of a unit's outcome as `fleet status` prints them after the unit's name:
// "holds its map", "drift: 3 switches and 1 group differ from maps/studio-b.map",
// "not read: connection refused", "in maintenance: desk 4 rebuilt" (or "in maintenance"),
// "not compared: maps/studio-a.map: No such file or directory", "read" (a survey that only reads).
std::string outcome_line(const UnitSurvey& unit);

// The difference lines of a drifted unit, each as `kd714 diff --names` prints it.
std::vector<std::string> difference_lines(const UnitSurvey& unit);

// Seconds since 1970 of a time, with the fraction.
double epoch_seconds(std::chrono::system_clock::time_point t);

// A time in ISO 8601, UTC, to the second: "2027-01-10T06:30:00Z".
std::string iso_time(std::chrono::system_clock::time_point t);

// Whether a survey shows live progress lines: on a standard error that is a terminal, unless quiet.
bool live_progress(bool quiet);

// The time-outs of --timeout SECONDS, as every command has them.
using tools::timeouts_of;

}  // namespace kd714::fleet
