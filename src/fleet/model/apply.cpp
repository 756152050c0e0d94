// Applying a plan, batch by batch, and rolling it back.
#include "fleet/model/apply.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "link/tools/port_run.hpp"
#include "mapfile/codec/format.hpp"
#include "mapfile/tools/analysis.hpp"

namespace kd714::fleet {

namespace {

// The differences a failed verify shows, at most this many per unit, as `kd714 send --verify` does.
constexpr std::size_t kShownDifferences = 5;

constexpr const char* kKeepsItsMap = "interrupted before the send: the unit keeps the map it had";

std::string took(engine::Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.1f s)", std::chrono::duration<double>(d).count());
  return text;
}

bool same_map(const SwitchMap& a, const SwitchMap& b) { return encode_mapfile(a) == encode_mapfile(b); }

std::string apply_count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "2 switches differ", "1 group differs".
std::string differ(const SwitchMap& a, const SwitchMap& b) {
  const std::vector<tools::Finding> found = tools::diff_maps(a, b);
  return differences(a, b) + (found.size() == 1 ? " differs" : " differ");
}

// A verify that found another map than the one sent: the outcome line and the first differences, each
// with the map sent and the unit's, as `kd714 send --verify` words them.
void verify_failed(UnitOutcome& u, const SwitchMap& sent, const SwitchMap& unit, const names::Names& names,
                   const std::string& lead) {
  const std::vector<tools::Finding> found = tools::diff_maps(sent, unit, names, tools::DiffWords::kEntries);
  u.line = lead + "verify failed: the unit holds another map: " + differ(sent, unit);
  if (found.size() > kShownDifferences)
    u.line += "; the first " + std::to_string(kShownDifferences) +
              " follow, `kd714 read` and `kd714 diff` give the rest";
  for (std::size_t i = 0; i < found.size() && i < kShownDifferences; ++i) {
    tools::Finding f = found[i];
    const std::size_t arrow = f.what.find(" -> ");
    if (arrow != std::string::npos)
      f.what = "the map sent has " + f.what.substr(0, arrow) + ", the unit " + f.what.substr(arrow + 4);
    u.findings.push_back(tools::format_finding(f, names));
  }
}

const std::string& port_to_open(const PlannedUnit& p) { return p.open_port.empty() ? p.port : p.open_port; }

tools::RunOptions run_options(const ApplyOptions& o) { return {.timeouts = o.timeouts, .live = o.live}; }

// Tells one unit's outcome and records it; false when the record could not be written (told on err).
bool tell(const Plan& plan, std::size_t i, const UnitOutcome& u, engine::Clock::duration elapsed, bool timed,
          Record& record, const RecordEntry& base, std::ostream& err) {
  const PlannedUnit& p = plan.units[i];
  err << p.unit << ": " << u.line << (timed ? took(elapsed) : "") << "\n";
  for (const std::string& f : u.findings) err << p.unit << ":   " << f << "\n";
  RecordEntry e = base;
  e.time = utc_now();
  e.unit = p.unit;
  e.port = p.port;
  e.before = u.before;
  e.after = u.after;
  e.outcome = u.outcome;
  e.detail = u.line;
  std::string error;
  if (record.append(e, error)) return true;
  err << record.path() << ": cannot be written: " << error << "; no further unit is started\n";
  return false;
}

}  // namespace

std::string differences(const SwitchMap& a, const SwitchMap& b) {
  const std::vector<tools::Finding> found = tools::diff_maps(a, b);
  std::size_t switches = 0, groups = 0;
  for (const tools::Finding& f : found) (f.group != 0 ? groups : switches) += 1;
  std::string counts;
  if (switches > 0) counts = apply_count_of(switches, "switch", "switches");
  if (groups > 0) counts += (counts.empty() ? "" : " and ") + apply_count_of(groups, "group", "groups");
  return counts;
}

ApplyResult apply_plan(const Plan& plan, const DiscCheck& disc_check, const MapDigest& digest,
                       const ApplyOptions& options, Record& record, const RecordEntry& entry_base,
                       const std::vector<names::Names>& names, const StopSignals& stop, std::ostream& err) {
  const std::size_t n = plan.units.size();
  ApplyResult result;
  result.units.resize(n);
  for (UnitOutcome& u : result.units) {
    u.outcome = kNotStarted;
    u.line = "not started";
  }
  const std::size_t batch = options.batch == 0 ? n : options.batch;
  std::size_t failures = 0;
  std::size_t next = 0;
  while (next < n && failures < options.max_failures && stop.caught() == 0) {
    const std::size_t end = std::min(n, next + batch);
    std::vector<engine::Clock::duration> elapsed(end - next);
    // What moved on disc since the plan (the inventory, the unit's map file) is not sent; the rest is
    // read again, all at once.
    std::vector<std::size_t> reading;
    for (std::size_t i = next; i < end; ++i) {
      const std::string moved = disc_check(plan.units[i]);
      if (moved.empty()) {
        reading.push_back(i);
        continue;
      }
      result.units[i] = {.outcome = kMoved, .line = moved};
    }
    std::vector<tools::PortJob> jobs;
    for (const std::size_t i : reading)
      jobs.push_back({.port = port_to_open(plan.units[i]), .task = engine::Task::kRead});
    const std::vector<tools::PortResult> reads = tools::run_ports(jobs, run_options(options), stop);
    std::vector<std::size_t> sending;
    for (std::size_t k = 0; k < reading.size(); ++k) {
      const std::size_t i = reading[k];
      const PlannedUnit& p = plan.units[i];
      const tools::PortResult& r = reads[k];
      UnitOutcome& u = result.units[i];
      elapsed[i - next] = r.elapsed;
      u.reached = true;
      if (!r.done() && stop.caught() != 0) {
        u.outcome = kInterrupted;
        u.line = kKeepsItsMap;
      } else if (!r.done()) {
        u.outcome = kFailed;
        u.line = "not sent: reading the unit first: " + r.detail;
      } else if (!same_map(r.received, p.held)) {
        u.outcome = kMoved;
        u.line = "the unit changed since the plan: " + differ(p.held, r.received) + "; plan again";
        u.before = u.after = digest(r.received);
      } else {
        sending.push_back(i);
      }
    }
    // The units that hold what they held when planned get their maps, all at once.
    jobs.clear();
    if (stop.caught() == 0) {
      for (const std::size_t i : sending)
        jobs.push_back({.port = port_to_open(plan.units[i]),
                        .task = engine::Task::kSendVerify,
                        .map = plan.units[i].send});
    }
    const std::vector<tools::PortResult> sends = tools::run_ports(jobs, run_options(options), stop);
    for (std::size_t k = 0; k < sending.size(); ++k) {
      const std::size_t i = sending[k];
      const PlannedUnit& p = plan.units[i];
      UnitOutcome& u = result.units[i];
      u.before = p.held_sha256;
      if (k >= sends.size()) {  // a stop signal came before the sends began
        u.outcome = kInterrupted;
        u.line = kKeepsItsMap;
        u.after = p.held_sha256;
        continue;
      }
      const tools::PortResult& r = sends[k];
      elapsed[i - next] += r.elapsed;
      u.sent = r.opened;
      if (r.done() && same_map(r.received, p.send)) {
        u.outcome = kTaken;
        u.line = "sent, accepted and verified";
        u.after = p.send_sha256;
      } else if (r.done()) {
        u.outcome = kFailed;
        verify_failed(u, p.send, r.received, names[i], "");
        u.after = digest(r.received);
      } else if (r.opened && r.outcome == engine::Outcome::kStopped) {
        u.outcome = kInterrupted;
        u.line = r.detail;
        if (r.detail == engine::kStoppedBefore) u.after = p.held_sha256;
      } else if (!r.opened && stop.caught() != 0) {  // given up while its port was opening
        u.outcome = kInterrupted;
        u.line = kKeepsItsMap;
        u.after = p.held_sha256;
      } else {
        u.outcome = kFailed;
        u.line = r.detail;
        if (!r.opened) u.after = p.held_sha256;  // nothing reached it
      }
    }
    for (std::size_t i = next; i < end; ++i) {
      const UnitOutcome& u = result.units[i];
      if (u.outcome == kFailed || u.outcome == kMoved) ++failures;
      if (!tell(plan, i, u, elapsed[i - next], u.reached, record, entry_base, err)) {
        result.record_failed = true;
        // The units after it in the batch have their outcomes; only the record of them is missing.
        for (std::size_t j = i + 1; j < end; ++j) {
          const UnitOutcome& v = result.units[j];
          err << plan.units[j].unit << ": " << v.line << "\n";
        }
        for (std::size_t j = end; j < n; ++j) err << plan.units[j].unit << ": not started\n";
        result.stopped = stop.caught() != 0;
        return result;
      }
    }
    next = end;
  }
  for (std::size_t i = next; i < n; ++i) {
    if (!tell(plan, i, result.units[i], {}, false, record, entry_base, err)) {
      result.record_failed = true;
      for (std::size_t j = i + 1; j < n; ++j) err << plan.units[j].unit << ": not started\n";
      break;
    }
  }
  result.stopped = stop.caught() != 0;
  return result;
}

void roll_back(const Plan& plan, const std::vector<std::size_t>& units, const MapDigest& digest,
               const ApplyOptions& options, Record& record, const RecordEntry& entry_base,
               const std::vector<names::Names>& names, const StopSignals& stop, ApplyResult& result,
               std::ostream& err) {
  std::vector<tools::PortJob> jobs;
  for (const std::size_t i : units)
    jobs.push_back(
        {.port = port_to_open(plan.units[i]), .task = engine::Task::kSendVerify, .map = plan.units[i].held});
  const std::vector<tools::PortResult> sends = tools::run_ports(jobs, run_options(options), stop);
  bool recording = true;
  for (std::size_t k = 0; k < units.size(); ++k) {
    const std::size_t i = units[k];
    const PlannedUnit& p = plan.units[i];
    const tools::PortResult& r = sends[k];
    UnitOutcome u;
    u.before = p.send_sha256;
    u.sent = u.reached = true;
    if (r.done() && same_map(r.received, p.held)) {
      u.outcome = kRolledBack;
      u.line = "back to the map it held before, verified";
      u.after = p.held_sha256;
    } else if (r.done()) {
      u.outcome = kFailed;
      verify_failed(u, p.held, r.received, names[i], "not back: ");
      u.after = digest(r.received);
    } else if (r.opened && r.outcome == engine::Outcome::kStopped) {
      u.outcome = kInterrupted;
      // The map the unit had is now the new one.
      u.line =
          "not back: " + (r.detail == engine::kStoppedBefore
                              ? std::string("interrupted before the whole map went out: the unit keeps the "
                                            "new map")
                              : r.detail);
      if (r.detail == engine::kStoppedBefore) u.after = p.send_sha256;
    } else {
      u.outcome = kFailed;
      u.line = "not back: " + r.detail;
      if (!r.opened) u.after = p.send_sha256;
    }
    result.units[i] = u;
    if (!recording) {
      err << p.unit << ": " << u.line << took(r.elapsed) << "\n";
      continue;
    }
    if (!tell(plan, i, u, r.elapsed, true, record, entry_base, err)) {
      result.record_failed = true;
      recording = false;
    }
  }
  result.stopped = result.stopped || stop.caught() != 0;
}

}  // namespace kd714::fleet
