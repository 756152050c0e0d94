// The history of what the units held: the held folder's files (HELD/NAME.txt, each unit's map in the text
// form without names, so that a file changes only when its unit's map does) and their commits with the
// git program. `fleet backup` and `fleet apply` both write it through this one class, under one set of
// rules:
//
//   - The history is the git work tree that the held folder stands in. Backup makes a held folder outside
//     any work tree a repository of its own (and says so); apply adds only to a history that exists.
//   - A repository in the middle of a rebase, cherry-pick, revert, merge or bisect, or on a detached HEAD,
//     is refused before anything is written or sent: the commit would land where nobody looks for it, or
//     be lost with the operation.
//   - Each held file is replaced as safely as a map file; one that holds its map already is left alone.
//   - A commit takes only the held files, whatever else is staged, and is a commit as any other: git's
//     hooks run. When it fails (a hook refuses, git knows nobody to commit as) or is stopped, no commit is
//     made, the index is as it was, and git's own words are told whole; the held files stay written, and
//     the next run commits them.
//   - The commit is made as git's identity (user.name, user.email); --author names the author, and where
//     git has no identity the committer as well.
//
//   std::optional<HeldHistory> h = HeldHistory::open(inventory, HeldHistory::kStart, &stop, std::cerr);
//   const auto before = h->committed({"studio-a", "studio-b"});   // what the last commit holds of each
//   h->write("studio-b", map, std::cerr);
//   h->commit({"studio-b"}, "kd714 fleet backup: studio-b changed\n", author, &stop, std::cerr);
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "fleet/model/inventory.hpp"
#include "link/signals/stop_signals.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::fleet {

class HeldHistory {
 public:
  enum Start { kStart, kOnlyWhereItIs };

  // The history of the inventory's held folder; none, told on err, when it cannot be opened, is refused as
  // above, or (stop) a stop signal came. With kOnlyWhereItIs, a held folder that is no git work tree (or
  // a machine without git) gives a history that is not kept(): nothing is written to it.
  static std::optional<HeldHistory> open(const Inventory& inventory, Start start, const StopSignals* stop,
                                         std::ostream& err);

  // Whether the held files are kept in git.
  bool kept() const { return kept_; }
  // A unit's held file, from the current folder.
  std::string file(const std::string& unit) const;

  // What the last commit holds of each unit's held file, read with one git process: none where it holds
  // no such file (or there is no commit yet). None at all when git could not be asked (told on err) or a
  // stop signal came (then stopped is set).
  std::optional<std::vector<std::optional<std::string>>> committed(const std::vector<std::string>& units,
                                                                   const StopSignals* stop, bool& stopped,
                                                                   std::ostream& err) const;

  // Writes a unit's held file, unless it holds that text already; false when it could not be (told).
  bool write(const std::string& unit, const SwitchMap& map, std::ostream& err) const;

  enum class Commit { kMade, kFailed, kStopped };
  // Commits the units' held files with message (its first line, a blank line and the body); author as
  // git commit --author takes it, or empty. The short name of the commit made goes to made.
  Commit commit(const std::vector<std::string>& units, const std::string& message, const std::string& author,
                const StopSignals* stop, std::string& made, std::ostream& err) const;

 private:
  std::string held_;    // the held folder, from the current folder
  std::string shown_;   // the held folder as the inventory writes it, for messages
  std::string prefix_;  // the held folder from the top of its work tree ("held/"; "" at the top)
  bool kept_ = false;
};

// The text of a unit's held file: its map in the text form, without names.
std::string held_text(const SwitchMap& map);

}  // namespace kd714::fleet
