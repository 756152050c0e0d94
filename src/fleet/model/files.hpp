// The files of a facility beside its units: those the fleet reads (the inventory, each unit's map and
// names file), those it keeps (the record of the applies and the state of the last good reads beside the
// inventory, the lock of its runs), and the one check that no output of a fleet command (a plan, a report, a
// metrics file, a held file, the record) is written over one of them or over another of its outputs.
//
//   if (fleet::outputs_clash(inventory, {plan_file}, std::cerr)) return kTrouble;  // told, nothing written
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "fleet/model/inventory.hpp"

namespace kd714::fleet {

// The state of the last good reads, by default: "units.toml.state" beside "units.toml".
std::string state_path(const Inventory& inventory);

// The lock of the inventory's runs (one fleet run at a time): in the serial ports' lock folder
// (KD714_LOCK_DIR, else /var/lock), which every program that opens a port writes and every fleet service
// has writable, so that all runs on one inventory meet there whatever folders else they may write (a
// status service keeps its state in a folder of its own, and the repository is read-only for it). Named
// after the inventory's whole path: "/var/lock/kd714-fleet.3f2a9c0e41d7b650.lock".
std::string lock_path(const Inventory& inventory);

// Whether one of outputs (paths as the command writes them; "-" is standard output) is the same file as
// the inventory or a unit's map or names file, as the record, the state or the lock, or as another of the
// outputs. The first such is told on err ("change.plan: is also the input (units.toml); the output must
// be another file"), and the caller writes nothing.
bool outputs_clash(const Inventory& inventory, const std::vector<std::string>& outputs, std::ostream& err);

// Whether kept (the record, the state: a file the fleet keeps, which its command writes) is the same file
// as the inventory or a unit's map or names file; told on err as above.
bool kept_file_clash(const Inventory& inventory, const std::string& kept, std::ostream& err);

}  // namespace kd714::fleet
