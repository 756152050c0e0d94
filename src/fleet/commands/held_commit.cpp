// The held files and their history in git, for backup and apply alike.
#include "fleet/commands/held_commit.hpp"

#include <charconv>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>

#include "fleet/commands/git.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/store/safe_write.hpp"
#include "mapfile/text/maptext.hpp"

namespace kd714::fleet {

namespace {

// A held file longer than this is no held file: it is read only to be replaced.
constexpr std::size_t kLongestHeld = 4 * 1024 * 1024;

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder == "." ? name : folder + (folder.back() == '/' ? "" : "/") + name;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The operations under way in a repository that a commit would land in the middle of, by the file git
// keeps for each (as `git rev-parse --git-path` names it).
struct UnderWay {
  const char* file;
  const char* what;
};
constexpr UnderWay kUnderWay[] = {
    {"rebase-merge", "a rebase is under way (git rebase --continue or --abort ends it)"},
    {"rebase-apply", "a rebase or git am is under way (--continue or --abort ends it)"},
    {"CHERRY_PICK_HEAD", "a cherry-pick is under way (git cherry-pick --continue or --abort ends it)"},
    {"REVERT_HEAD", "a revert is under way (git revert --continue or --abort ends it)"},
    {"MERGE_HEAD", "a merge is under way (git merge --continue or --abort ends it)"},
    {"BISECT_LOG", "a bisect is under way (git bisect reset ends it)"},
};

// Why a commit in the work tree at folder would go astray, or empty; told is set when git could not be
// asked (said on err).
std::string astray(const std::string& folder, const std::string& shown, const StopSignals* stop, bool& told,
                   std::ostream& err) {
  std::vector<std::string> args{"rev-parse"};
  for (const UnderWay& u : kUnderWay) {
    args.emplace_back("--git-path");
    args.emplace_back(u.file);
  }
  const GitRun paths = run_git(folder, args, stop);
  if (paths.status != 0) {
    err << shown << ": git rev-parse: " << paths.error_line() << "\n";
    told = true;
    return {};
  }
  const std::vector<std::string> found = lines_of(paths.out);
  for (std::size_t i = 0; i < found.size() && i < std::size(kUnderWay); ++i) {
    std::error_code ec;
    const std::string path = found[i].empty() || found[i][0] == '/' ? found[i] : joined(folder, found[i]);
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return kUnderWay[i].what;
  }
  // On no branch (a detached HEAD), a commit is left behind by the next checkout.
  const GitRun branch = run_git(folder, {"symbolic-ref", "-q", "HEAD"}, stop);
  if (branch.status == 1) return "HEAD is detached (on no branch): git switch BRANCH first";
  if (branch.status != 0) {
    err << shown << ": git symbolic-ref: " << branch.error_line() << "\n";
    told = true;
  }
  return {};
}

// "Name <mail>" as --author gives it: the name and the mail, or none.
std::optional<std::pair<std::string, std::string>> identity_of(const std::string& author) {
  const std::size_t open = author.find('<');
  const std::size_t close = author.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 1 != author.size())
    return std::nullopt;
  std::string name = author.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  const std::string mail = author.substr(open + 1, close - open - 1);
  if (name.empty() || mail.empty()) return std::nullopt;
  return std::make_pair(name, mail);
}

}  // namespace

std::string held_text(const SwitchMap& map) { return text::write_map_text(map); }

std::optional<HeldHistory> HeldHistory::open(const Inventory& inventory, Start start, const StopSignals* stop,
                                             std::ostream& err) {
  HeldHistory h;
  h.held_ = inventory.held_path;
  h.shown_ = inventory.held;
  std::error_code ec;
  if (start == kStart) {
    std::filesystem::create_directories(h.held_, ec);
    if (ec) {
      err << h.shown_ << ": the held folder cannot be made: " << ec.message() << "\n";
      return std::nullopt;
    }
  } else if (!std::filesystem::is_directory(h.held_, ec)) {
    return h;  // no held folder: no history to add to
  }
  const GitRun top = run_git(h.held_, {"rev-parse", "--is-inside-work-tree", "--show-prefix"}, stop);
  if (top.stopped) return std::nullopt;
  const std::vector<std::string> answer = lines_of(top.out);
  const bool inside = top.status == 0 && !answer.empty() && answer[0] == "true";
  if (!inside) {
    if (start != kStart) return h;  // a held folder outside git (or no git at all) is left alone
    if (!top.started) {
      err << "git: " << top.error_line() << "\n";
      return std::nullopt;
    }
    const GitRun init = run_git(h.held_, {"init", "-q"}, stop);
    if (init.stopped) return std::nullopt;
    if (init.status != 0) {
      err << h.shown_ << ": cannot be made a git repository: " << init.error_line() << "\n";
      return std::nullopt;
    }
    err << h.shown_ << ": not in a git work tree: made it a git repository of its own\n";
  } else {
    h.prefix_ = answer.size() > 1 ? answer[1] : "";
  }
  bool told = false;
  const std::string why = astray(h.held_, h.shown_, stop, told, err);
  if (stop != nullptr && stop->caught() != 0) return std::nullopt;
  if (told) return std::nullopt;
  if (!why.empty()) {
    err << h.shown_ << ": the held files are not committed while " << why << "\n";
    return std::nullopt;
  }
  h.kept_ = true;
  return h;
}

std::string HeldHistory::file(const std::string& unit) const { return joined(held_, unit + ".txt"); }

std::optional<std::vector<std::optional<std::string>>> HeldHistory::committed(
    const std::vector<std::string>& units, const StopSignals* stop, bool& stopped, std::ostream& err) const {
  std::vector<std::optional<std::string>> texts(units.size());
  stopped = false;
  if (units.empty()) return texts;
  // One `HEAD:PATH` a line in, and for each "OID blob SIZE", the bytes and a newline out, or
  // "HEAD:PATH missing" where HEAD holds no such file (or there is no HEAD yet).
  std::string request;
  for (const std::string& u : units) request += "HEAD:" + prefix_ + u + ".txt\n";
  const GitRun batch = run_git(held_, {"cat-file", "--batch"}, stop, request);
  if (batch.stopped) {
    stopped = true;
    return std::nullopt;
  }
  if (batch.status != 0) {
    err << shown_ << ": git cat-file: " << batch.error_line() << "\n";
    return std::nullopt;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::size_t end = batch.out.find('\n', at);
    if (end == std::string::npos) break;
    const std::string header = batch.out.substr(at, end - at);
    at = end + 1;
    const std::size_t first = header.find(' ');
    const std::size_t second = header.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;  // "... missing"
    const std::string type = header.substr(first + 1, second - first - 1);
    std::size_t size = 0;
    const char* digits = header.data() + second + 1;
    const auto [end_of_size, ec] = std::from_chars(digits, header.data() + header.size(), size);
    if (ec != std::errc() || at + size > batch.out.size()) break;
    if (type == "blob") texts[i] = batch.out.substr(at, size);
    at += size + 1;
  }
  return texts;
}

bool HeldHistory::write(const std::string& unit, const SwitchMap& map, std::ostream& err) const {
  const std::string path = file(unit);
  const std::string text = held_text(map);
  if (file_exists(path.c_str())) {
    std::ostringstream ignored;
    if (read_input(path, ignored, kLongestHeld) == text) return true;
  }
  return write_output(path, text, err);
}

HeldHistory::Commit HeldHistory::commit(const std::vector<std::string>& units, const std::string& message,
                                        const std::string& author, const StopSignals* stop, std::string& made,
                                        std::ostream& err) const {
  std::vector<std::string> paths;
  for (const std::string& u : units) paths.push_back(u + ".txt");
  // A held file new to git is made known to it (an intent to add, no content), so that the commit can take
  // it by its path; when no commit is made, it is made unknown again: the index is as it was.
  std::vector<std::string> ls{"ls-files", "-z", "--"};
  ls.insert(ls.end(), paths.begin(), paths.end());
  const GitRun known = run_git(held_, ls, stop);
  if (known.stopped) return Commit::kStopped;
  if (known.status != 0) {
    err << shown_ << ": git ls-files: " << known.error_line() << "\n";
    return Commit::kFailed;
  }
  std::set<std::string> tracked;
  for (std::size_t at = 0; at < known.out.size();) {
    const std::size_t end = known.out.find('\0', at);
    const std::string path = known.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    tracked.insert(path);  // as the folder names it: git -C names paths from there
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::vector<std::string> fresh;
  for (const std::string& p : paths)
    if (!tracked.contains(p)) fresh.push_back(p);
  if (!fresh.empty()) {
    std::vector<std::string> add{"add", "--intent-to-add", "--"};
    add.insert(add.end(), fresh.begin(), fresh.end());
    const GitRun added = run_git(held_, add, stop);
    if (added.status != 0 || added.stopped) {
      if (!added.stopped) err << shown_ << ": git add: " << added.error_line() << "\n";
      return added.stopped ? Commit::kStopped : Commit::kFailed;
    }
  }
  std::vector<std::string> commit;
  // Where git knows nobody to commit as, the author given is the committer too.
  if (const auto who = identity_of(author); who && run_git(held_, {"var", "GIT_COMMITTER_IDENT"}).status != 0)
    commit = {"-c", "user.name=" + who->first, "-c", "user.email=" + who->second};
  commit.insert(commit.end(), {"commit", "-q", "--no-edit", "--file=-"});
  if (!author.empty()) commit.push_back("--author=" + author);
  commit.insert(commit.end(), {"--only", "--"});
  commit.insert(commit.end(), paths.begin(), paths.end());
  const GitRun done = run_git(held_, commit, stop, message);
  if (done.status == 0) {  // made, even when a stop signal came too late to stop it
    const GitRun head = run_git(held_, {"rev-parse", "--short", "HEAD"});
    made = head.out.substr(0, head.out.find('\n'));
    return Commit::kMade;
  }
  if (!fresh.empty()) {
    std::vector<std::string> undo{"update-index", "--force-remove", "--"};
    undo.insert(undo.end(), fresh.begin(), fresh.end());
    run_git(held_, undo);
  }
  if (done.stopped) return Commit::kStopped;
  err << shown_ << ": no commit: git commit " << (done.started ? "failed" : "cannot be run") << ":\n"
      << done.said();
  return Commit::kFailed;
}

}  // namespace kd714::fleet
