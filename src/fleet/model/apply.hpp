// What `kd714 fleet apply` does with a plan's units: in batches, in the plan's order, each unit read
// again just before its send and sent to only while it still holds what it held when planned, then
// programmed and verified as `kd714 send --verify` does; each unit's outcome appended to the record
// before the next batch starts; no further batch once enough units have failed or a stop signal has
// come. And the way back: each unit sent the map it held before, verified.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "fleet/model/plan.hpp"
#include "fleet/model/record.hpp"
#include "link/engine/engine.hpp"
#include "link/signals/stop_signals.hpp"
#include "mapfile/names/names.hpp"

namespace kd714::fleet {

struct ApplyOptions {
  std::size_t batch = 0;         // units at a time; 0: all at once
  std::size_t max_failures = 1;  // no further batch once this many units failed
  engine::Timeouts timeouts{};
  bool live = false;  // live progress lines on standard error, where it is a terminal
};

// What became of one unit.
struct UnitOutcome {
  std::string outcome{};                // kTaken, kFailed, kMoved, kNotStarted, kInterrupted, kRolledBack
  std::string line{};                   // what the operator is told after the unit's name
  std::string before{}, after{};        // the SHA-256 of the unit's map before and after; empty: not known
  std::vector<std::string> findings{};  // the first differences a failed verify found
  bool sent = false;                    // a send to the unit began
  bool reached = false;                 // the unit was read or sent to: its time is told
};

struct ApplyResult {
  std::vector<UnitOutcome> units;  // in the plan's order
  bool record_failed = false;      // a record line could not be written: the apply stopped there
  bool stopped = false;            // a stop signal came
};

// For each planned unit, why it cannot be sent to as planned without reading it (the inventory or its map
// file moved since the plan), or empty.
using DiscCheck = std::function<std::string(const PlannedUnit&)>;

// The SHA-256 of a map's file image, in lower-case hex.
using MapDigest = std::function<std::string(const SwitchMap&)>;

// Runs the plan. Each unit's outcome line goes to err as "UNIT: line" once its batch has ended, and its
// record line to record; entry_base gives the record's time, operator and plan.
ApplyResult apply_plan(const Plan& plan, const DiscCheck& disc_check, const MapDigest& digest,
                       const ApplyOptions& options, Record& record, const RecordEntry& entry_base,
                       const std::vector<names::Names>& names, const StopSignals& stop, std::ostream& err);

// Sends each of the units (indices into plan.units) the map it held when planned, verified, and records
// it; their outcomes in result become kRolledBack, or kFailed with the reason. err as above.
void roll_back(const Plan& plan, const std::vector<std::size_t>& units, const MapDigest& digest,
               const ApplyOptions& options, Record& record, const RecordEntry& entry_base,
               const std::vector<names::Names>& names, const StopSignals& stop, ApplyResult& result,
               std::ostream& err);

// "2 switches and 1 group": what differs between two maps, counted; empty when they are equal.
std::string differences(const SwitchMap& a, const SwitchMap& b);

}  // namespace kd714::fleet
