// Reading and checking units.toml.
#include "fleet/model/inventory.hpp"

#include <nettle/sha2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <utility>

#include "fleet/model/toml.hpp"
#include "link/net/url.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/lines/lines.hpp"
#include "mapfile/lines/utf8.hpp"
#include "mapfile/store/read_file.hpp"
#include "mapfile/text/maptext.hpp"
#include "mapfile/tools/map_input.hpp"
#include "shell/cli/values/values.hpp"

namespace kd714::fleet {

namespace {

// The longest inventory, names file or map text that is read: far above any facility's.
constexpr std::size_t kLongestFile = 4 * 1024 * 1024;

// Only the hint for an unknown top-level key reads this list; parse_inventory accepts keys by its
// own branches, so a new key needs both.
constexpr std::array<std::string_view, 3> kTopKeys{"names", "held", "unit"};
// This list decides what read_unit accepts: a key added here without a branch of its own there
// would be taken without a fault and then ignored.
constexpr std::array<std::string_view, 5> kUnitKeys{"port", "map", "names", "state", "comment"};

// The library counts lines from 1, which leaves 0 free for a fault of the inventory as a whole.
int line_of(const toml::source_region& region) { return static_cast<int>(region.begin.line); }

// Each answer carries its article, since callers put it straight after "is wanted, not ".
std::string type_words(toml::node_type type) {
  switch (type) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date and time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// A key or value as a message shows it: quoted, what is not printable ASCII as \xNN, cut after 40.
std::string shown(std::string_view text) {
  // The cut counts bytes of the input, not characters of the output: 40 unprintable bytes still
  // give 160 characters. As bytes above 0x7E are escaped one by one, a cut inside a UTF-8
  // character leaves no broken text.
  constexpr std::size_t kLongest = 40;
  std::string out = "'";
  for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (text.size() > kLongest) out += "...";
  return out + "'";
}

// Levenshtein distance with letter case ignored, kept in one row instead of a whole table. A swap
// of neighbours counts as two changes: "prot" to "port" is 2 (r for o, then o for r).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Before column j is handled, diagonal holds the previous row's value at j - 1, which the row
    // itself has already lost to this pass. row[0] = i is the cost of dropping the first i
    // characters of a.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // The three choices are dropping a character of a, adding one of b, or replacing one by the
      // other, which is free when they match. row[j] still holds the previous row's value here.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A key is returned however far off it is, and the strict comparison gives a tie to the earlier
// entry. The list must not be empty, as known[0] is read first.
template <std::size_t N>
std::string_view nearest_key(std::string_view key, const std::array<std::string_view, N>& known) {
  std::string_view nearest = known[0];
  for (std::string_view k : known)
    if (edit_distance(key, k) < edit_distance(key, nearest)) nearest = k;
  return nearest;
}

template <std::size_t N>
std::string unknown_key(std::string_view key, const std::array<std::string_view, N>& known,
                        const char* where) {
  // where follows the quoted key directly, so it brings its own leading space, as in " in
  // [unit.north]", or is empty for a top-level key.
  return "unknown key " + shown(key) + where + "; did you mean '" + std::string(nearest_key(key, known)) +
         "'?";
}

// Relative paths count from the inventory's folder, not from where the command runs: "maps/a.map"
// in folder "/srv/fleet" becomes "/srv/fleet/maps/a.map". Folder "/" gets no second slash, and "."
// leaves the path as written.
std::string joined(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/' || folder.empty() || folder == ".") return path;
  return folder + (folder.back() == '/' ? "" : "/") + path;
}

// A string value, or a fault when the node is of another type or the string is empty.
std::optional<std::string> string_value(const toml::node& node, std::string_view key,
                                        std::vector<InventoryFault>& faults) {
  const int line = line_of(node.source());
  if (!node.is_string()) {
    faults.push_back({line, std::string(key) + ": a string is wanted, not " + type_words(node.type())});
    return std::nullopt;
  }
  std::string value = node.as_string()->get();
  // Only a comment may be empty. An empty names field in an inventory without faults therefore
  // means that the key was not given, which parse_inventory relies on when it fills in the common
  // names file.
  if (value.empty() && key != "comment") {
    faults.push_back({line, std::string(key) + ": an empty string names nothing"});
    return std::nullopt;
  }
  return value;
}

// What two units on one port have alike: a device by the file it is (its real path where it exists), a
// network server by its host and TCP port, whichever protocol each speaks to it.
std::string port_key(const net::PortName& name, const std::string& path) {
  // Host names ignore letter case, so "Rack1" and "rack1" on one TCP port give one key. The host
  // is compared as text, with no lookup. The prefixes keep a network key from ever equalling a
  // device key.
  if (name.network()) {
    std::string host = name.host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "net:" + host + ":" + std::to_string(name.port);
  }
  // realpath follows links, so a link to a device and the device itself give one key. A device
  // that is not there now is compared by its path as written, so an inventory can be checked with
  // adapters unplugged.
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) != nullptr) return std::string("dev:") + buffer;
  return "dev:" + path;
}

// The unit comes back even when something was wrong with it, holding the fields that could be
// read; the faults themselves go to the caller's list.
struct UnitFaults {
  Unit unit;
  bool complete = true;
};

// Reading goes on after a fault so that one run tells everything wrong with the unit; only a node
// that is no table ends it early, as there are no keys to look at.
UnitFaults read_unit(const std::string& name, const toml::node& node, int header_line,
                     const std::string& folder, std::vector<InventoryFault>& faults) {
  UnitFaults out;
  Unit& u = out.unit;
  u.name = name;
  u.line = header_line;
  std::string why;
  if (!good_unit_name(name, why)) {
    faults.push_back({header_line, "unit name " + shown(name) + ": " + why});
    out.complete = false;
  }
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    faults.push_back({line_of(node.source()), "unit." + name + ": a table [unit." + name +
                                                  "] is wanted, not " + type_words(node.type())});
    out.complete = false;
    return out;
  }
  bool has_port = false, has_map = false;
  // The keys that an unknown key's hint names: a missing one of them is told by that hint alone
  // ("unknown key 'prot'; did you mean 'port'?" says why there is no port).
  std::vector<std::string_view> hinted;
  for (const auto& [key, value] : *table) {
    const std::string_view k = key.str();
    // text is empty in two cases: the key is unknown, or string_value has refused the value and
    // told why. The unknown key is tested first, and its value is never looked at, so it gives one
    // fault and not two.
    const auto text = std::find(kUnitKeys.begin(), kUnitKeys.end(), k) != kUnitKeys.end()
                          ? string_value(value, k, faults)
                          : std::nullopt;
    if (std::find(kUnitKeys.begin(), kUnitKeys.end(), k) == kUnitKeys.end()) {
      faults.push_back(
          {line_of(key.source()), unknown_key(k, kUnitKeys, (" in [unit." + name + "]").c_str())});
      hinted.push_back(nearest_key(k, kUnitKeys));
      out.complete = false;
      continue;
    }
    if (!text) {
      out.complete = false;
      // has_port and has_map say that the key is there, not that its value is good. Without this a
      // bad value would be told a second time as "has no port".
      if (k == "port") has_port = true;
      if (k == "map") has_map = true;
      continue;
    }
    const int line = line_of(value.source());
    if (k == "port") {
      has_port = true;
      std::string error;
      const std::optional<net::PortName> port = net::parse_port_name(*text, error);
      if (!port) {
        faults.push_back({line, "port " + shown(*text) + ": " + error});
        out.complete = false;
      }
      // The text is kept even when it did not parse; parse_inventory parses it again for the
      // search for shared ports and passes over it there.
      u.port = *text;
      // Only a device port is a path to be joined to the folder. A network port stays as written,
      // since a folder in front would spoil it.
      u.port_path = port && !port->network() ? joined(folder, *text) : *text;
    } else if (k == "map") {
      has_map = true;
      u.map = *text;
      u.map_path = joined(folder, *text);
    } else if (k == "names") {
      u.names = *text;
      u.names_path = joined(folder, *text);
    } else if (k == "state") {
      // The words must match exactly: "Up" is a fault, and the unit's state then stays at its
      // default.
      if (*text == "up") {
        u.state = UnitState::kUp;
      } else if (*text == "maintenance") {
        u.state = UnitState::kMaintenance;
      } else {
        faults.push_back({line, "state " + shown(*text) + " is neither \"up\" nor \"maintenance\""});
        out.complete = false;
      }
    } else if (k == "comment") {
      u.comment = *text;
    }
  }
  const auto hints = [&hinted](std::string_view key) {
    return std::find(hinted.begin(), hinted.end(), key) != hinted.end();
  };
  // A missing key has no place in the file, so the fault points at the unit's header line.
  if (!has_port && !hints("port")) faults.push_back({header_line, "[unit." + name + "] has no port"});
  if (!has_map && !hints("map")) faults.push_back({header_line, "[unit." + name + "] has no map"});
  if (!has_port || !has_map) out.complete = false;
  return out;
}

}  // namespace

// These are the words read_unit accepts for state. A further state would be shown as "maintenance"
// until it is given a word here.
const char* state_name(UnitState state) { return state == UnitState::kUp ? "up" : "maintenance"; }

// The pointer leads into units and holds only until that vector changes. select_units takes the
// unit's index from it, so it must never point to a copy.
const Unit* Inventory::find(std::string_view name) const {
  for (const Unit& u : units)
    if (u.name == name) return &u;
  return nullptr;
}

// Unlike shown, this keeps valid UTF-8 as it is and neither quotes nor cuts: "é" stays "é", while
// an escape character becomes \x1B and so cannot act on the terminal.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t length = lines::utf8_sequence(text, cp);
    // The second range is DEL and the C1 controls, which take two bytes in UTF-8: U+0085 comes out
    // as \xC2\x85.
    const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    if (length > 0 && !control) {
      out.append(text.substr(0, length));
    } else {
      // A control character's bytes, or the one byte that starts no UTF-8 sequence.
      length = std::max<std::size_t>(length, 1);
      for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    // length is at least 1 on both paths, so each pass shortens the text and the loop ends.
    text.remove_prefix(length);
  }
  return out;
}

// why is set only when the name is refused. A name that passes holds no '/' and does not start
// with '.', so it can be neither a path nor "..".
bool good_unit_name(std::string_view name, std::string& why) {
  if (name.empty()) {
    why = "a unit needs a name";
    return false;
  }
  if (name.size() > kMaxUnitName) {
    why = "longer than " + std::to_string(kMaxUnitName) + " characters";
    return false;
  }
  if (name[0] == '.') {
    why = "a unit's name does not start with '.'";
    return false;
  }
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // The test for ASCII comes first because isalnum follows the locale, which may count bytes
    // above 0x7F as letters.
    const bool ok = (b < 0x80 && std::isalnum(b)) || c == '-' || c == '_' || c == '.';
    if (!ok) {
      why = "only letters, digits, '-', '_' and '.' make a unit's name";
      return false;
    }
  }
  return true;
}

// Faults are gathered rather than returned at the first one; only text that is not TOML at all
// ends the reading early. The inventory's path and sha256 are left for load_inventory to fill in.
InventoryResult parse_inventory(std::string_view text, const std::string& folder) {
  InventoryResult result;
  std::vector<InventoryFault>& faults = result.faults;
  Inventory& inv = result.inventory;
  inv.folder = folder;
  // The default stands unless the file has a good held key. held_path is worked out after the loop
  // over the top-level keys, once the final value is known.
  inv.held = "held";
  toml::table root;
  try {
    root = toml::parse(lines::without_byte_order_mark(text));
  } catch (const toml::parse_error& e) {
    faults.push_back({line_of(e.source()), std::string(e.description())});
    return result;
  }
  const toml::table* units = nullptr;
  for (const auto& [key, value] : root) {
    const std::string_view k = key.str();
    if (k == "unit") {
      // The units are only noted here and read after this loop, because the common names file must
      // be known first, whatever order the keys come in.
      units = value.as_table();
      if (units == nullptr)
        faults.push_back({line_of(value.source()),
                          "unit: a table of units ([unit.NAME]) is wanted, not " + type_words(value.type())});
    } else if (k == "names") {
      if (auto s = string_value(value, k, faults)) inv.names = *s;
    } else if (k == "held") {
      if (auto s = string_value(value, k, faults)) inv.held = *s;
    } else {
      faults.push_back({line_of(key.source()), unknown_key(k, kTopKeys, "")});
    }
  }
  inv.held_path = joined(folder, inv.held);
  // The units in the order of their tables in the file (the TOML library keeps a table's keys sorted).
  std::vector<std::pair<int, const toml::key*>> order;
  // The key pointers lead into root, which must outlive order.
  if (units != nullptr)
    for (const auto& [key, value] : *units) order.emplace_back(line_of(key.source()), &key);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, const Unit*> ports;  // port key -> the first unit on it
  for (const auto& [line, key] : order) {
    // get cannot give null here, since the key was taken from this same table.
    const toml::node& node = *units->get(key->str());
    // A unit's table starts at its [unit.NAME] header, which is the key's line.
    UnitFaults u = read_unit(std::string(key->str()), node, line, folder, faults);
    // A unit's own names file goes before the common one; the two are not merged.
    if (u.unit.names.empty() && !inv.names.empty()) {
      u.unit.names = inv.names;
      u.unit.names_path = joined(folder, inv.names);
    }
    inv.units.push_back(std::move(u.unit));
  }
  // This is a second pass because ports keeps pointers to units, which push_back in the loop above
  // could have made invalid by moving the vector's storage.
  for (const Unit& u : inv.units) {
    if (u.port.empty()) continue;
    std::string error;
    const std::optional<net::PortName> name = net::parse_port_name(u.port, error);
    // read_unit has already told why this port does not parse.
    if (!name) continue;
    // emplace leaves an entry that is there alone, so with three units on one port the second and
    // the third are both told against the first.
    const auto [it, first] = ports.emplace(port_key(*name, u.port_path), &u);
    if (!first)
      faults.push_back({u.line, "unit " + u.name + ": port " + shown(u.port) + " is also unit " +
                                    it->second->name + "'s (line " + std::to_string(it->second->line) + ")"});
  }
  // An empty inventory is a mistake (a file emptied by a failed save, the wrong file), never a fleet
  // that holds its maps.
  if (faults.empty() && inv.units.empty())
    faults.push_back({0, "no unit: an inventory names each unit in a table of its own, [unit.NAME]"});
  // The checks run in several passes, so their faults come out of order. Sorting puts them in the
  // file's order, and those of one line stay in the order they were found.
  std::stable_sort(faults.begin(), faults.end(),
                   [](const auto& a, const auto& b) { return a.line < b.line; });
  return result;
}

// An empty KD714_UNITS falls through to the default name here; load_inventory refuses that case
// before it calls this.
std::string find_inventory(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("KD714_UNITS");
  if (env != nullptr && *env != '\0') return env;
  return "units.toml";
}

std::optional<Inventory> load_inventory(const std::string& option, std::ostream& err) {
  // An empty KD714_UNITS (a script's KD714_UNITS="$INV" with INV unset) names no inventory, as an empty
  // --units does not: never ./units.toml instead.
  const char* env = std::getenv("KD714_UNITS");
  if (option.empty() && env != nullptr && *env == '\0') {
    err << "KD714_UNITS: an empty name names no inventory: set it to the inventory's file, or unset it\n";
    return std::nullopt;
  }
  const std::string path = find_inventory(option);
  std::string why;
  std::optional<std::string> bytes;
  if (path == "-") {
    // read_input tells its trouble on a stream, so it is caught here and loses its newline. Both
    // ways of reading then leave one line in why, and the newline is added once below.
    std::ostringstream told;
    bytes = read_input(path, told, kLongestFile);
    why = told.str();
    if (!why.empty() && why.back() == '\n') why.pop_back();
    // Input that is too long is refused whole; parsing only its beginning could pass for a smaller
    // fleet.
    if (bytes && bytes->size() > kLongestFile) {
      why = "standard input: longer than 4 MiB";
      bytes.reset();
    }
  } else {
    bytes = read_regular_input(path, path, kLongestFile, why);
  }
  if (!bytes) {
    err << why << "\n";
    return std::nullopt;
  }
  const std::size_t slash = path.rfind('/');
  // "/srv/units.toml" gives "/srv", "/units.toml" gives "/", and a bare name gives ".". So does
  // "-": the paths in an inventory from standard input count from the current folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  InventoryResult result = parse_inventory(*bytes, folder);
  for (const InventoryFault& f : result.faults) {
    err << printable(input_name(path));
    if (f.line > 0) err << ":" << f.line;
    err << ": " << f.reason << "\n";
  }
  if (!result.ok()) return std::nullopt;
  result.inventory.path = path;
  // The digest is of the very bytes that were parsed, not of a second read, so it fits this
  // inventory even if the file changes meanwhile.
  result.inventory.sha256 = sha256_hex(*bytes);
  // Returning a member does not move it by itself; without std::move the whole inventory would be
  // copied.
  return std::move(result.inventory);
}

// The 32 bytes of the digest become 64 lower-case hex digits. lock_path names the lock after the
// first 16 of them, so another form would give running programs different locks for one inventory.
std::string sha256_hex(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The chosen units are indices and not pointers, so they stay right when the inventory is moved
// into the result.
std::optional<Chosen> load_chosen(const std::string& option, const std::vector<std::string>& names,
                                  std::ostream& err) {
  std::optional<Inventory> inventory = load_inventory(option, err);
  if (!inventory) return std::nullopt;
  std::optional<std::vector<std::size_t>> units = select_units(*inventory, names, err);
  if (!units) return std::nullopt;
  return Chosen{std::move(*inventory), std::move(*units)};
}

// No names means every unit. Otherwise the result follows the inventory's order and holds a unit
// once: names b, a, b in an inventory of a, b, c give 0, 1.
std::optional<std::vector<std::size_t>> select_units(const Inventory& inventory,
                                                     const std::vector<std::string>& names,
                                                     std::ostream& err) {
  std::vector<std::size_t> chosen;
  if (names.empty()) {
    for (std::size_t i = 0; i < inventory.units.size(); ++i) chosen.push_back(i);
    return chosen;
  }
  bool ok = true;
  std::vector<bool> taken(inventory.units.size(), false);
  for (const std::string& name : names) {
    const Unit* u = inventory.find(name);
    if (u == nullptr) {
      err << input_name(inventory.path) << ": no unit " << shown(name) << " in the inventory\n";
      // The loop goes on so that every unknown name is told, but one is enough to refuse them all;
      // going on with the rest would act on fewer units than were asked for.
      ok = false;
      continue;
    }
    // The distance from the start of the vector is the unit's index, as find returns a pointer
    // into it.
    taken[static_cast<std::size_t>(u - inventory.units.data())] = true;
  }
  if (!ok) return std::nullopt;
  for (std::size_t i = 0; i < taken.size(); ++i)
    if (taken[i]) chosen.push_back(i);
  return chosen;
}

std::optional<SwitchMap> read_map_or_text(std::string_view bytes, const std::string& shown_name,
                                          std::string& why) {
  // The map tools' reader, so that a unit's map file is what show and send make of it: an emptied
  // file is no map.
  std::ostringstream told;
  const std::optional<tools::MapInput> input = tools::read_map_bytes(std::string(bytes), shown_name, told);
  if (input) return input->map;
  // Only the first line is kept, because callers put why into a message of one line. Without a
  // newline, find gives npos and substr takes the whole text.
  why = told.str().substr(0, told.str().find('\n'));
  return std::nullopt;
}

namespace {

// What a file that is not a regular one is, for the message that refuses it.
std::string kind_of(const std::string& path) {
  // This only chooses words, as read_regular_file has already refused the file. stat follows
  // links, so a link to a folder is called a folder; if the path can no longer be looked at, the
  // general words serve.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "not a regular file";
  if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
  if (S_ISDIR(st.st_mode)) return "a folder, not a regular file";
  if (S_ISSOCK(st.st_mode)) return "a socket, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device, not a regular file";
  return "not a regular file";
}

std::optional<std::string> read_small(const std::string& path, const std::string& shown_name,
                                      std::string& why) {
  return read_regular_input(path, shown_name, kLongestFile, why);
}

}  // namespace

// Gives the whole file, or nothing with why set to one line without a newline. The file is opened
// by path but told by shown_name, which may be the shorter spelling in the inventory.
std::optional<std::string> read_regular_input(const std::string& path, const std::string& shown_name,
                                              std::size_t limit, std::string& why) {
  std::string bytes;
  int error = 0;
  // One byte more than the limit is asked for, so that a file of exactly the limit can be told
  // from a longer one: at 4 MiB, 4194304 bytes pass and 4194305 are refused below.
  switch (read_regular_file(path.c_str(), bytes, limit + 1, error)) {
    case ReadResult::CannotOpen:
      why = printable(shown_name) + ": " + std::strerror(error);
      return std::nullopt;
    case ReadResult::NotRegular:
      why = printable(shown_name) + ": " + kind_of(path);
      return std::nullopt;
    case ReadResult::Ok:
      break;
  }
  if (bytes.size() > limit) {
    // The division drops any remainder, so the message is exact only for a limit of whole MiB.
    why = printable(shown_name) + ": longer than " + std::to_string(limit / (1024 * 1024)) + " MiB";
    return std::nullopt;
  }
  return bytes;
}

// The file is opened by map_path, which is joined to the inventory's folder, while messages show
// the map as the operator wrote it.
std::optional<SwitchMap> load_unit_map(const Unit& unit, std::string& why) {
  const std::optional<std::string> bytes = read_small(unit.map_path, unit.map, why);
  if (!bytes) return std::nullopt;
  return read_map_or_text(*bytes, unit.map, why);
}

// warnings chooses how strict the reading is. When null, any bad line refuses the file, and only
// the first is told. Otherwise bad lines become warnings and the good names are still returned. A
// file that cannot be read gives nothing either way.
std::optional<names::Names> load_unit_names(const Unit& unit, std::string& why,
                                            std::vector<std::string>* warnings) {
  // A unit without a names file is no failure: it gets an empty set of names.
  if (unit.names.empty()) return names::Names{};
  const std::optional<std::string> bytes = read_small(unit.names_path, unit.names, why);
  if (!bytes) return std::nullopt;
  const names::NamesResult result = names::read_names(*bytes);
  if (warnings == nullptr) {
    if (!result.ok()) {
      why =
          unit.names + ":" + std::to_string(result.errors.front().line) + ": " + result.errors.front().reason;
      return std::nullopt;
    }
    return result.names;
  }
  for (const names::NamesError& e : result.errors)
    warnings->push_back(unit.names + ":" + std::to_string(e.line) + ": warning: " + e.reason +
                        "; the line is left out");
  for (const names::NamesError& w : result.warnings)
    warnings->push_back(unit.names + ":" + std::to_string(w.line) + ": warning: " + w.reason);
  return result.names;
}

// Covers only what the fleet reads. The record, the state and the lock are not looked at here, as
// they are in outputs_clash. output_is_input tells the clash on err itself, so the first one found
// ends the search.
bool written_over_input(const Inventory& inventory, const std::string& output, std::ostream& err) {
  if (output_is_input(inventory.path, output, err)) return true;
  for (const Unit& u : inventory.units) {
    if (output_is_input(u.map_path, output, err)) return true;
    if (!u.names_path.empty() && output_is_input(u.names_path, output, err)) return true;
  }
  return false;
}

// CLI11 keeps a reference to path and writes it while parsing, so path must live as long as the
// command. Without the option it keeps its value; an empty one makes load_inventory turn to
// KD714_UNITS.
void add_units_option(CLI::App& command, std::string& path) {
  command.add_option("--units", path, "the inventory of the units (else KD714_UNITS, else ./units.toml)")
      ->type_name("FILE")
      ->check(values::file_name());
}

}  // namespace kd714::fleet
