// kd714 fleet backup: every unit that is up read at once, what each holds written to HELD/NAME.txt in the
// text form without names (so that a file changes only when its unit's map does), and the changed files
// committed with the git program, one commit a run, only when one changed.
//
// Nothing is ever half-made: each held file is replaced as safely as a map file (a temporary file, then
// a rename), and the commit is git's own, under git's lock. A stop signal (Ctrl-C) during the reads
// writes nothing; during the writes it ends before the next file; during git it is passed on to git,
// which makes no commit. The files written so far are whole either way, and the next run commits them.
#include "fleet/commands/backup.hpp"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/commands/git.hpp"
#include "fleet/model/inventory.hpp"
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
};

// What became of one unit's held file.
struct Held {
  const UnitSurvey* unit = nullptr;
  std::string file;      // HELD/NAME.txt, from the current folder
  std::string in_repo;   // NAME.txt as git names it from the held folder
  bool changed = false;  // differs from the last commit's (or is new)
  std::string how;       // "3 switches and 1 group changed", "first held"
};

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder == "." ? name : folder + (folder.back() == '/' ? "" : "/") + name;
}

// What a file holds now, or nullopt when there is none.
std::optional<std::string> current_text(const std::string& path) {
  if (!file_exists(path.c_str())) return std::nullopt;
  std::ostringstream ignored;
  return read_input(path, ignored, 4 * 1024 * 1024);
}

// How a unit's map changed from the last commit's held text: in switches and groups.
std::string change_words(const std::optional<std::string>& before, const SwitchMap& now) {
  if (!before) return "first held";
  const text::ReadResult old = text::read_map_text(*before);
  if (!old.ok()) return "held anew";
  return tools::count_words(tools::count_differences(tools::diff_maps(old.map, now))) + " changed";
}

// The held folder as a git work tree: the one it is in, else a repository of its own, made now.
bool ensure_repository(const std::string& held, const StopSignals& stop) {
  std::error_code ec;
  std::filesystem::create_directories(held, ec);
  if (ec) {
    std::cerr << held << ": the held folder cannot be made: " << ec.message() << "\n";
    return false;
  }
  const GitRun top = run_git(held, {"rev-parse", "--is-inside-work-tree"}, &stop);
  if (!top.started) {
    std::cerr << "git: " << top.error_line() << "\n";
    return false;
  }
  if (top.status == 0 && top.out.rfind("true", 0) == 0) return true;
  if (top.stopped) return false;
  const GitRun init = run_git(held, {"init", "-q"}, &stop);
  if (init.status != 0) {
    std::cerr << held << ": cannot be made a git repository: " << init.error_line() << "\n";
    return false;
  }
  std::cerr << held << ": not in a git work tree: made it a git repository of its own\n";
  return true;
}

int run_backup(const BackupOptions& o) {
  const std::optional<Chosen> chosen = load_chosen(o.units, {}, std::cerr);
  if (!chosen) return kTrouble;
  const Inventory& inv = chosen->inventory;
  StopSignals stop;
  auto stopped = [&stop](const char* what) {
    std::cerr << "stopped " << what << ": nothing committed; the held files written so far are whole\n";
    stop.end_if_caught();
    return kTrouble;
  };
  const Survey s =
      survey(inv, chosen->units,
             {.timeouts = timeouts_of(o.timeout), .live = live_progress(o.quiet), .compare = false}, stop);
  if (s.stopped) return stopped("during the reads");
  if (!ensure_repository(inv.held_path, stop)) return stop.caught() != 0 ? stopped("before git") : kTrouble;

  int status = 0;
  std::vector<Held> held;
  std::vector<std::string> not_read;
  for (const UnitSurvey& u : s.units) {
    if (u.outcome == Outcome::kMaintenance) continue;
    if (!u.read) {
      status = 1;
      not_read.push_back(u.unit->name + ": not read: " + u.why);
      continue;
    }
    if (stop.caught() != 0) return stopped("while writing the held files");
    Held h;
    h.unit = &u;
    h.file = join(inv.held_path, u.unit->name + ".txt");
    h.in_repo = u.unit->name + ".txt";
    const std::string text = text::write_map_text(u.held);
    // What the last commit holds decides whether the unit changed; what is on disc, whether to write.
    const GitRun last = run_git(inv.held_path, {"show", "HEAD:./" + h.in_repo}, &stop);
    if (last.stopped) return stopped("while writing the held files");
    const std::optional<std::string> committed =
        last.status == 0 ? std::optional<std::string>(last.out) : std::nullopt;
    h.changed = committed != text;
    if (h.changed) h.how = change_words(committed, u.held);
    if (current_text(h.file) != text && !write_output(h.file, text, std::cerr)) return kTrouble;
    held.push_back(std::move(h));
  }

  std::vector<std::string> changed_files, lines;
  for (const Held& h : held) {
    std::cout << h.unit->unit->name << "  " << (h.changed ? h.how : "unchanged") << "\n";
    if (!h.changed) continue;
    changed_files.push_back(h.in_repo);
    lines.push_back(h.unit->unit->name + ": " + h.how);
  }
  for (const UnitSurvey& u : s.units) {
    if (u.outcome == Outcome::kMaintenance)
      std::cout << u.unit->name << "  " << outcome_line(u) << "\n";
    else if (!u.read)
      std::cout << u.unit->name << "  not read: " << u.why << "\n";
  }
  if (changed_files.empty()) {
    std::cout << "nothing changed: no commit\n";
    return status;
  }
  if (stop.caught() != 0) return stopped("before the commit");
  std::vector<std::string> add{"add", "--"};
  add.insert(add.end(), changed_files.begin(), changed_files.end());
  const GitRun added = run_git(inv.held_path, add, &stop);
  if (added.stopped) return stopped("before the commit");
  if (added.status != 0) {
    std::cerr << "git add: " << added.error_line() << "\n";
    return kTrouble;
  }
  std::string subject = o.message;
  if (subject.empty()) {
    subject = "kd714 fleet backup: ";
    if (changed_files.size() <= 3) {
      for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i].changed) subject += (subject.back() == ' ' ? "" : ", ") + held[i].unit->unit->name;
      subject += " changed";
    } else {
      subject += std::to_string(changed_files.size()) + " units changed";
    }
  }
  std::string body;
  for (const std::string& line : lines) body += line + "\n";
  for (const std::string& line : not_read) body += line + "\n";
  // The commit takes only the held files, whatever else the operator has staged in the work tree.
  std::vector<std::string> commit{"commit", "-q", "--no-edit", "--file=-"};
  if (!o.author.empty()) commit.push_back("--author=" + o.author);
  commit.emplace_back("--only");
  commit.emplace_back("--");
  commit.insert(commit.end(), changed_files.begin(), changed_files.end());
  const GitRun made = run_git(inv.held_path, commit, &stop, subject + "\n\n" + body);
  if (made.stopped) return stopped("during the commit");
  if (made.status != 0) {
    std::cerr << "git commit: " << made.error_line() << "\n";
    return kTrouble;
  }
  const GitRun head = run_git(inv.held_path, {"rev-parse", "--short", "HEAD"});
  std::cout << "committed " << head.out.substr(0, head.out.find('\n')) << ": "
            << (changed_files.size() == 1 ? "1 unit" : std::to_string(changed_files.size()) + " units")
            << " changed\n";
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
                "the commit's author, as git commit --author takes it (else git's user)")
      ->type_name("AUTHOR");
  values::add_timeout_option(*b, o->timeout, values::Exchanges::kReads);
  values::add_quiet_option(*b, o->quiet);
  b->callback([o, &status] { status = run_backup(*o); });
}

}  // namespace kd714::fleet
