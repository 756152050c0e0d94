// The held files of the units an apply programmed, committed to git.
#include "fleet/commands/held_commit.hpp"

#include <filesystem>
#include <ostream>

#include "fleet/commands/git.hpp"
#include "fleet/model/record.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/text/maptext.hpp"

namespace kd714::fleet {

bool commit_held(const Inventory& inventory, const std::vector<HeldMap>& held, const std::string& plan_sha256,
                 std::ostream& err) {
  if (held.empty()) return true;
  std::error_code ec;
  if (!std::filesystem::is_directory(inventory.held_path, ec)) return true;
  const GitRun inside = run_git(inventory.held_path, {"rev-parse", "--is-inside-work-tree"});
  if (inside.status != 0 || inside.out.rfind("true", 0) != 0) return true;
  std::vector<std::string> files;
  bool ok = true;
  for (const HeldMap& h : held) {
    const std::string name = h.unit + ".txt";
    const std::string path = (std::filesystem::path(inventory.held_path) / name).string();
    if (!write_output(path, text::write_map_text(h.map), err)) {
      ok = false;
      continue;
    }
    files.push_back(name);
  }
  if (files.empty()) return ok;
  std::vector<std::string> add = {"add", "--"};
  add.insert(add.end(), files.begin(), files.end());
  if (const GitRun added = run_git(inventory.held_path, add); added.status != 0) {
    err << inventory.held << ": git add: " << added.error_line() << "\n";
    return false;
  }
  // Nothing to commit when the held files held these maps already (a backup made after a send by hand).
  std::vector<std::string> diff = {"diff", "--cached", "--quiet", "--"};
  diff.insert(diff.end(), files.begin(), files.end());
  if (run_git(inventory.held_path, diff).status == 0) return ok;
  std::string units;
  for (const HeldMap& h : held) units += (units.empty() ? "" : ", ") + h.unit;
  const std::string who = operator_name();
  const std::string message = "kd714 fleet apply: " + units + " took " +
                              (held.size() == 1 ? "its new map" : "their new maps") + "\n\nPlan " +
                              plan_sha256 + "\nApplied by " + who + "\n";
  // The operator is the author; where git knows no committer, the operator is that too.
  std::vector<std::string> commit;
  if (run_git(inventory.held_path, {"config", "user.email"}).status != 0)
    commit = {"-c", "user.name=" + user_name(), "-c", "user.email=" + who};
  // The commit takes only the held files, whatever else the operator has staged in the work tree.
  commit.insert(commit.end(), {"commit", "-q", "--no-edit", "--no-verify", "--file=-",
                               "--author=" + user_name() + " <" + who + ">", "--only", "--"});
  commit.insert(commit.end(), files.begin(), files.end());
  if (const GitRun made = run_git(inventory.held_path, commit, nullptr, message); made.status != 0) {
    err << inventory.held << ": git commit: " << made.error_line() << "\n";
    return false;
  }
  return ok;
}

}  // namespace kd714::fleet
