// What `kd714 fleet apply` does with a plan's units: in batches, in the plan's order, one job a unit on
// one open port: the unit is read again, and only while it still holds what it held when planned is it
// sent its map and the map read back to verify, on the same connection, as `kd714 send --verify` does.
// Each unit's outcome is appended to the record before the next batch starts; no further batch starts
// once enough units have failed or a stop signal has come. And the way back: each unit sent the map it
// held before, verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "fleet/model/plan.hpp"
#include "fleet/model/record.hpp"
#include "link/engine/engine.hpp"
#include "link/port/link_clock.hpp"
#include "link/signals/stop_signals.hpp"
#include "mapfile/names/names.hpp"

namespace kd714::fleet {

struct ApplyOptions {
  std::size_t batch = 0;         // units at a time; 0: all at once
  std::size_t max_failures = 1;  // no further batch once this many units failed
  engine::Timeouts timeouts{};
  bool live = false;                        // live progress lines on standard error, where it is a terminal
  LinkClock* clock = &system_link_clock();  // every wait: the system's, or a test's
};

// What became of one unit.
struct UnitOutcome {
  std::string outcome{};  // kTaken, kAlreadyHeld, kFailed, kMoved, kNotStarted, kInterrupted, kRolledBack
  std::string line{};     // what the operator is told after the unit's name
  std::string before{}, after{};        // the SHA-256 of the unit's map before and after; empty: not known
  std::vector<std::string> findings{};  // the first differences a failed verify found
  bool sent = false;                    // a send to the unit began: it may hold the map sent
  SwitchMap map{};                      // the map sent to it, once sent (or the planned map it held already)
  bool reached = false;                 // its port was opened: its time is told
  engine::Clock::duration elapsed{};    // its exchanges' time, once reached
  std::chrono::system_clock::time_point at{};  // when its outcome came (the record's time of it)
};

struct ApplyResult {
  std::vector<UnitOutcome> units;  // in the plan's order
  bool record_failed = false;      // a record line could not be written: the apply stopped there
  bool stopped = false;            // a stop signal came
};

// What a planned unit's files say now, just before it is read: the map to send, parsed from its map file
// as that file is now; or, when it cannot be sent as planned (the inventory or its map file moved since
// the plan), why not.
struct OnDisc {
  std::optional<SwitchMap> map{};
  std::string moved{};
};
using DiscCheck = std::function<OnDisc(const PlannedUnit&)>;

// The SHA-256 of a map's file image, in lower-case hex.
using MapDigest = std::function<std::string(const SwitchMap&)>;

// The record, and what every line of this apply has in common (its operator and plan).
struct Recording {
  Record& record;
  RecordEntry base;
};

// Runs the plan. Each unit's outcome line goes to err as "UNIT: line" once its batch has ended, and its
// record line to the record.
ApplyResult apply_plan(const Plan& plan, const DiscCheck& disc_check, const MapDigest& digest,
                       const ApplyOptions& options, const Recording& recording,
                       const std::vector<names::Names>& names, const StopSignals& stop, std::ostream& err);

// Sends each of the units (indices into plan.units) the map it held when planned, verified, and records
// it; their outcomes in result become kRolledBack, or kFailed with the reason. err as above. A stop
// signal does not end it: it is told, and the sends and verifies go on to their ends.
void roll_back(const Plan& plan, const std::vector<std::size_t>& units, const MapDigest& digest,
               const ApplyOptions& options, const Recording& recording,
               const std::vector<names::Names>& names, const StopSignals& stop, ApplyResult& result,
               std::ostream& err);

}  // namespace kd714::fleet
