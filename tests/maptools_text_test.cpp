// The text form and the JSON of a map: every file's bytes come back through writer and reader, lines
// stand alone (any order, any subset), and every bad line is reported with its number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mapfile/codec/format.hpp"
#include "mapfile/text/mapjson.hpp"
#include "mapfile/text/maptext.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::text {
namespace {

// Marks a slot without a member; a group line shows it as a dash.
constexpr std::uint16_t E = kEmptySlot;

// Fills a whole file with random bytes and decodes it, so the map also holds values that the
// normalised forms do not produce. The generator comes by reference and moves on, so each call
// continues its sequence and successive maps differ.
SwitchMap random_map(std::mt19937& rng) {
  MapFileBytes bytes;
  // The distribution is over int because the standard does not define it for 8-bit types; each
  // value is cast down below.
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
  SwitchMap map{};
  decode_mapfile(bytes.data(), bytes.size(), map);
  return map;
}

// getline drops the \n, and the end of the last line does not give an empty extra line, so the
// size of the result is the number of lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The reverse of lines_of: each line gets its end back, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Puts all errors into one string for failure messages, so a broken case shows what the reader
// said.
std::string errors_of(const ReadResult& r) {
  std::string out;
  for (const auto& e : r.errors) out += std::to_string(e.line) + ": " + e.reason + "\n";
  return out;
}

// Stores the two raw values with no check or tidying, which lets a test set bits and sources that
// no normalised line has. Panel and switch are 0-based, and switch_address takes them in the other
// order.
void set_switch(SwitchMap& map, int panel, int sw, std::uint16_t word, std::uint16_t source) {
  map.card[switch_address(sw, panel)] = word;
  map.slot[switch_address(sw, panel)] = source;
}

TEST(MapText, RandomFilesComeBackByteForByte) {
  // The fixed seed gives the same generator sequence on each run, so the map number in a failure
  // message can be found again.
  std::mt19937 rng(714);
  for (int i = 0; i < 100; ++i) {
    const SwitchMap map = random_map(rng);
    const std::string text = write_map_text(map);
    const ReadResult back = read_map_text(text);
    ASSERT_TRUE(back.ok()) << "map " << i << ":\n" << errors_of(back);
    // The encoded files are compared, not just the maps, since the bytes of the file are what has
    // to survive the trip.
    ASSERT_EQ(encode_mapfile(back.map), encode_mapfile(map)) << "map " << i;

    // The same map goes through JSON. read_map_source is given no hint of the form and finds out
    // from the content.
    const ReadResult from_json = read_map_source(map_json(map).dump());
    ASSERT_TRUE(from_json.ok()) << "map " << i << ":\n" << errors_of(from_json);
    ASSERT_EQ(encode_mapfile(from_json.map), encode_mapfile(map)) << "map " << i;
  }
}

TEST(MapText, WritesTheHeaderThenEverySwitchPanelByPanelThenTheGroups) {
  const std::vector<std::string> lines = lines_of(write_map_text(default_map()));
  // One header line, 32 panels of 32 switches, 8 groups. Panel p switch s stands at index 32 * (p
  // - 1) + s, so panel 2 switch 1 is at 33, and group g stands at 1024 + g.
  ASSERT_EQ(lines.size(), 1u + 1024u + 8u);
  EXPECT_EQ(lines[0], "# kd714 map text 1");
  EXPECT_EQ(lines[1], "panel 1 switch 1 plain source 1 destination 1");
  EXPECT_EQ(lines[32], "panel 1 switch 32 plain source 1 destination 32");
  EXPECT_EQ(lines[33], "panel 2 switch 1 plain source 2 destination 1");
  EXPECT_EQ(lines[1024], "panel 32 switch 32 plain source 32 destination 32");
  EXPECT_EQ(lines[1025], "group 1 slots - - - - - - - -");
  EXPECT_EQ(lines[1032], "group 8 slots - - - - - - - -");
}

// Each entry as its line says it, and back: the normalised forms, then what only a file can hold.
TEST(MapText, WritesEachKindOfEntryAndReadsItBack) {
  struct Case {
    int panel, sw;  // 0-based
    std::uint16_t word, source;
    const char* line;
  };
  // The word holds the destination less 1 in its low five bits, with 0x20 for invert, 0x40 for
  // answer and 0x80 for a group control, whose low three bits are the group less 1. So 0x25 is
  // invert and 5, destination 6. Bits a kind ignores are told apart: 0x7F is answer, destination
  // 32 and a stray 0x20, and 0xFF is group 8 with 0x78 left over. A group line names its source
  // only when it is not the switch's own panel.
  const Case cases[] = {
      {2, 4, 0x04, 2, "panel 3 switch 5 plain source 3 destination 5"},
      {0, 1, 0x25, 7, "panel 1 switch 2 plain source 8 destination 6 invert"},
      {0, 2, 0x00, 31, "panel 1 switch 3 plain source 32 destination 1"},
      {4, 0, 0x45, 4, "panel 5 switch 1 answer source 5 destination 6"},
      {0, 0, 0x83, 0, "panel 1 switch 1 group 4"},
      {31, 31, 0x87, 31, "panel 32 switch 32 group 8"},
      // Outside the normalised forms: kept by source, raw: and bits.
      {0, 3, 0x7F, 0, "panel 1 switch 4 answer source 1 destination 32 bits 0x20"},
      {3, 3, 0x5F, 9, "panel 4 switch 4 answer source 10 destination 32"},
      {0, 4, 0xC3, 4, "panel 1 switch 5 group 4 source 5 bits 0x40"},
      {0, 5, 0x8B, 0, "panel 1 switch 6 group 4 bits 0x08"},
      {0, 6, 0x06, 0x40, "panel 1 switch 7 plain source raw:0x40 destination 7"},
      {0, 7, 0xFF, 0xFF, "panel 1 switch 8 group 8 source raw:0xFF bits 0x78"},
  };
  for (const Case& c : cases) {
    // Starting from the default map lets the one line be read alone: the reader fills in the rest,
    // and the comparison of whole maps also shows that no other entry moved.
    SwitchMap map = default_map();
    set_switch(map, c.panel, c.sw, c.word, c.source);
    EXPECT_EQ(switch_line(map, c.panel, c.sw), c.line);
    const ReadResult back = read_map_text(std::string(c.line) + "\n");
    ASSERT_TRUE(back.ok()) << c.line << "\n" << errors_of(back);
    EXPECT_EQ(back.map, map) << c.line;
  }
}

TEST(MapText, WritesGroupSlotsInTheirOrderAndKeepsOddValues) {
  SwitchMap map = default_map();
  const std::uint16_t members[kSlots] = {2, 4, 6, E, E, E, E, E};
  // Values 0 to 31 are panels 1 to 32, so 0x20 is the first that needs raw:. Gaps between members
  // and the same panel twice are kept as they stand, since each slot has its own place.
  const std::uint16_t odd[kSlots] = {0x20, E, 0, 31, 0xFE, E, 9, 9};
  std::copy(std::begin(members), std::end(members), map.groups[0]);
  std::copy(std::begin(odd), std::end(odd), map.groups[7]);
  // The line names all eight slots, so the dashes at the end are written out, although the reader
  // also takes a shorter list.
  EXPECT_EQ(group_line(map, 0), "group 1 slots 3 5 7 - - - - -");
  EXPECT_EQ(group_line(map, 7), "group 8 slots raw:0x20 - 1 32 raw:0xFE - 10 10");
  const ReadResult back = read_map_text(write_map_text(map));
  ASSERT_TRUE(back.ok()) << errors_of(back);
  EXPECT_EQ(back.map, map);
}

// What a line leaves out comes from the default entry of its switch: the source is its own panel,
// the destination its own number. The second line of panel 2 thus gets source 2, and panel 4
// switch 2 keeps destination 2.
TEST(MapText, AFewHandWrittenLinesAreAWholeMap) {
  const ReadResult r = read_map_text(
      "# the studio, as set up by hand\n"
      "\n"
      "panel 1 switch 4 group 2\n"
      "panel 2 switch 7 plain destination 12 invert   # the talkback to the booth\n"
      "\tpanel 3 switch 1 answer\r\n"
      "panel 4 switch 2 plain source 9\n"
      "group 2 slots 3 5\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  SwitchMap expected = default_map();
  set_switch(expected, 0, 3, 0x81, 0);
  // Destination 12 is stored as 11, with the invert bit 0x20 beside it; the source 1 is panel 2
  // itself.
  set_switch(expected, 1, 6, 0x20 | 11, 1);
  set_switch(expected, 2, 0, 0x40 | 0, 2);
  set_switch(expected, 3, 1, 1, 8);
  // Slots 3 and 5 are stored as 2 and 4, and the six slots the line does not give stay empty.
  expected.groups[1][0] = 2;
  expected.groups[1][1] = 4;
  EXPECT_EQ(r.map, expected);
}

// Lines reordered and lines deleted: what is left is read as it stands, the rest keeps its default.
TEST(MapText, ShuffledAndThinnedTextGivesTheExpectedMap) {
  std::mt19937 rng(2112);
  for (int round = 0; round < 20; ++round) {
    const SwitchMap full = random_map(rng);
    std::vector<std::string> lines = lines_of(write_map_text(full));
    std::shuffle(lines.begin(), lines.end(), rng);
    // Starts from the defaults and takes over only what the kept lines name, so it is worked out
    // apart from the reader under test.
    SwitchMap expected = default_map();
    std::vector<std::string> kept;
    // Odd rounds keep about half of the 1033 lines, even rounds about one in twenty, so both dense
    // and sparse texts are read.
    std::bernoulli_distribution keep(round % 2 ? 0.5 : 0.05);
    for (const std::string& line : lines) {
      if (!keep(rng)) continue;
      kept.push_back(line);
      // The line names its switch or its group: copy that from the full map.
      int panel, sw, g;
      // The result 2 means that both numbers were read. A group line stops at its first letter and
      // falls to the branch below; the header matches neither and is kept without changing the
      // expected map.
      if (std::sscanf(line.c_str(), "panel %d switch %d", &panel, &sw) == 2) {
        // The text counts from 1 and the map from 0, hence the two subtractions.
        const int a = switch_address(sw - 1, panel - 1);
        expected.card[a] = full.card[a];
        expected.slot[a] = full.slot[a];
      } else if (std::sscanf(line.c_str(), "group %d", &g) == 1) {
        // A group line gives its slots as a whole, so all eight are copied, empty ones too.
        std::copy(std::begin(full.groups[g - 1]), std::end(full.groups[g - 1]), expected.groups[g - 1]);
      }
    }
    // A line twice, as a careless merge leaves it, is no error.
    if (!kept.empty()) kept.push_back(kept.front());
    // If the draw kept nothing, this is an empty text, which must give the default map.
    const ReadResult r = read_map_text(joined(kept));
    ASSERT_TRUE(r.ok()) << errors_of(r);
    ASSERT_EQ(r.map, expected) << "round " << round;
  }
}

// Each bad line stands as line 3 between good ones; it is the one error, with its number.
TEST(MapText, ReportsABadLineWithItsNumber) {
  struct Case {
    const char* line;
    const char* reason;  // a part of the message
  };
  // A number too long for 64 bits is still told as out of range, not as something that is no
  // number. The bits word takes only what the kind ignores: 0x01 in an answer switch is part of
  // its destination, and 0x80 is what makes a group control. A plain switch has no spare bits,
  // since 0x40 and 0x80 would make it another kind. The control byte in the last case comes back
  // as a question mark.
  const Case cases[] = {
      {"panel 33 switch 1 plain", "panel 33 is out of range (1 to 32)"},
      {"panel 0 switch 1 plain", "panel 0 is out of range (1 to 32)"},
      {"panel 99999999999999999999 switch 1 plain", "is out of range"},
      {"panel x switch 1 plain", "panel 'x' is not a number"},
      {"panel -1 switch 1 plain", "is not a number"},
      {"panel 1 switch 33 plain", "switch 33 is out of range"},
      {"panel 1 sw 3 plain", "expected 'switch' after the panel number, not 'sw'"},
      {"panel 1", "the line ends before the word 'switch'"},
      {"panel 1 switch 1", "the line ends before the kind"},
      {"panel 1 switch 1 blue", "the kind is plain, answer or group, not 'blue'"},
      {"panel 1 switch 1 plain source 33", "source 33 is out of range (1 to 32"},
      {"panel 1 switch 1 plain source", "the line ends before the source value"},
      {"panel 1 switch 1 plain source raw:0x100", "above 0xFF"},
      {"panel 1 switch 1 plain source raw:40", "raw: takes a hexadecimal number"},
      {"panel 1 switch 1 plain destination 0", "destination 0 is out of range"},
      {"panel 1 switch 1 plain invert invert", "invert is given twice"},
      {"panel 1 switch 1 plain source 2 source 3", "source is given twice"},
      {"panel 1 switch 1 plain bits 0x20", "a plain switch takes source, destination or invert, not 'bits'"},
      {"panel 1 switch 1 plain destination 4 loud", "not 'loud'"},
      {"panel 1 switch 1 answer invert", "an answer switch takes source, destination or bits, not 'invert'"},
      {"panel 1 switch 1 answer bits 0x01", "an answer switch ignores only the bits 0x20"},
      {"panel 1 switch 1 answer bits 20", "bits '20' is not a hexadecimal number"},
      {"panel 1 switch 1 group", "the line ends before the group number"},
      {"panel 1 switch 1 group 9", "group 9 is out of range (1 to 8)"},
      {"panel 1 switch 1 group 2 destination 4", "a group control takes source or bits, not 'destination'"},
      {"panel 1 switch 1 group 2 bits 0x80", "a group control ignores only the bits 0x78"},
      {"group 9 slots", "group 9 is out of range (1 to 8)"},
      {"group 1 members 3 5", "expected 'slots' after the group number, not 'members'"},
      {"group 1 slots 1 2 3 4 5 6 7 8 9", "a group has eight slots, and more are given"},
      {"group 1 slots 3 0", "slot 2: 0 is out of range"},
      {"group 1 slots 3 x", "slot 2: 'x' is neither a number nor raw"},
      {"switch 1 panel 1 plain", "a line starts with 'panel' or 'group', not 'switch'"},
      {"panel\x01 1 switch 1 plain", "not 'panel?'"},
  };
  for (const Case& c : cases) {
    // The header and a good line come before it, which puts the bad line at 3. The good line after
    // it shows that one bad line does not spoil the next.
    const std::string text =
        std::string("# header\npanel 1 switch 2 plain\n") + c.line + "\ngroup 1 slots 4\n";
    const ReadResult r = read_map_text(text);
    ASSERT_EQ(r.errors.size(), 1u) << c.line << "\n" << errors_of(r);
    EXPECT_EQ(r.errors[0].line, 3) << c.line;
    // Only a part of the message is looked for, so the table can give the words that matter and
    // leave out the rest.
    EXPECT_NE(r.errors[0].reason.find(c.reason), std::string::npos)
        << c.line << "\n  got: " << r.errors[0].reason << "\n  want: " << c.reason;
  }
}

TEST(MapText, ReportsEveryBadLineAndASwitchGivenTwiceWithOtherValues) {
  const ReadResult r = read_map_text(
      "panel 1 switch 4 group 2\n"  // 1
      "panel 1 switch 4 group 2\n"  // 2: the same again, no error
      "panel 40 switch 1 plain\n"   // 3
      "group 3 slots 1 2\n"         // 4
      "\n"                          // 5
      "panel 1 switch 4 group 3\n"  // 6: other values
      "group 3 slots 1 2 -\n"       // 7: the same slots, no error
      "group 3 slots 2 1\n"         // 8: other slots
      "nonsense\n");                // 9
  // An ASSERT, because the lines below index the list up to 3. The errors stand in the order of
  // their lines.
  ASSERT_EQ(r.errors.size(), 4u) << errors_of(r);
  EXPECT_EQ(r.errors[0].line, 3);
  EXPECT_EQ(r.errors[1].line, 6);
  EXPECT_EQ(r.errors[1].reason, "panel 1 switch 4 is also given on line 1, with other values");
  EXPECT_EQ(r.errors[2].line, 8);
  EXPECT_EQ(r.errors[2].reason, "group 3 is also given on line 4, with other slots");
  EXPECT_EQ(r.errors[3].line, 9);
}

TEST(MapText, ReadsTheLastLineWithoutALineEndAndAnEmptyText) {
  ReadResult r = read_map_text("panel 2 switch 3 plain destination 9");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  // Destination 9 is stored as 8, which shows that the last line was read to its end.
  EXPECT_EQ(r.map.card[switch_address(2, 1)], 8);
  // An empty text is no error but a map in which each entry keeps its default.
  r = read_map_text("");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.map, default_map());
}

TEST(MapJson, HasPanelsSwitchesAndGroupsWithTheirFields) {
  SwitchMap map = default_map();
  set_switch(map, 0, 3, 0x81, 0);
  set_switch(map, 1, 0, 0x7F, 0x40);
  map.groups[1][0] = 2;
  map.groups[1][1] = 0x40;
  // Written out and parsed again, so the checks see what a reader of the output gets. The value is
  // const, where operator[] cannot add a missing key and must not be asked for one; that is why
  // absent keys are tested with contains.
  const nlohmann::json j = nlohmann::json::parse(map_json(map).dump());
  ASSERT_EQ(j["panels"].size(), 32u);
  ASSERT_EQ(j["panels"][0]["switches"].size(), 32u);
  EXPECT_EQ(j["panels"][0]["panel"], 1);
  // Array index 2 is switch 3. The whole object is compared, so a field too many, such as a stored
  // word, would fail as well.
  const nlohmann::json& plain = j["panels"][0]["switches"][2];
  EXPECT_EQ(plain, nlohmann::json::parse(R"({"switch": 3, "kind": "plain", "source": 1, "destination": 3,
      "invert": false, "answer": false, "group": null})"));
  const nlohmann::json& group = j["panels"][0]["switches"][3];
  EXPECT_EQ(group["kind"], "group");
  EXPECT_EQ(group["group"], 2);
  // A group control keys a group, so its destination is null rather than left out.
  EXPECT_TRUE(group["destination"].is_null());
  EXPECT_FALSE(group.contains("word"));
  // The entry 0x7F with source 0x40 set above. The stray bit 0x20 does not make it inverted, and
  // the low bits 31 give destination 32. 0x40 is no panel, so source is null and the stored values
  // stand beside the fields.
  const nlohmann::json& answer = j["panels"][1]["switches"][0];
  EXPECT_EQ(answer["kind"], "answer");
  EXPECT_EQ(answer["answer"], true);
  EXPECT_EQ(answer["invert"], false);
  EXPECT_EQ(answer["destination"], 32);
  EXPECT_TRUE(answer["source"].is_null());
  EXPECT_EQ(answer["source_raw"], 0x40);
  EXPECT_EQ(answer["word"], 0x7F);
  ASSERT_EQ(j["groups"].size(), 8u);
  // Shows the three forms of a slot: a panel number, an object with the raw value, and null for an
  // empty slot.
  EXPECT_EQ(j["groups"][1], nlohmann::json::parse(R"({"group": 2, "slots": [3, {"raw": 64}, null, null, null,
      null, null, null]})"));
}

TEST(MapJson, ReadsHandWrittenJsonWithFieldsLeftOut) {
  // The literal begins with a line end and blanks, so the choice between JSON and the text form
  // has to look past them to the brace.
  const ReadResult r = read_map_source(R"(
    {"panels": [{"panel": 2, "switches": [{"switch": 7, "kind": "plain", "destination": 12, "invert": true},
                                           {"switch": 1, "kind": "group", "group": 3}]}],
     "groups": [{"group": 3, "slots": [1, null, {"raw": 200}]}]})");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  SwitchMap expected = default_map();
  set_switch(expected, 1, 6, 0x20 | 11, 1);
  // Group 3 is stored as 0x80 with 2; the source left out is the switch's own panel, stored as 1.
  set_switch(expected, 1, 0, 0x82, 1);
  // Panel 1 is stored as 0, which is a member and not an empty slot. The null in slot 2 and the
  // slots after the short list stay empty.
  expected.groups[2][0] = 0;
  expected.groups[2][2] = 200;
  EXPECT_EQ(r.map, expected);
}

TEST(MapJson, ReportsBadValuesByTheirPlaceAndAParseErrorByItsLine) {
  struct Case {
    const char* json;
    const char* reason;
  };
  // Places are paths whose array indexes count from 0, while the panel, switch and group numbers
  // inside count from 1. Where a stored word is given, the fields must say the same: word 1 means
  // destination 2, so destination 5 is refused. A group given twice is told at its second place
  // and points to the first.
  const Case cases[] = {
      {R"({"panels": [{"panel": 33}]})", "/panels/0/panel: 33 is out of range (1 to 32)"},
      {R"({"panels": [{"panel": 1, "switches": [{"switch": 2, "kind": "plain", "destinaton": 3}]}]})",
       "/panels/0/switches/0: unknown key \"destinaton\""},
      {R"({"panels": [{"panel": 1, "switches": [{"switch": 2, "kind": "plain", "destination": 5,
           "word": 1, "source_raw": 0}]}]})",
       "/panels/0/switches/0/destination: 5 does not agree with word 1"},
      {R"({"panels": [{"panel": 1, "switches": [{"switch": 2, "word": 1}]}]})",
       "\"word\" and \"source_raw\" go together"},
      {R"({"panels": [{"panel": 1, "switches": [{"switch": 2, "word": 256, "source_raw": 0}]}]})",
       "/panels/0/switches/0/word: 256 is out of range (0 to 255)"},
      {R"({"panels": [{"panel": 1, "switches": [{"switch": 2, "kind": "group"}]}]})",
       "a group control needs \"group\""},
      {R"({"panels": [{"panel": 1, "switches": [{"switch": 2, "kind": "answer", "invert": true}]}]})",
       "only a plain switch is inverted"},
      {R"({"panels": [{"panel": 1, "switches": [{"switch": 2.5, "kind": "plain"}]}]})",
       "/panels/0/switches/0/switch: expected a whole number, not number"},
      {R"({"groups": [{"group": 1, "slots": [1, 2, 3, 4, 5, 6, 7, 8, 9]}]})", "a group has eight slots"},
      {R"({"groups": [{"group": 1, "slots": [0]}]})", "/groups/0/slots/0: 0 is out of range (1 to 32)"},
      {R"({"groups": [{"group": 1, "slots": [3]}, {"group": 1, "slots": [4]}]})",
       "/groups/1: group 1 is also given on /groups/0, with other slots"},
      {R"({"panels": {}})", "/panels: expected an array, not object"},
      {R"({"map": []})", "/: unknown key \"map\""},
  };
  for (const Case& c : cases) {
    const ReadResult r = read_map_source(c.json);
    ASSERT_EQ(r.errors.size(), 1u) << c.json << "\n" << errors_of(r);
    // The JSON itself parses, so the error has no line; 0 stands in its stead and the path tells
    // the place.
    EXPECT_EQ(r.errors[0].line, 0);
    EXPECT_NE(r.errors[0].reason.find(c.reason), std::string::npos)
        << c.json << "\n  got: " << r.errors[0].reason << "\n  want: " << c.reason;
  }
  const ReadResult r = read_map_source("{\n  \"panels\": [\n    {\"panel\": 1,,}\n  ]\n}\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].line, 3);
  EXPECT_NE(r.errors[0].reason.find("not valid JSON"), std::string::npos) << r.errors[0].reason;
}

// The stored values only where the fields cannot tell the entry: so the obvious edit of a field (as
// jq '.panels[0].switches[2].destination = 7' makes it) reads back, and so does the form that wrote
// them on every switch.
TEST(MapJson, WritesTheStoredValuesOnlyWhereTheFieldsCannotTellTheEntry) {
  SwitchMap map = default_map();
  set_switch(map, 0, 3, 0x81, 0);     // a group control: the fields tell it
  set_switch(map, 0, 4, 0x4A, 0);     // an answer switch
  set_switch(map, 1, 0, 0x7F, 0x40);  // stray invert bit, source above 31
  // 0xC9 is the group bit, group 2 and 0x48 left over. The fields have no place for those leftover
  // bits, so the stored word must be written.
  set_switch(map, 1, 1, 0xC9, 1);     // a group control with bits it ignores
  nlohmann::json j = nlohmann::json::parse(map_json(map).dump());
  struct Case {
    int panel, sw;  // 0-based
    bool raw;
  };
  // The first three can be rebuilt from their fields alone; the last two would lose bits or the
  // source.
  for (const Case c :
       {Case{0, 2, false}, Case{0, 3, false}, Case{0, 4, false}, Case{1, 0, true}, Case{1, 1, true}}) {
    const nlohmann::json& object = j["panels"][c.panel]["switches"][c.sw];
    EXPECT_EQ(object.contains("word"), c.raw) << object.dump();
    EXPECT_EQ(object.contains("source_raw"), c.raw) << object.dump();
  }

  // With a stored word beside it this edit would be refused, since the new destination would no
  // longer agree with the word. That is what keeping the stored values to the odd entries is for.
  j["panels"][0]["switches"][2]["destination"] = 7;
  j["panels"][0]["switches"][4]["source"] = 9;
  ReadResult r = read_map_source(j.dump());
  ASSERT_TRUE(r.ok()) << errors_of(r);
  SwitchMap edited = map;
  // The expected word is 6 for destination 7; the second edit turns source 9 into 8 and leaves the
  // word 0x4A alone.
  set_switch(edited, 0, 2, 6, 0);
  set_switch(edited, 0, 4, 0x4A, 8);
  EXPECT_EQ(r.map, edited);

  // The earlier form, word and source_raw on every switch, reads to the same map.
  nlohmann::json earlier = nlohmann::json::parse(map_json(map).dump());
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      nlohmann::json& object = earlier["panels"][p]["switches"][s];
      // Each switch gets both keys, since one without the other is an error. They agree with the
      // fields next to them because both come from the same map.
      object["word"] = map.card[switch_address(s, p)];
      object["source_raw"] = map.slot[switch_address(s, p)];
    }
  }
  // Indented output spreads the document over many lines, so this also reads JSON in another
  // layout than the compact one above.
  r = read_map_source(earlier.dump(2));
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(r.map, map);
}

TEST(MapJson, EveryPanelSwitchAndGroupCarriesItsOwnNumber) {
  const nlohmann::json j = nlohmann::json::parse(map_json(default_map()).dump());
  for (int p = 0; p < kPanels; ++p) {
    // The arrays start at 0 and the numbers at 1, and each object carries its own, so one picked
    // out by a filter still tells which it is.
    ASSERT_EQ(j["panels"][p]["panel"], p + 1);
    for (int s = 0; s < kSwitches; ++s) ASSERT_EQ(j["panels"][p]["switches"][s]["switch"], s + 1);
  }
  for (int g = 0; g < kGroups; ++g) ASSERT_EQ(j["groups"][g]["group"], g + 1);
}

// What the JSON library refuses, and what it would take silently (a key twice: the last wins; nesting
// without end: every walk over the value recurses), is one error with its line.
TEST(MapJson, RefusesWhatTheLibraryRefusesOrWouldTakeSilentlyWithTheLine) {
  std::string deep;
  // These objects are never closed, and yet the error must be the depth and not the missing end:
  // the limit has to act while the text is being parsed. A map needs only five levels, as in
  // object, groups, group, slots and raw value.
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  struct Case {
    std::string json;
    int line;
    const char* reason;
  };
  // 1e400 is beyond what a double can hold. For a key given twice the line is that of the second
  // one, and the first is named in the message; the check also reaches objects deep inside. A
  // second document after the first is an error on its own line.
  const Case cases[] = {
      {R"({"x":1e400})", 1, "not valid JSON: number overflow parsing '1e400'"},
      {"{\"panels\": [\n  {\"panel\": 1,\n   \"switches\": [-1e999]}]}", 3, "number overflow"},
      {deep, 1, "nested more than 8 deep, deeper than any map"},
      {"{\"groups\": [],\n \"groups\": []}", 2,
       "the key \"groups\" is given twice in one object (first on line 1)"},
      {"{\"panels\": [{\"panel\": 1, \"switches\": [\n  {\"switch\": 1, \"kind\": \"plain\",\n"
       "   \"invert\": true, \"invert\": false}]}]}",
       3, "the key \"invert\" is given twice"},
      {"{\"panels\": []}\n{}", 2, "not valid JSON: syntax error"},
  };
  for (const Case& c : cases) {
    const ReadResult r = read_map_source(c.json);
    // The nested text is half a million bytes long, so failure messages show only the first 80.
    ASSERT_EQ(r.errors.size(), 1u) << c.json.substr(0, 80) << "\n" << errors_of(r);
    EXPECT_EQ(r.errors[0].line, c.line) << c.json.substr(0, 80);
    EXPECT_NE(r.errors[0].reason.find(c.reason), std::string::npos)
        << c.json.substr(0, 80) << "\n  got: " << r.errors[0].reason << "\n  want: " << c.reason;
  }
}

// Keys and values go into messages escaped and cut short: nothing a terminal would take as a command,
// and nothing that grows with the document.
TEST(MapJson, MessagesShowKeysAndValuesEscapedAndShort) {
  const std::string long_text(100000, 'k');
  // The beginning of a document that the cases finish. Word 0 is a plain switch with destination
  // 1, so whatever field a case adds disagrees with it and ends up in the message.
  const std::string agree =
      R"({"panels": [{"panel": 1, "switches": [{"switch": 1, "word": 0, "source_raw": 0, )";
  struct Case {
    std::string json;
    const char* shown;  // a part of the message
  };
  const Case cases[] = {
      {R"({"\u001b]0;T\u0007\u001b[2J":1})", R"(unknown key "\u001b]0;T\u0007\u001b[2J")"},
      {"{\"" + long_text + "\": 1}", "unknown key \"kkkk"},
      {"{\"\xff\xfe\": 1}", "not valid JSON"},
      {agree + R"("kind": "\u001b[2J"}]}]})", R"("\u001b[2J" does not agree with word 0)"},
      {agree + "\"kind\": \"" + long_text + "\"}]}]}", "does not agree with word 0"},
      {agree + R"("destination": [[1]]}]}]})", "an array does not agree with word 0"},
      {agree + R"("destination": {"a": {"b": 1}}}]}]})", "an object does not agree with word 0"},
  };
  for (const Case& c : cases) {
    const ReadResult r = read_map_source(c.json);
    ASSERT_EQ(r.errors.size(), 1u) << c.json.substr(0, 80) << "\n" << errors_of(r);
    const std::string& reason = r.errors[0].reason;
    EXPECT_NE(reason.find(c.shown), std::string::npos) << "got: " << reason << "\nwant: " << c.shown;
    // Two of the cases carry 100000 characters, so a message that copied the key or value whole
    // would go far over this limit.
    EXPECT_LT(reason.size(), 300u) << reason.substr(0, 300);
    // Works whether char is signed or not: a byte such as 0xFF is then -1 and fails the lower
    // bound, or 255 and fails the upper one. 0x7F is left out because it is a control character
    // too.
    for (const char ch : reason)
      ASSERT_TRUE(ch >= 0x20 && ch < 0x7F) << "an unprintable byte in: " << reason.substr(0, 300);
  }
}

// A byte-order mark at the start is passed over, in the text form and in JSON.
TEST(MapText, PassesOverAByteOrderMark) {
  // The mark has to be dropped before the form is chosen; otherwise neither the word panel nor,
  // further down, the brace would be found at the start.
  ReadResult r = read_map_source("\xEF\xBB\xBFpanel 1 switch 2 plain destination 5\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(r.map.card[switch_address(1, 0)], 4);
  r = read_map_source("\xEF\xBB\xBF{\"groups\": [{\"group\": 1, \"slots\": [3]}]}");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(r.map.groups[0][0], 2);
  // Elsewhere it is no word of the form.
  r = read_map_source("panel 1 switch 2 plain\n\xEF\xBB\xBFpanel 1 switch 3 plain\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].line, 2);
}

// A merge conflict left in the text is one error that says so, at its first line, whatever its sides
// hold; the lines around it are read as ever.
TEST(MapText, NamesAMergeConflictAsSuch) {
  struct Case {
    std::string text;
    int line;
    const char* reason;
  };
  const std::string ours = "panel 1 switch 4 group 2\n";
  const std::string theirs = "panel 1 switch 4 group 3\n";
  const Case cases[] = {
      {"# map\n<<<<<<< HEAD\n" + ours + "=======\n" + theirs + ">>>>>>> studio-b\n", 2,
       "a merge conflict is left in the text (lines 2 to 6): keep one side and remove the markers"},
      {"<<<<<<< ours\r\n" + ours + "||||||| base\r\nnonsense\r\n=======\r\n" + theirs + ">>>>>>> theirs\r\n",
       1, "a merge conflict is left in the text (lines 1 to 7)"},
      {ours + "<<<<<<< HEAD\n" + theirs, 2, "a merge conflict is left in the text (from line 2 on"},
      {ours + "=======\n", 2, "a merge conflict is left in the text (a marker ======= without its start)"},
      {ours + ">>>>>>> theirs\n", 2, "a merge conflict is left in the text"},
  };
  for (const Case& c : cases) {
    // A good line is put after each text, so a marker at the very end of a case is still followed
    // by something to read.
    const ReadResult r = read_map_text(c.text + "group 1 slots 4\n");
    ASSERT_EQ(r.errors.size(), 1u) << c.text << "\n" << errors_of(r);
    EXPECT_EQ(r.errors[0].line, c.line) << c.text;
    EXPECT_NE(r.errors[0].reason.find(c.reason), std::string::npos)
        << c.text << "\n  got: " << r.errors[0].reason << "\n  want: " << c.reason;
  }
  // Six characters, or seven and then a word, are no marker but a bad line as any other.
  const ReadResult r = read_map_text("<<<<<< HEAD\n=======x\n");
  // Two separate errors, one per line, as neither line opens or divides a conflict.
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_NE(r.errors[0].reason.find("a line starts with 'panel' or 'group'"), std::string::npos);
}

}  // namespace
}  // namespace kd714::text
