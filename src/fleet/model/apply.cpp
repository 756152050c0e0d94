// Applying a plan, batch by batch, one job a unit, and rolling it back.
#include "fleet/model/apply.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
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

// "2 switches differ", "1 group differs", "3 switches and 1 group differ".
std::string differ(const SwitchMap& a, const SwitchMap& b) {
  return tools::differ_words(tools::count_differences(tools::diff_maps(a, b)));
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

tools::RunOptions run_options(const ApplyOptions& o) {
  return {.timeouts = o.timeouts, .live = o.live, .clock = o.clock};
}

// The system's time of a moment of the run's clock.
std::chrono::system_clock::time_point system_time(LinkClock& clock, LinkClock::time_point t) {
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now() - t);
}

// What a send and verify of map came to, for a unit that held the map whose digest is held_sha256 before
// it; lead goes before the words of a failure.
void send_outcome(UnitOutcome& u, const tools::PortResult& r, const SwitchMap& map,
                  const std::string& held_sha256, const MapDigest& digest, const names::Names& names,
                  const std::string& lead) {
  if (r.done() && same_map(r.received, map)) {
    u.outcome = kTaken;
    u.line = "sent, accepted and verified";
    u.after = digest(map);
  } else if (r.done()) {
    u.outcome = kFailed;
    verify_failed(u, map, r.received, names, lead);
    u.after = digest(r.received);
  } else if (r.outcome == engine::Outcome::kStopped) {
    u.outcome = kInterrupted;
    // Stopped while the line was being made quiet for it, nothing of the send went out.
    const bool none_out = r.detail == engine::kStoppedBefore || r.detail == "interrupted";
    u.line = lead + (none_out ? std::string(engine::kStoppedBefore) : r.detail);
    if (none_out) u.after = held_sha256;
  } else {
    u.outcome = kFailed;
    u.line = lead + r.detail;
  }
}

// Records that a send to unit i is under way, before it starts; false, with why, when the record could
// not be written.
bool record_under_way(const Plan& plan, std::size_t i, const std::string& before, const std::string& detail,
                      const Recording& recording, std::string& error) {
  const PlannedUnit& p = plan.units[i];
  RecordEntry e = recording.base;
  e.time = utc_now();
  e.unit = p.unit;
  e.port = p.port;
  e.before = before;
  e.outcome = kUnderWay;
  e.detail = detail;
  return recording.record.append(e, error);
}

// Tells one unit's outcome and records it; false when the record could not be written (told on err).
bool tell(const Plan& plan, std::size_t i, const UnitOutcome& u, const Recording& recording,
          std::ostream& err) {
  const PlannedUnit& p = plan.units[i];
  err << p.unit << ": " << u.line << (u.reached ? took(u.elapsed) : "") << "\n";
  for (const std::string& f : u.findings) err << p.unit << ":   " << f << "\n";
  RecordEntry e = recording.base;
  e.time = utc_time(u.at);
  e.unit = p.unit;
  e.port = p.port;
  e.before = u.before;
  e.after = u.after;
  e.outcome = u.outcome;
  e.detail = u.line;
  std::string error;
  if (recording.record.append(e, error)) return true;
  err << recording.record.path() << ": cannot be written: " << error << "; no further unit is started\n";
  return false;
}

// One apply: its batches, and in each batch one job a unit.
class Applying {
 public:
  Applying(const Plan& plan, const DiscCheck& disc_check, const MapDigest& digest,
           const ApplyOptions& options, const Recording& recording, const std::vector<names::Names>& names,
           const StopSignals& stop, std::ostream& err)
      : plan_(plan),
        disc_check_(disc_check),
        digest_(digest),
        options_(options),
        recording_(recording),
        names_(names),
        stop_(stop),
        err_(err),
        to_send_(plan.units.size()),
        decided_(plan.units.size(), false) {}

  ApplyResult run() {
    const std::size_t n = plan_.units.size();
    result_.units.resize(n);
    for (UnitOutcome& u : result_.units) {
      u.outcome = kNotStarted;
      u.line = "not started";
    }
    const std::size_t batch = options_.batch == 0 ? n : options_.batch;
    std::size_t next = 0;
    while (next < n && failures_ < options_.max_failures && stop_.caught() == 0 && !result_.record_failed) {
      const std::size_t end = std::min(n, next + batch);
      run_batch(next, end);
      if (!tell_all(next, end) || result_.record_failed) {
        for (std::size_t j = end; j < n; ++j) err_ << plan_.units[j].unit << ": not started\n";
        result_.stopped = stop_.caught() != 0;
        return result_;
      }
      next = end;
    }
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i = next; i < n; ++i) result_.units[i].at = now;
    tell_all(next, n);
    result_.stopped = stop_.caught() != 0;
    return result_;
  }

 private:
  // The units [begin, end): those whose files still are as planned are read, and sent to, at once.
  void run_batch(std::size_t begin, std::size_t end) {
    std::vector<std::size_t> units;
    std::vector<tools::PortJob> jobs;
    for (std::size_t i = begin; i < end; ++i) {
      OnDisc disc = disc_check_(plan_.units[i]);
      // What sending its map changes, worked out again: the plan's reviewer read the plan's words of it.
      if (disc.map && change_lines(plan_.units[i].held, *disc.map, names_[i]) != plan_.units[i].changes)
        disc = {.moved =
                    "what sending its map changes is not what the plan tells (or its names changed "
                    "since); plan again"};
      if (!disc.map) {
        result_.units[i] = {.outcome = kMoved, .line = disc.moved, .at = std::chrono::system_clock::now()};
        continue;
      }
      to_send_[i] = *disc.map;
      units.push_back(i);
      jobs.push_back(job(i));
    }
    const std::vector<tools::PortResult> results = tools::run_ports(jobs, run_options(options_), stop_);
    for (std::size_t k = 0; k < units.size(); ++k) ended(units[k], results[k]);
  }

  // A unit's one job on its port: it is read, and the send and verify follow when it holds what it held
  // when planned.
  tools::PortJob job(std::size_t i) {
    const PlannedUnit& p = plan_.units[i];
    tools::PortJob j{.port = port_to_open(p), .task = engine::Task::kRead, .name = p.unit};
    j.then = [this, i](const tools::PortResult& read) { return decide(i, read.received); };
    return j;
  }

  // What follows the read of a unit that holds `holds`: its send, or nothing when it moved since the plan.
  std::optional<tools::FollowUp> decide(std::size_t i, const SwitchMap& holds) {
    const PlannedUnit& p = plan_.units[i];
    UnitOutcome& u = result_.units[i];
    decided_[i] = true;
    // A plan run again (after a stop, or twice): a unit that holds the planned map is done.
    if (same_map(holds, *to_send_[i])) {
      u.outcome = kAlreadyHeld;
      u.line = "already holds the planned map";
      u.map = holds;
      u.before = u.after = digest_(holds);
      return std::nullopt;
    }
    if (!same_map(holds, p.held)) {
      u.outcome = kMoved;
      u.line = "the unit changed since the plan: " + differ(p.held, holds) + "; plan again";
      u.before = u.after = digest_(holds);
      return std::nullopt;
    }
    // The change is recorded before it is made.
    std::string error;
    if (result_.record_failed) return std::nullopt;
    if (!record_under_way(plan_, i, p.held_sha256,
                          "sending the planned map " + digest_(*to_send_[i]).substr(0, 12), recording_,
                          error)) {
      err_ << recording_.record.path() << ": cannot be written: " << error
           << "; no further unit is started\n";
      result_.record_failed = true;
      return std::nullopt;
    }
    u.sent = true;
    u.map = *to_send_[i];
    u.before = p.held_sha256;
    return tools::FollowUp{.task = engine::Task::kSendVerify, .map = *to_send_[i]};
  }

  // What the unit's job came to.
  void ended(std::size_t i, const tools::PortResult& r) {
    UnitOutcome& u = result_.units[i];
    u.reached = r.opened;
    u.elapsed = r.elapsed;
    u.at = r.opened ? system_time(*options_.clock, r.ended) : std::chrono::system_clock::now();
    if (u.sent) {
      send_outcome(u, r, *to_send_[i], plan_.units[i].held_sha256, digest_, names_[i], "");
      return;
    }
    if (decided_[i]) return;  // moved, held the map already, or not sent to for want of a record
    if (r.done() || stop_.caught() != 0) {  // read, or given up, before a stop signal let it be sent to
      u.outcome = kInterrupted;
      u.line = kKeepsItsMap;
      u.after = plan_.units[i].held_sha256;
    } else {
      u.outcome = kFailed;
      u.line = "not sent: reading the unit first: " + r.detail;
    }
  }

  // Tells and records the outcomes of [begin, end); false when the record failed, which ends the apply:
  // the rest are told unrecorded.
  bool tell_all(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const UnitOutcome& u = result_.units[i];
      if (u.outcome == kFailed || u.outcome == kMoved) ++failures_;
      if (tell(plan_, i, u, recording_, err_)) continue;
      result_.record_failed = true;
      for (std::size_t j = i + 1; j < end; ++j)
        err_ << plan_.units[j].unit << ": " << result_.units[j].line << "\n";
      return false;
    }
    return true;
  }

  const Plan& plan_;
  const DiscCheck& disc_check_;
  const MapDigest& digest_;
  const ApplyOptions& options_;
  const Recording& recording_;
  const std::vector<names::Names>& names_;
  const StopSignals& stop_;
  std::ostream& err_;
  std::vector<std::optional<SwitchMap>> to_send_;  // each unit's map, as its file holds it now
  std::vector<bool> decided_;                      // what follows its read was decided
  ApplyResult result_;
  std::size_t failures_ = 0;
};

}  // namespace

ApplyResult apply_plan(const Plan& plan, const DiscCheck& disc_check, const MapDigest& digest,
                       const ApplyOptions& options, const Recording& recording,
                       const std::vector<names::Names>& names, const StopSignals& stop, std::ostream& err) {
  return Applying(plan, disc_check, digest, options, recording, names, stop, err).run();
}

void roll_back(const Plan& plan, const std::vector<std::size_t>& units, const MapDigest& digest,
               const ApplyOptions& options, const Recording& recording,
               const std::vector<names::Names>& names, const StopSignals& stop, ApplyResult& result,
               std::ostream& err) {
  std::vector<tools::PortJob> jobs;
  for (const std::size_t i : units)
    jobs.push_back({.port = port_to_open(plan.units[i]),
                    .task = engine::Task::kSendVerify,
                    .map = plan.units[i].held,
                    .name = plan.units[i].unit});
  // The way back is never given up half-way: a stop signal now (a further Ctrl-C, the hang-up of a
  // terminal that went away) is told and waited out until every unit has had its send and verify.
  tools::RunOptions run = run_options(options);
  run.on_held_stop = [&err](int) {
    err << "a stop signal came: the way back goes on until the units are back (one send and verify each)\n";
  };
  bool recording_on = true;
  for (const std::size_t i : units) {
    std::string error;
    if (!recording_on ||
        record_under_way(plan, i, result.units[i].after,
                         "sending back the map it held before " + plan.units[i].held_sha256.substr(0, 12),
                         recording, error))
      continue;
    err << recording.record.path() << ": cannot be written: " << error
        << "; the units go back all the same\n";
    result.record_failed = true;
    recording_on = false;
  }
  const std::vector<tools::PortResult> sends = tools::run_ports(jobs, run, stop);
  for (std::size_t k = 0; k < units.size(); ++k) {
    const std::size_t i = units[k];
    const PlannedUnit& p = plan.units[i];
    const tools::PortResult& r = sends[k];
    const std::string now_holds = result.units[i].after;  // the map it took
    UnitOutcome u;
    u.before = now_holds;
    u.sent = true;
    u.map = p.held;
    u.reached = r.opened;
    u.elapsed = r.elapsed;
    u.at = r.opened ? system_time(*options.clock, r.ended) : std::chrono::system_clock::now();
    send_outcome(u, r, p.held, now_holds, digest, names[i], "not back: ");
    if (u.outcome == kTaken) {
      u.outcome = kRolledBack;
      u.line = "back to the map it held before, verified";
    } else if (u.outcome == kInterrupted && u.after == now_holds) {
      u.line = "not back: interrupted before the whole map went out: the unit keeps the new map";
    } else if (!r.opened) {
      u.after = now_holds;  // nothing reached it
    }
    result.units[i] = u;
    if (!recording_on) {
      err << p.unit << ": " << u.line << took(r.elapsed) << "\n";
      continue;
    }
    if (!tell(plan, i, u, recording, err)) {
      result.record_failed = true;
      recording_on = false;
    }
  }
}

}  // namespace kd714::fleet
