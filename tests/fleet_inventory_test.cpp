// The inventory reader: a good units.toml as the fleet commands see it, and every kind of fault with its
// line, as a table.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "fleet/model/inventory.hpp"

namespace kd714::fleet {
namespace {

// Feeds TOML text to parse_inventory together with the folder that relative paths start from, and
// checks either the units that come back or the faults, each with a line and a reason. Good
// inventories are compared field by field; bad ones run through one table-driven test that wants
// exactly the listed faults in line order. The last tests cover two helpers: the SHA-256 digest as
// hex, and the reader that accepts a map in its text form and explains why it refuses other
// content.
TEST(FleetInventory, ReadsUnitsInTheFileOrderWithPathsFromItsFolder) {
  const InventoryResult r = parse_inventory(R"(names = "facility.names"
held = "history"
[unit.studio-b]
port = "rfc2217://rack1:2217"
map = "maps/studio-b.map"
[unit.mcr]
port = "ttyUSB0"
map = "/srv/maps/mcr.txt"
names = "mcr.names"
state = "maintenance"
comment = "desk 4 rebuilt, back on 2027-01-10"
[unit."a_1.x"]
port = "socket://[::1]:3001"
map = "a.map"
)",
                                            "site");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list of faults.
  ASSERT_TRUE(r.ok()) << r.faults.front().line << ": " << r.faults.front().reason;
  const Inventory& inv = r.inventory;
  // An ASSERT, because the lines below index three units and must not run if there are fewer.
  ASSERT_EQ(inv.units.size(), 3u);
  // The order of the tables in the file, not the TOML library's sorted keys.
  EXPECT_EQ(inv.units[0].name, "studio-b");
  EXPECT_EQ(inv.units[1].name, "mcr");
  // The dot is inside a quoted TOML key, so it belongs to the name and does not open a nested
  // table.
  EXPECT_EQ(inv.units[2].name, "a_1.x");
  // A unit's line is that of its table heading: [unit.studio-b] is the third line of the text,
  // after the two top-level keys.
  EXPECT_EQ(inv.units[0].line, 3);
  EXPECT_EQ(inv.held_path, "site/history");
  // A port URL is kept as written, whereas a device name such as ttyUSB0 is joined to the folder.
  EXPECT_EQ(inv.units[0].port_path, "rfc2217://rack1:2217");
  EXPECT_EQ(inv.units[0].map_path, "site/maps/studio-b.map");
  EXPECT_EQ(inv.units[0].names_path, "site/facility.names");  // the top-level names
  EXPECT_EQ(inv.units[0].state, UnitState::kUp);
  EXPECT_EQ(inv.units[1].port_path, "site/ttyUSB0");      // a device path from the inventory's folder
  EXPECT_EQ(inv.units[1].map_path, "/srv/maps/mcr.txt");  // an absolute path as it is
  EXPECT_EQ(inv.units[1].names_path, "site/mcr.names");   // its own names instead
  EXPECT_EQ(inv.units[1].state, UnitState::kMaintenance);
  EXPECT_EQ(inv.units[1].comment, "desk 4 rebuilt, back on 2027-01-10");
}

TEST(FleetInventory, HeldDefaultsToHeld) {
  const InventoryResult r = parse_inventory("[unit.a]\nport = \"/dev/ttyS0\"\nmap = \"a.map\"\n", ".");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.inventory.held_path, "held");
}

// An inventory without units is no fleet that holds its maps: an emptied file, or the wrong one.
TEST(FleetInventory, AnInventoryWithoutUnitsIsAFault) {
  for (const char* text :
       {"", "\n\n", "\xEF\xBB\xBF", "# no units yet\n", "names = \"facility.names\"\n", "[unit]\n"}) {
    const InventoryResult r = parse_inventory(text, ".");
    ASSERT_EQ(r.faults.size(), 1u) << text;
    EXPECT_EQ(r.faults[0].line, 0) << text;
    EXPECT_EQ(r.faults[0].reason.rfind("no unit: ", 0), 0u) << r.faults[0].reason;
  }
}

// One faulty inventory and what must be said about it. Only a part of each reason is compared, so
// wording around that part may change without touching the table.
struct FaultCase {
  const char* what;
  const char* text;
  std::vector<std::pair<int, const char*>> faults;  // line and a part of the reason, in line order
};

class FleetInventoryFault : public testing::TestWithParam<FaultCase> {};

TEST_P(FleetInventoryFault, IsToldWithItsLine) {
  const FaultCase& c = GetParam();
  const InventoryResult r = parse_inventory(c.text, ".");
  // The number must match exactly, so a fault that sets off a second, needless one fails the case.
  // As an ASSERT it also keeps the loop below within r.faults.
  ASSERT_EQ(r.faults.size(), c.faults.size())
      << c.what << ": " << (r.faults.empty() ? "" : r.faults[0].reason);
  for (std::size_t i = 0; i < c.faults.size(); ++i) {
    EXPECT_EQ(r.faults[i].line, c.faults[i].first) << c.what << ": " << r.faults[i].reason;
    EXPECT_NE(r.faults[i].reason.find(c.faults[i].second), std::string::npos)
        << c.what << ": " << r.faults[i].reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FleetInventoryFault,
    testing::Values(
        FaultCase{"a syntax error", "[unit.a]\nport = \"/dev/ttyS0\nmap = \"a.map\"\n", {{2, ""}}},
        // Headers whose key starts with a character no key starts with: the TOML reader checks these
        // only by an assertion before it reports them, so they once aborted the program.
        FaultCase{"a table header with a bracket too many", "names = \"n\"\n[[[unit]]y\"]\n", {{2, ""}}},
        FaultCase{"a table header of three brackets", "[[[unit.a]]]\nport = \"x\"\n", {{1, ""}}},
        FaultCase{"a table header that starts with =", "\n[=]\n", {{2, ""}}},
        FaultCase{"an array header that starts with #", "[[#a]]\n", {{1, ""}}},
        // Letters beyond ASCII where blanks may stand, which the reader's whitespace test once did not
        // cover.
        FaultCase{"a unit name with a letter beyond ASCII",
                  "[unit.caf\xC3\xA9]\nport = \"x\"\nmap = \"a.map\"\n",
                  {{1, ""}}},
        FaultCase{"a letter after a value", "[unit.a]\nport = \"x\" \xCA\x84\n", {{2, ""}}},
        FaultCase{"a letter beyond ASCII after a key", "names\xEF\xB9\x90 = \"n\"\n", {{1, ""}}},
        FaultCase{"a key twice", "[unit.a]\nport = \"x\"\nport = \"y\"\nmap = \"a.map\"\n", {{3, ""}}},
        FaultCase{"an unknown key, with the nearest",
                  "[unit.a]\nprot = \"/dev/ttyS0\"\nport = \"/dev/ttyS1\"\nmap = \"a.map\"\n",
                  {{2, "unknown key 'prot' in [unit.a]; did you mean 'port'?"}}},
        FaultCase{"an unknown top-level key",
                  "held = \"h\"\nnmaes = \"x\"\n",
                  {{2, "unknown key 'nmaes'; did you mean 'names'?"}}},
        FaultCase{"a key of the wrong type",
                  "[unit.a]\nport = 2217\nmap = \"a.map\"\n",
                  {{2, "port: a string is wanted, not an integer"}}},
        FaultCase{"a top-level key of the wrong type",
                  "held = [\"a\"]\n",
                  {{1, "held: a string is wanted, not an array"}}},
        FaultCase{"a unit that is no table", "unit = 3\n", {{1, "unit: a table of units"}}},
        FaultCase{
            "a unit's value that is no table", "[unit]\na = \"x\"\n", {{2, "a table [unit.a] is wanted"}}},
        FaultCase{"a missing port", "[unit.a]\nmap = \"a.map\"\n", {{1, "[unit.a] has no port"}}},
        // The hint says why the port is missing: its fault comes first, and alone.
        FaultCase{"a port misspelt",
                  "[unit.a]\nprot = \"/dev/ttyS0\"\nmap = \"a.map\"\n",
                  {{2, "unknown key 'prot' in [unit.a]; did you mean 'port'?"}}},
        FaultCase{"a missing map", "\n[unit.a]\nport = \"/dev/ttyS0\"\n", {{2, "[unit.a] has no map"}}},
        FaultCase{
            "an empty map", "[unit.a]\nport = \"/dev/ttyS0\"\nmap = \"\"\n", {{3, "map: an empty string"}}},
        FaultCase{"a bad port URL",
                  "[unit.a]\nport = \"rfc2217://rack1\"\nmap = \"a.map\"\n",
                  {{2, "port 'rfc2217://rack1': "}}},
        FaultCase{"a port URL with a password",
                  "[unit.a]\nport = \"socket://u:p@rack1:1\"\nmap = \"a.map\"\n",
                  {{2, "port "}}},
        FaultCase{"two units on one port",
                  "[unit.a]\nport = \"rfc2217://Rack1:2217\"\nmap = \"a.map\"\n"
                  "[unit.b]\nport = \"socket://rack1:2217\"\nmap = \"b.map\"\n",
                  {{4, "unit b: port 'socket://rack1:2217' is also unit a's (line 1)"}}},
        FaultCase{"two units on one device",
                  "[unit.a]\nport = \"/dev/null\"\nmap = \"a.map\"\n"
                  "[unit.b]\nport = \"/dev/../dev/null\"\nmap = \"b.map\"\n",
                  {{4, "is also unit a's"}}},
        FaultCase{"a name that starts with a dot",
                  "[unit.\".a\"]\nport = \"/dev/ttyS0\"\nmap = \"a.map\"\n",
                  {{1, "unit name '.a': a unit's name does not start with '.'"}}},
        FaultCase{"a name with a blank",
                  "[unit.\"studio a\"]\nport = \"/dev/ttyS0\"\nmap = \"a.map\"\n",
                  {{1, "only letters, digits"}}},
        FaultCase{"a name with a slash",
                  "[unit.\"a/b\"]\nport = \"/dev/ttyS0\"\nmap = \"a.map\"\n",
                  {{1, "only letters, digits"}}},
        FaultCase{"a name too long",
                  "[unit.abcdefghijklmnopqrstuvwxyz0123456]\nport = \"/dev/ttyS0\"\nmap = \"a.map\"\n",
                  {{1, "longer than 32 characters"}}},
        FaultCase{"a state that is neither",
                  "[unit.a]\nport = \"/dev/ttyS0\"\nmap = \"a.map\"\nstate = \"down\"\n",
                  {{4, "state 'down' is neither \"up\" nor \"maintenance\""}}},
        FaultCase{"every fault at once, in line order",
                  "nmaes = 1\n[unit.a]\nport = 5\n[unit.b]\nport = \"x\"\nmap = \"m\"\ncolour = \"red\"\n",
                  {{1, "unknown key 'nmaes'"},
                   {2, "[unit.a] has no map"},
                   {3, "port: a string is wanted"},
                   {7, "unknown key 'colour'"}}}),
    [](const testing::TestParamInfo<FaultCase>& param) {
      std::string name;
      for (const char* p = param.param.what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
      return name;
    });

TEST(FleetInventory, Sha256IsTheFilesDigest) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The digest's 32 bytes are written as 64 lowercase hex digits, so strings from other SHA-256
  // tools can be compared directly if they use the same form.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FleetInventory, ReadsAMapFileOrItsTextForm) {
  std::string why;
  const std::optional<SwitchMap> text =
      read_map_or_text("# kd714 map text 1\npanel 1 switch 2 plain source 3 destination 4\n", "a.txt", why);
  ASSERT_TRUE(text) << why;
  EXPECT_FALSE(read_map_or_text("panel 1 switch 2 plain source 99\n", "a.txt", why));
  EXPECT_EQ(why.rfind("a.txt:1: ", 0), 0u) << why;
  EXPECT_FALSE(read_map_or_text(std::string(100, '\0'), "b.map", why));
  EXPECT_EQ(why, "b.map: not a map file (100 bytes; a map file has 2112), nor its text form or JSON");
  // An emptied map file is no map: its unit is not compared and not planned, as with a missing one.
  EXPECT_FALSE(read_map_or_text("", "c.map", why));
  EXPECT_EQ(why, "c.map: empty, no map file and no line of the text form or of JSON");
}

// What comes from a file reaches a terminal as text: UTF-8 as it is (a comment in any language), and
// the bytes of control characters and of what is not UTF-8 as \xNN.
TEST(FleetInventory, TextFromAFileIsPrintable) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"desk 4 rebuilt", "desk 4 rebuilt"},
      {"Stellwerk \xC3\x84rger \xE2\x80\x93 ok", "Stellwerk \xC3\x84rger \xE2\x80\x93 ok"},
      {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
      {"del \x7f, csi \xC2\x9B", "del \\x7F, csi \\xC2\\x9B"},
      {"latin-1 \xff\xe9t\xe9", "latin-1 \\xFF\\xE9t\\xE9"},
      {"cut \xE2\x80", "cut \\xE2\\x80"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace kd714::fleet
