// kd714 fleet backup: every unit that is up read at once, what each holds written to HELD/NAME.txt in the
// text form without names (so that a file changes only when its unit's map does), and the changed files
// committed with the git program, one commit a run, only when one changed.
//
// Nothing is ever half-made: each held file is replaced as safely as a map file (a temporary file, then
// a rename), and the commit is git's own, under git's lock. A stop signal (Ctrl-C) during the reads
// writes nothing; during the writes it ends before the next file; during git it is passed on to git,
// which makes no commit. The files written so far are whole either way, and the next run commits them.
#include "fleet/commands/backup.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/commands/held_commit.hpp"
#include "fleet/model/files.hpp"
#include "fleet/model/inventory.hpp"
#include "fleet/model/run_lock.hpp"
#include "fleet/model/survey.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/store/safe_write.hpp"
#include "mapfile/text/maptext.hpp"
#include "mapfile/tools/analysis.hpp"
#include "shell/cli/values/options.hpp"

namespace kd714::fleet {

namespace {

struct BackupOptions {
  std::string units;
  std::string message;
  std::string author;
  double timeout = 0;
  bool quiet = false;
  double wait = kDefaultWaitSeconds;
};

// What became of one unit that was read.
struct Held {
  const UnitSurvey* unit = nullptr;
  bool changed = false;  // differs from the last commit's held file (or there is none)
  std::string how{};     // "3 switches and 1 group changed", "first held"
};

// How a unit's map changed from the last commit's held text: in switches and groups.
std::string change_words(const std::optional<std::string>& before, const SwitchMap& now) {
  if (!before) return "first held";
  const text::ReadResult old = text::read_map_text(*before);
  if (!old.ok()) return "held anew";
  return tools::count_words(tools::count_differences(tools::diff_maps(old.map, now))) + " changed";
}

int stopped(StopSignals& stop, const char* when) {
  std::cerr << "stopped " << when << ": nothing committed; the held files written so far are whole\n";
  stop.end_if_caught();
  return kTrouble;
}

// The units read, each compared with what the last commit holds of it and its held file written; none,
// told, when git or a file failed (stopped is set when a stop signal came).
std::optional<std::vector<Held>> write_held(const HeldHistory& history, const Survey& s,
                                            const StopSignals& stop, bool& stopped_now) {
  std::vector<Held> held;
  std::vector<std::string> names;
  for (const UnitSurvey& u : s.units) {
    if (!u.read) continue;
    held.push_back({.unit = &u});
    names.push_back(u.unit->name);
  }
  const auto committed = history.committed(names, &stop, stopped_now, std::cerr);
  if (!committed) return std::nullopt;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (stop.caught() != 0) {
      stopped_now = true;
      return std::nullopt;
    }
    Held& h = held[i];
    h.changed = (*committed)[i] != held_text(h.unit->held);
    if (h.changed) h.how = change_words((*committed)[i], h.unit->held);
    if (!history.write(h.unit->unit->name, h.unit->held, std::cerr)) return std::nullopt;
  }
  return held;
}

// The commit's message: a first line naming the units that changed (or the operator's), then how each
// changed and each unit that was not read.
std::string backup_message(const std::string& subject, const std::vector<Held>& held, const Survey& s) {
  std::string first = subject;
  std::vector<std::string> changed;
  for (const Held& h : held)
    if (h.changed) changed.push_back(h.unit->unit->name);
  if (first.empty()) {
    first = "kd714 fleet backup: ";
    if (changed.size() <= 3) {
      for (std::size_t i = 0; i < changed.size(); ++i) first += (i == 0 ? "" : ", ") + changed[i];
      first += " changed";
    } else {
      first += std::to_string(changed.size()) + " units changed";
    }
  }
  std::string body;
  for (const Held& h : held)
    if (h.changed) body += h.unit->unit->name + ": " + h.how + "\n";
  for (const UnitSurvey& u : s.units)
    if (u.outcome != Outcome::kMaintenance && !u.read) body += u.unit->name + ": not read: " + u.why + "\n";
  return first + "\n\n" + body;
}

// A line a unit, in the inventory's order; quiet tells only the changes and the units not read.
void tell_units(const std::vector<Held>& held, const Survey& s, bool quiet) {
  std::size_t next = 0;
  for (const UnitSurvey& u : s.units) {
    if (u.read) {
      const Held& h = held[next++];
      if (h.changed || !quiet) std::cout << u.unit->name << "  " << (h.changed ? h.how : "unchanged") << "\n";
    } else if (u.outcome == Outcome::kMaintenance) {
      if (!quiet) std::cout << u.unit->name << "  " << outcome_line(u) << "\n";
    } else {
      std::cout << u.unit->name << "  not read: " << u.why << "\n";
    }
  }
}

int run_backup(const BackupOptions& o) {
  const std::optional<Chosen> chosen = load_chosen(o.units, {}, std::cerr);
  if (!chosen) return kTrouble;
  const Inventory& inv = chosen->inventory;
  StopSignals stop;
  const std::optional<RunLock> lock =
      RunLock::take(inv, "kd714 fleet backup", o.wait, stop, live_progress(o.quiet), std::cerr);
  if (!lock) {
    stop.end_if_caught();
    return kTrouble;
  }
  const std::optional<HeldHistory> history = HeldHistory::open(inv, HeldHistory::kStart, &stop, std::cerr);
  if (!history) return stop.caught() != 0 ? stopped(stop, "before git") : kTrouble;
  // A held file is never one of the files the fleet reads (a unit's map named as its own held file).
  std::vector<std::string> files;
  for (const std::size_t i : chosen->units) files.push_back(history->file(inv.units[i].name));
  if (outputs_clash(inv, files, std::cerr)) return kTrouble;
  const Survey s =
      survey(inv, chosen->units,
             {.timeouts = timeouts_of(o.timeout), .live = live_progress(o.quiet), .compare = false}, stop);
  if (s.stopped) return stopped(stop, "during the reads");
  bool stopped_now = false;
  const std::optional<std::vector<Held>> held = write_held(*history, s, stop, stopped_now);
  if (!held) return stopped_now ? stopped(stop, "while writing the held files") : kTrouble;
  tell_units(*held, s, o.quiet);
  const int status =
      std::any_of(s.units.begin(), s.units.end(),
                  [](const UnitSurvey& u) { return u.outcome != Outcome::kMaintenance && !u.read; })
          ? 1
          : 0;
  std::vector<std::string> changed;
  for (const Held& h : *held)
    if (h.changed) changed.push_back(h.unit->unit->name);
  if (changed.empty()) {
    if (!o.quiet) std::cout << "nothing changed: no commit\n";
    return status;
  }
  if (stop.caught() != 0) return stopped(stop, "before the commit");
  std::string made;
  switch (history->commit(changed, backup_message(o.message, *held, s), o.author, &stop, made, std::cerr)) {
    case HeldHistory::Commit::kStopped:
      return stopped(stop, "during the commit");
    case HeldHistory::Commit::kFailed:
      return kTrouble;
    case HeldHistory::Commit::kMade:
      break;
  }
  std::cout << "committed " << made << ": "
            << (changed.size() == 1 ? "1 unit" : std::to_string(changed.size()) + " units") << " changed\n";
  stop.end_if_caught();
  return status;
}

}  // namespace

void add_backup_command(CLI::App& fleet, int& status) {
  auto o = std::make_shared<BackupOptions>();
  CLI::App* b = fleet.add_subcommand(
      "backup",
      "Reads every unit that is up and commits what each holds, as HELD/NAME.txt, with git: one commit a "
      "run, only when a held file changed.");
  add_units_option(*b, o->units);
  b->add_option("--message,-m", o->message,
                "the commit's first line (else one that names the units that changed)")
      ->type_name("TEXT");
  b->add_option("--author", o->author,
                "the commit's author, as git commit --author takes it (else git's user; where git knows no "
                "user, the committer too)")
      ->type_name("AUTHOR");
  values::add_timeout_option(*b, o->timeout, values::Exchanges::kReads);
  values::add_quiet_option(*b, o->quiet);
  add_wait_option(*b, o->wait);
  b->callback([o, &status] { status = run_backup(*o); });
}

}  // namespace kd714::fleet
