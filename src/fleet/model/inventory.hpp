// The inventory of a facility's units: units.toml, a TOML file.
//
//   names = "facility.names"      # optional: the panels' names for every unit's outputs
//   held = "held"                 # optional: the folder of what the units hold (default "held")
//   [unit.studio-a]
//   port = "rfc2217://rack1:2217" # any port that --port takes
//   map = "maps/studio-a.map"     # the map this unit should hold: a map file or its text form
//   names = "studio-a.names"      # optional, instead of the top-level names
//   state = "up"                  # "up" (the default) or "maintenance"
//   comment = "desk 4 rebuilt, back on 2027-01-10"
//
// A unit's name (its table's key) is its id: letters, digits, '-', '_', '.', not starting with '.', at
// most 32 characters; it names the unit's files (HELD/NAME.txt). Paths are relative to the inventory's
// own folder. Every fault of the file (a syntax error, an unknown key with the nearest known one as a
// hint, a value of the wrong type, a missing port or map, a bad port URL, two units on one port, a bad
// name) is one InventoryFault with its line; a command tells them all and ends with status 2 before it
// touches a port. A unit's map or names file that is missing or does not read is no fault of the
// inventory: it is that unit's outcome (see load_unit_map and load_unit_names).
//
// Every fleet command finds and reads the inventory the same way:
//
//   std::string units;                                   // bound to --units FILE
//   fleet::add_units_option(*command, units);
//   ...
//   const std::optional<fleet::Inventory> inv = fleet::load_inventory(units, std::cerr);
//   if (!inv) return 2;                                  // its faults are told, one line each
//   for (const fleet::Unit& u : inv->units) ...          // in the inventory's order
//
// The command line puts "kd714 fleet COMMAND: " before every line on standard error, so the faults read
// "kd714 fleet status: units.toml:7: reason".
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/names/names.hpp"
#include "shell/map/switchmap.hpp"

namespace CLI {
class App;
}

namespace kd714::fleet {

// The longest unit name, in characters.
inline constexpr std::size_t kMaxUnitName = 32;

enum class UnitState { kUp, kMaintenance };

// "up" or "maintenance".
const char* state_name(UnitState state);

struct Unit {
  std::string name;        // the table's key: the unit's id
  std::string port;        // as the inventory writes it: a serial device or a port URL
  std::string port_path;   // the port to open (a relative device path from the current folder)
  std::string map;         // as the inventory writes it (for messages)
  std::string map_path;    // the same, from the current folder (relative to the inventory's folder)
  std::string names;       // the unit's names file as written (its own, else the top-level one); empty: none
  std::string names_path;  // the same, from the current folder
  UnitState state = UnitState::kUp;
  std::string comment;
  int line = 0;  // the line of the unit's table ([unit.NAME])
};

struct Inventory {
  std::string path;         // the inventory's file, as found (--units, KD714_UNITS or ./units.toml)
  std::string folder;       // its folder, from the current folder ("." for ./units.toml)
  std::string names;        // the top-level names file as written; empty: none
  std::string held;         // the held folder as written (default "held")
  std::string held_path;    // the same, from the current folder
  std::vector<Unit> units;  // in the inventory's order (the order of their tables in the file)
  std::string sha256;       // the file's SHA-256, 64 lower-case hex digits

  // The unit of that name, or nullptr.
  const Unit* find(std::string_view name) const;
};

struct InventoryFault {
  int line = 0;  // 1-based; 0 when the fault has no line (the file cannot be read)
  std::string reason;
};

struct InventoryResult {
  Inventory inventory;                 // meaningful only when faults is empty
  std::vector<InventoryFault> faults;  // every fault, in line order
  bool ok() const { return faults.empty(); }
};

// Reads an inventory's text. folder is the inventory's folder, to which its paths are relative (an
// absolute path stays as it is); the result's path, folder and sha256 are filled in by load_inventory.
InventoryResult parse_inventory(std::string_view text, const std::string& folder);

// The inventory's file: option (--units FILE) when not empty, else KD714_UNITS when set and not empty,
// else ./units.toml.
std::string find_inventory(const std::string& option);

// Finds, reads and checks the inventory; its faults are told on err, one line each as "FILE:LINE: reason",
// and give nothing.
std::optional<Inventory> load_inventory(const std::string& option, std::ostream& err);

// The SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Whether name is a good unit name; else why not in why.
bool good_unit_name(std::string_view name, std::string& why);

// The units a command works on: the named ones (each must be in the inventory: else told on err, and
// nothing), or with no names every unit. Indices into inventory.units, in the inventory's order.
std::optional<std::vector<std::size_t>> select_units(const Inventory& inventory,
                                                     const std::vector<std::string>& names,
                                                     std::ostream& err);

// The inventory of --units and the units of it a command works on, as select_units chooses them.
struct Chosen {
  Inventory inventory;
  std::vector<std::size_t> units;
};

// load_inventory, then select_units: nullopt, told on err, when either fails.
std::optional<Chosen> load_chosen(const std::string& option, const std::vector<std::string>& names,
                                  std::ostream& err);

// The map a unit should hold: its map file (2112 bytes) or the text form (or its JSON). nullopt, with
// why ("maps/a.map: No such file or directory", "maps/a.map:3: reason"), when it does not read.
std::optional<SwitchMap> load_unit_map(const Unit& unit, std::string& why);

// The names of a unit's panels: its names file, else none (given false). nullopt, with why, when the file
// does not read. A bad line, and a name given to two panels: without warnings, a bad line gives nullopt
// with the first one told in why (what fleet list tells of the file); with warnings, each is a line
// there ("FILE:LINE: warning: reason; the line is left out"), and the names of the other lines are given:
// names are labels, and a typo in one never keeps a unit from being compared.
std::optional<names::Names> load_unit_names(const Unit& unit, std::string& why,
                                            std::vector<std::string>* warnings = nullptr);

// A map file's bytes or the text form (or its JSON), as load_unit_map reads it; shown names the input in
// why.
std::optional<SwitchMap> read_map_or_text(std::string_view bytes, const std::string& shown, std::string& why);

// Text from outside (a comment, a port, a file's name, a reason that quotes one) as a terminal or a
// monitor's page is to show it: UTF-8 characters as they are, and each byte of a control character (C0,
// DEL, C1) or of a sequence that is not UTF-8 as \xNN, so that nothing read from a file can drive the
// terminal it reaches.
std::string printable(std::string_view text);

// A file that the fleet reads (the inventory, a map or names file, the state file), at most limit bytes:
// opened without waiting, so that a FIFO or a device never holds a command, and refused unless it is a
// regular file. nullopt, with why ("maps/a.map: No such file or directory", "maps/a.map: a FIFO, not a
// regular file", "maps/a.map: longer than 4 MiB"), naming the file as shown.
std::optional<std::string> read_regular_input(const std::string& path, const std::string& shown,
                                              std::size_t limit, std::string& why);

// Whether writing output would replace a file that the fleet is read from: the inventory, or a unit's
// map or names file (told on err, as output_is_input tells it).
bool written_over_input(const Inventory& inventory, const std::string& output, std::ostream& err);

// --units FILE of every fleet command.
void add_units_option(CLI::App& command, std::string& path);

}  // namespace kd714::fleet
