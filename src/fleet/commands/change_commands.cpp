// kd714 fleet plan, apply and log: changing a facility's units from a reviewed plan, with a way back and a
// record of who did what.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/commands/confirm.hpp"
#include "fleet/commands/extensions.hpp"
#include "fleet/commands/held_commit.hpp"
#include "fleet/commands/log.hpp"
#include "fleet/model/apply.hpp"
#include "fleet/model/files.hpp"
#include "fleet/model/inventory.hpp"
#include "fleet/model/plan.hpp"
#include "fleet/model/record.hpp"
#include "fleet/model/run_lock.hpp"
#include "fleet/model/survey.hpp"
#include "mapfile/codec/format.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/tools/analysis.hpp"
#include "shell/cli/values/options.hpp"
#include "shell/cli/values/status.hpp"

namespace kd714::fleet {

namespace {

// A plan file is a few kilobytes a unit; anything longer than this is not one.
constexpr std::size_t kLongestPlan = 64u << 20;
// A plan older than this is refused without --force: the units may well have moved since.
constexpr long long kPlanLifetime = 24 * 60 * 60;
// A plan dated later than now by more than this (two clocks a little apart) is refused as well: the clock
// that made it, or the plan, is wrong.
constexpr long long kPlanAhead = 5 * 60;

std::string map_digest(const SwitchMap& map) {
  const MapFileBytes bytes = encode_mapfile(map);
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string units_of(std::size_t n) { return std::to_string(n) + (n == 1 ? " unit" : " units"); }

// --- plan -------------------------------------------------------------------------------------------------

struct PlanOptions {
  std::string units;
  std::vector<std::string> names;
  std::string output;
  bool json = false;
  double timeout = 0;
  bool quiet = false;
  double wait = kDefaultWaitSeconds;
};

// The statuses of fleet plan: what a script that runs it needs to tell apart.
constexpr int kNothingToSend = 0;
constexpr int kSomethingToSend = 1;
constexpr int kUnreadNothingToSend = 3;    // a unit could not be read or planned; nothing to send to the rest
constexpr int kUnreadSomethingToSend = 4;  // a unit could not be read or planned; something to send to others

// The inventory's name as the plan gives it: from the plan's own folder (from the current folder for a
// plan on standard output), so that a plan kept beside the facility names it wherever it is checked out.
std::string inventory_from(const std::string& inventory, const std::string& plan_file) {
  std::error_code ec;
  const std::filesystem::path inv = std::filesystem::absolute(inventory, ec);
  if (ec) return inventory;
  const std::filesystem::path from = plan_file.empty() || plan_file == "-"
                                         ? std::filesystem::current_path(ec)
                                         : std::filesystem::absolute(plan_file, ec).parent_path();
  if (ec) return inventory;
  const std::filesystem::path relative = inv.lexically_normal().lexically_relative(from.lexically_normal());
  return relative.empty() ? inventory : relative.string();
}

// One unit's part of the plan and its lines; false when it could not be read or planned.
bool plan_unit(const UnitSurvey& u, Plan& plan, std::vector<std::string>& lines) {
  const Unit& unit = *u.unit;
  if (u.outcome == Outcome::kMaintenance) {
    lines.push_back(unit.name + ": " + outcome_line(u) + ", not planned");
    return true;
  }
  if (!u.read) {
    plan.unread.push_back({unit.name, unit.port, u.why});
    lines.push_back(unit.name + ": could not be read: " + u.why);
    return false;
  }
  // The map to send as its file holds it now, and that file's digest, from the same bytes.
  std::string why = u.why;
  std::optional<std::string> bytes;
  std::optional<SwitchMap> map;
  if (u.outcome != Outcome::kNoMap) {
    std::ostringstream message;
    bytes = read_input(unit.map_path, message);
    if (bytes)
      map = read_map_or_text(*bytes, unit.map, why);
    else
      why = unit.map + ": cannot be read";
  }
  if (!map) {
    plan.unread.push_back({unit.name, unit.port, why});
    lines.push_back(unit.name + ": not planned: " + why);
    return false;
  }
  std::vector<std::string> changes = change_lines(u.held, *map, u.names);
  if (changes.empty()) {
    plan.holding.push_back(unit.name);
    lines.push_back(unit.name + ": holds its map, nothing to send");
    return true;
  }
  // Each change on a line of its own, as status --diff gives them.
  lines.push_back(unit.name + ": " +
                  tools::count_words(tools::count_differences(tools::diff_maps(u.held, *map))) +
                  " would change:");
  for (const std::string& c : changes) lines.push_back("    " + c);
  plan.units.push_back({.unit = unit.name,
                        .port = unit.port,
                        .held = u.held,
                        .held_sha256 = map_digest(u.held),
                        .send = *map,
                        .send_sha256 = map_digest(*map),
                        .send_file = unit.map,
                        .send_file_sha256 = sha256_hex(*bytes),
                        .changes = std::move(changes)});
  return true;
}

int run_plan(const PlanOptions& o) {
  const std::optional<Chosen> chosen = load_chosen(o.units, o.names, std::cerr);
  if (!chosen) return kTrouble;
  const Inventory& inv = chosen->inventory;
  if (!o.output.empty() && outputs_clash(inv, {o.output}, std::cerr)) return kTrouble;
  StopSignals stop;
  const std::optional<RunLock> lock =
      RunLock::take(inv, "kd714 fleet plan", o.wait, stop, live_progress(o.quiet), std::cerr);
  if (!lock) {
    stop.end_if_caught();
    return kTrouble;
  }
  const Survey s = survey(inv, chosen->units,
                          {.timeouts = timeouts_of(o.timeout),
                           .live = live_progress(o.quiet),
                           .read_maintenance = !o.names.empty()},
                          stop);
  Plan plan;
  plan.time = iso_time(std::chrono::system_clock::now());
  plan.operator_name = operator_name();
  plan.inventory_file = inventory_from(inv.path, o.output);
  plan.inventory_sha256 = inv.sha256;
  std::vector<std::string> lines;
  bool unread = false;
  for (const UnitSurvey& u : s.units) unread = !plan_unit(u, plan, lines) || unread;
  const std::string text = plan_text(plan);
  if (o.json) {
    std::cout << text;
  } else {
    for (const std::string& l : lines) std::cout << l << "\n";
  }
  std::cout.flush();
  bool trouble = s.stopped;
  if (!std::cout) {
    std::cerr << "standard output: cannot be written\n";
    trouble = true;
  }
  if (!o.output.empty() && stop.caught() == 0 && !write_output(o.output, text, std::cerr)) trouble = true;
  stop.end_if_caught();
  if (trouble) return kTrouble;
  if (unread) return plan.units.empty() ? kUnreadNothingToSend : kUnreadSomethingToSend;
  return plan.units.empty() ? kNothingToSend : kSomethingToSend;
}

// --- apply ------------------------------------------------------------------------------------------------

struct ApplyCommand {
  std::string units;
  std::string plan;
  std::size_t batch = 0;
  std::size_t max_failures = 1;
  double confirm = -1;  // seconds; below 0: no question
  bool force = false;
  double timeout = 0;
  bool quiet = false;
  std::string author;
  double wait = kDefaultWaitSeconds;
};

// What a unit's files say now: the map to send, parsed from its map file as it is now (never the plan's
// copy), or why it cannot be sent to as planned: the inventory, or its map file, moved.
OnDisc disc_check(const Inventory& inv, const Plan& plan, const PlannedUnit& p) {
  if (inv.sha256 != plan.inventory_sha256)
    return {.moved = "the inventory changed since the plan; plan again"};
  const Unit* unit = inv.find(p.unit);
  if (unit == nullptr) return {.moved = "the inventory changed since the plan; plan again"};
  // A plan edited by hand sends to no other port than the inventory's.
  if (unit->port != p.port) return {.moved = "its port in the plan is not the inventory's; plan again"};
  std::ostringstream why;
  const std::optional<std::string> bytes = read_input(unit->map_path, why);
  if (!bytes) {
    std::string text = why.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return {.moved = "its map file cannot be read (" + text + "); plan again"};
  }
  if (sha256_hex(*bytes) != p.send_file_sha256)
    return {.moved = "its map file " + unit->map + " changed since the plan; plan again"};
  std::string error;
  const std::optional<SwitchMap> map = read_map_or_text(*bytes, unit->map, error);
  if (!map) return {.moved = "its map file does not read (" + error + "); plan again"};
  return {.map = map};
}

// A plan whose maps do not have their digests was spoilt after it was made: nothing of it is done.
bool plan_sound(const Plan& plan, std::string& why) {
  std::set<std::string> units;
  for (const PlannedUnit& p : plan.units) {
    if (!units.insert(p.unit).second) {
      why = "unit " + p.unit + " is in the plan twice; the plan was changed after it was made";
      return false;
    }
    if (map_digest(p.held) != p.held_sha256 || map_digest(p.send) != p.send_sha256) {
      why = "unit " + p.unit + ": its maps do not have their digests; the plan was changed after it was made";
      return false;
    }
  }
  return true;
}

// The held files of the units that took their maps, written and committed where the held folder is kept
// in git; false when that failed (told on err).
bool commit_taken(const HeldHistory& history, const Plan& plan, const ApplyResult& result,
                  const std::vector<std::size_t>& taken, const std::string& plan_sha,
                  const std::string& author, std::ostream& err) {
  if (!history.kept()) return true;
  std::vector<std::string> units;
  for (const std::size_t i : taken) units.push_back(plan.units[i].unit);
  bool stopped = false;
  const auto committed = history.committed(units, nullptr, stopped, err);
  if (!committed) return false;
  std::vector<std::string> changed;
  bool ok = true;
  for (std::size_t k = 0; k < taken.size(); ++k) {
    const SwitchMap& now = result.units[taken[k]].map;
    if (!history.write(units[k], now, err)) {
      ok = false;
      continue;
    }
    // Nothing to commit where the last commit holds these maps already (a backup after a send by hand).
    if ((*committed)[k] != held_text(now)) changed.push_back(units[k]);
  }
  if (changed.empty()) return ok;
  std::string names;
  for (const std::string& u : changed) names += (names.empty() ? "" : ", ") + u;
  const std::string message = "kd714 fleet apply: " + names + " took " +
                              (changed.size() == 1 ? "its new map" : "their new maps") + "\n\nPlan " +
                              plan_sha + "\nApplied by " + operator_name() + "\n";
  std::string made;
  return history.commit(changed, message, author, nullptr, made, err) == HeldHistory::Commit::kMade && ok;
}

// The plan file of --plan, whole and sound and of a time that apply takes; none, told, otherwise. Its
// SHA-256 goes to digest.
std::optional<Plan> read_plan(const ApplyCommand& o, std::string& digest) {
  const std::optional<std::string> bytes = read_input(o.plan, std::cerr, kLongestPlan);
  if (!bytes) return std::nullopt;
  if (bytes->size() > kLongestPlan) {
    std::cerr << input_name(o.plan) << ": not a plan: longer than any plan\n";
    return std::nullopt;
  }
  std::string why;
  std::optional<Plan> plan = parse_plan(*bytes, why);
  if (!plan || !plan_sound(*plan, why)) {
    std::cerr << input_name(o.plan) << ": " << why << "\n";
    return std::nullopt;
  }
  digest = sha256_hex(*bytes);
  const std::optional<long long> made = parse_utc(plan->time);
  const long long now = static_cast<long long>(std::time(nullptr));
  if (!made) {
    std::cerr << input_name(o.plan) << ": not a plan: its time " << values::shown(plan->time)
              << " is not a UTC time\n";
    return std::nullopt;
  }
  if (now - *made > kPlanLifetime && !o.force) {
    std::cerr << input_name(o.plan) << ": the plan was made at " << plan->time
              << ", more than a day ago: the units may have moved since; plan again (or --force)\n";
    return std::nullopt;
  }
  if (*made - now > kPlanAhead && !o.force) {
    std::cerr << input_name(o.plan) << ": the plan is dated " << plan->time
              << ", later than now: its clock, or the plan, is wrong; plan again (or --force)\n";
    return std::nullopt;
  }
  return plan;
}

// A plan whose map to send is not the map of the file it names, while that file has the plan's digest,
// was changed after it was made: nothing of it is done. (A file that changed since is the unit's moving,
// told when it comes to it.)
bool plan_holds_its_files(const Inventory& inv, const Plan& plan, const std::string& shown) {
  for (const PlannedUnit& p : plan.units) {
    const Unit* unit = inv.find(p.unit);
    if (unit == nullptr) continue;
    std::ostringstream ignored;
    const std::optional<std::string> bytes = read_input(unit->map_path, ignored);
    if (!bytes || sha256_hex(*bytes) != p.send_file_sha256) continue;
    std::string why;
    const std::optional<SwitchMap> map = read_map_or_text(*bytes, unit->map, why);
    if (map && encode_mapfile(*map) == encode_mapfile(p.send)) continue;
    std::cerr << shown << ": unit " << p.unit << ": the plan's map to send is not the map of " << unit->map
              << "; the plan was changed after it was made\n";
    return false;
  }
  return true;
}

// Each planned unit's names (none where its names file does not read: its bad lines are told once, and
// are labels left out, never a stop), and the port to open as the inventory resolves it.
std::vector<names::Names> prepare_units(const Inventory& inv, Plan& plan) {
  std::vector<names::Names> names;
  std::vector<std::string> warnings;
  for (PlannedUnit& p : plan.units) {
    const Unit* unit = inv.find(p.unit);
    std::string why;
    std::optional<names::Names> n;
    if (unit != nullptr) n = load_unit_names(*unit, why, &warnings);
    names.push_back(n ? *n : names::Names{});
    // The port as the inventory opens it, where the inventory is the planned one (else the unit is told
    // that the inventory moved, and nothing is opened).
    if (unit != nullptr && unit->port == p.port) p.open_port = unit->port_path;
  }
  std::set<std::string> told;
  for (const std::string& w : warnings) {
    if (told.insert(w).second) std::cerr << w << "\n";
  }
  return names;
}

// Everything of one apply that the question and the way back need.
struct Applied {
  const Plan& plan;
  const ApplyOptions& options;
  const Recording& recording;
  const std::vector<names::Names>& names;
  ApplyResult& result;
};

// --confirm: asks whether the new maps stay; without yes in time (another answer, a stop signal, a
// terminal that went away), and when the apply itself was stopped, each unit that took its new map is sent
// back what it held before. True when the units were sent back.
bool confirm_or_back(const Applied& a, int tty, double confirm, StopSignals& stop) {
  std::vector<std::size_t> taken;
  std::string failed;
  for (std::size_t i = 0; i < a.result.units.size(); ++i) {
    const UnitOutcome& u = a.result.units[i];
    if (u.outcome == kTaken) taken.push_back(i);
    if (u.outcome == kFailed) failed += (failed.empty() ? "" : ", ") + a.plan.units[i].unit;
  }
  if (taken.empty()) return false;
  if (a.result.record_failed) {
    std::cerr << "--confirm: nothing is asked, and nothing goes back unrecorded: the "
              << units_of(taken.size()) << " that took "
              << (taken.size() == 1 ? "its map keeps it" : "their maps keep them") << "\n";
    return false;
  }
  std::string why;
  if (a.result.stopped) {
    why = "stopped before the question";
    stop.rearm();  // the stop is answered by the way back, which a further one does not end
  } else {
    const auto seconds = std::chrono::seconds(static_cast<long long>(confirm));
    const std::string question = "keep the new maps in " + units_of(taken.size()) +
                                 (failed.empty() ? "" : " (failed: " + failed + ")") + "? type yes within " +
                                 std::to_string(seconds.count()) + " s";
    const Answer answer = ask(tty, question, seconds, stop.fd());
    if (answer == Answer::kYes) return false;
    why = not_yes(answer, seconds);
    // A stop signal at the question is its answer: it is forgotten (the handlers stay in throughout).
    stop.rearm();
  }
  std::cerr << why << ": sending "
            << (taken.size() == 1 ? "the unit back the map it" : "the units back the maps they")
            << " held before\n";
  roll_back(a.plan, taken, map_digest, a.options, a.recording, a.names, stop, a.result, std::cerr);
  std::string back;
  for (const std::size_t i : taken) {
    if (a.result.units[i].outcome == kRolledBack) back += (back.empty() ? "" : ", ") + a.plan.units[i].unit;
  }
  std::cerr << (back.empty() ? "no unit is back" : "back: " + back) << "\n";
  return true;
}

// The last line: every outcome counted, those that are seldom only when there are any.
void tell_counts(const ApplyResult& result) {
  std::map<std::string, std::size_t> counts;
  for (const UnitOutcome& u : result.units) ++counts[u.outcome];
  std::cerr << units_of(result.units.size()) << ": " << counts[kTaken] << " taken, " << counts[kFailed]
            << " failed, " << counts[kMoved] << " moved, " << counts[kNotStarted] << " not started";
  for (const char* more : {kAlreadyHeld, kInterrupted, kRolledBack}) {
    if (counts[more] > 0) std::cerr << ", " << counts[more] << " " << more;
  }
  std::cerr << "\n";
}

int run_apply(const ApplyCommand& o) {
  // The question needs a terminal to ask on and to read the answer from.
  int tty = -1;
  if (o.confirm >= 0) {
    tty = open_terminal();
    if (tty < 0) {
      std::cerr << "--confirm asks on the terminal, and there is none; see 'kd714 fleet apply --help'\n";
      return kTrouble;
    }
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{tty};
  std::string plan_sha;
  std::optional<Plan> plan = read_plan(o, plan_sha);
  if (!plan) return kTrouble;
  const std::optional<Inventory> inv = load_inventory(o.units, std::cerr);
  if (!inv) return kTrouble;
  if (plan->units.empty()) {
    std::cerr << input_name(o.plan) << ": the plan has nothing to send\n";
    return kSuccess;
  }
  if (!plan_holds_its_files(*inv, *plan, input_name(o.plan))) return kTrouble;
  StopSignals stop;
  const std::optional<RunLock> lock =
      RunLock::take(*inv, "kd714 fleet apply", o.wait, stop, live_progress(o.quiet), std::cerr);
  if (!lock) {
    stop.end_if_caught();
    return kTrouble;
  }
  // The history of the held files is opened (and refused, when a commit would go astray) before anything
  // is sent; so is the record, without which nothing is sent.
  const std::optional<HeldHistory> history =
      HeldHistory::open(*inv, HeldHistory::kOnlyWhereItIs, nullptr, std::cerr);
  if (!history) return kTrouble;
  // What apply writes (the record, the held files) is never one of the files it reads.
  std::vector<std::string> held;
  if (history->kept())
    for (const PlannedUnit& p : plan->units) held.push_back(history->file(p.unit));
  if (kept_file_clash(*inv, record_path(inv->path), std::cerr) || outputs_clash(*inv, held, std::cerr))
    return kTrouble;
  Record record;
  std::string why;
  if (!record.open(record_path(inv->path), why)) {
    std::cerr << record_path(inv->path) << ": cannot be opened to record the apply: " << why
              << "; nothing is sent\n";
    return kTrouble;
  }
  const std::vector<names::Names> names = prepare_units(*inv, *plan);
  Recording recording{.record = record, .base = {}};
  recording.base.operator_name = operator_name();
  recording.base.plan = plan_sha;
  const ApplyOptions options{.batch = o.batch,
                             .max_failures = o.max_failures,
                             .timeouts = timeouts_of(o.timeout),
                             .live = live_progress(o.quiet)};
  ApplyResult result = apply_plan(
      *plan, [&](const PlannedUnit& p) { return disc_check(*inv, *plan, p); }, map_digest, options, recording,
      names, stop, std::cerr);
  // A stop that ended the apply is remembered through the way back, which answers it first.
  const int stopped_by = stop.caught();
  const bool back =
      o.confirm >= 0 && confirm_or_back({*plan, options, recording, names, result}, tty, o.confirm, stop);
  tell_counts(result);

  // What the units now hold, for the held folder and its history: also of the units that held the
  // planned map already (a stopped apply run again finishes its history too).
  std::vector<std::size_t> taken;
  for (std::size_t i = 0; i < result.units.size(); ++i)
    if (result.units[i].outcome == kTaken || result.units[i].outcome == kAlreadyHeld) taken.push_back(i);
  int status = taken.size() == result.units.size() && !back ? 0 : 1;
  if (!back && !taken.empty() && !commit_taken(*history, *plan, result, taken, plan_sha, o.author, std::cerr))
    status = 2;
  if (result.record_failed) status = 2;
  stop.end_if_caught(stopped_by);
  return status;
}

// --- log --------------------------------------------------------------------------------------------------

struct LogOptions {
  std::string units;
  std::string unit;
  std::string since;
};

int run_log(const LogOptions& o) {
  std::optional<long long> since;
  if (!o.since.empty()) {
    since = parse_since(o.since);
    if (!since) {
      std::cerr << "--since " << values::shown(o.since)
                << " is not a date (2026-12-25, 2026-12-25T17:03); see 'kd714 fleet log --help'\n";
      return kTrouble;
    }
  }
  // The inventory tells which units there are, where it reads; the record is read all the same.
  const std::string inventory = find_inventory(o.units);
  std::ostringstream faults;
  std::optional<std::vector<std::string>> known;
  if (!o.unit.empty()) {
    if (const std::optional<Inventory> inv = load_inventory(o.units, faults)) {
      known.emplace();
      for (const Unit& u : inv->units) known->push_back(u.name);
    }
  }
  return print_log(record_path(inventory), o.unit, since, known ? &*known : nullptr, std::cout, std::cerr);
}

// A number of units: a whole number, 1 or more.
CLI::Validator units_count() {
  return CLI::Validator(
      [](const std::string& text) {
        std::size_t value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, ec] = std::from_chars(text.data(), end, value);
        if (text.empty() || stop != end || ec != std::errc() || value == 0)
          return values::shown(text) + " is not a number of units (1 or more)";
        return std::string();
      },
      "");
}

}  // namespace

void add_fleet_change_commands(CLI::App& fleet, int& status) {
  auto plan = std::make_shared<PlanOptions>();
  CLI::App* p = fleet.add_subcommand(
      "plan", "Reads the units at once and tells, unit by unit, what sending its map would change.");
  add_units_option(*p, plan->units);
  p->add_option("UNIT", plan->names, "the units to plan for (default: every unit that is up)");
  p->add_option("--output,-o", plan->output,
                "write the plan to PLAN, for fleet apply (- for standard output)")
      ->type_name("PLAN");
  p->add_flag("--json", plan->json, "print the plan itself (JSON) instead of the lines");
  values::add_timeout_option(*p, plan->timeout, values::Exchanges::kReads);
  values::add_quiet_option(*p, plan->quiet);
  add_wait_option(*p, plan->wait);
  p->callback([plan, &status] { status = run_plan(*plan); });

  auto apply = std::make_shared<ApplyCommand>();
  CLI::App* a = fleet.add_subcommand(
      "apply", "Programs the units of PLAN as it says, each only if it still holds what it held then.");
  add_units_option(*a, apply->units);
  a->add_option("PLAN", apply->plan, "the plan that fleet plan --output wrote (- for standard input)")
      ->required();
  a->add_option("--batch", apply->batch, "N units at a time, in the plan's order (default: all at once)")
      ->type_name("N")
      ->check(units_count());
  a->add_option("--max-failures", apply->max_failures,
                "start no further unit once N units failed (default 1)")
      ->type_name("N")
      ->check(units_count());
  a->add_option("--confirm", apply->confirm,
                "once the maps are in, ask on the terminal; without yes within SECONDS, send them back")
      ->type_name(values::kSeconds)
      ->check(values::seconds(1, 86400.0));
  a->add_flag("--force", apply->force, "apply a plan older than a day");
  a->add_option(
       "--author", apply->author,
       "the author of the held files' commit, as git commit --author takes it (else git's user; where "
       "git knows no user, the committer too)")
      ->type_name("AUTHOR");
  values::add_timeout_option(*a, apply->timeout, values::Exchanges::kSends);
  values::add_quiet_option(*a, apply->quiet);
  add_wait_option(*a, apply->wait);
  a->callback([apply, &status] { status = run_apply(*apply); });

  auto log = std::make_shared<LogOptions>();
  CLI::App* l =
      fleet.add_subcommand("log", "Prints the record of the applies (units.log beside the inventory).");
  add_units_option(*l, log->units);
  l->add_option("UNIT", log->unit, "only this unit's lines");
  l->add_option("--since", log->since, "only lines from DATE on (2026-12-25, 2026-12-25T17:03, UTC)")
      ->type_name("DATE");
  l->callback([log, &status] { status = run_log(*log); });
}

}  // namespace kd714::fleet
