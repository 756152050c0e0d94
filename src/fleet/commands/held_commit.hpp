// What the units hold after an apply, in the held folder's history: where the inventory's held folder
// is in a git work tree, each unit that took its new map gets its held file (HELD/NAME.txt, the map's
// text form) written anew, and the files are committed together, the operator as the author and the
// plan's digest in the message, as `kd714 fleet backup` commits (git.hpp). A held folder outside git is
// left alone.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "fleet/model/inventory.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::fleet {

struct HeldMap {
  std::string unit;
  SwitchMap map{};
};

// Writes and commits the units' held files as above; false when a file or the commit failed (told on err).
bool commit_held(const Inventory& inventory, const std::vector<HeldMap>& held, const std::string& plan_sha256,
                 std::ostream& err);

}  // namespace kd714::fleet
