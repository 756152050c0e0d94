// check and diff: what they find in small maps, that maps made with the editors are sound, and that
// the one editor path that breaks a rule (D on a group control) is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "groups/groupy.hpp"
#include "mapfile/tools/analysis.hpp"
#include "panel/editor.hpp"
#include "shell/map/switchmap.hpp"
#include "support/program_state.hpp"
#include "support/scripted_backend.hpp"

namespace kd714::tools {
namespace {

constexpr std::uint16_t E = kEmptySlot;

std::vector<std::string> lines(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(format_finding(f));
  return out;
}

void set_switch(SwitchMap& map, int panel, int sw, std::uint16_t word, std::uint16_t source) {
  map.card[switch_address(sw, panel)] = word;
  map.slot[switch_address(sw, panel)] = source;
}

void set_group(SwitchMap& map, int g, std::initializer_list<std::uint16_t> slots) {
  std::fill(std::begin(map.groups[g]), std::end(map.groups[g]), E);
  std::copy(slots.begin(), slots.end(), map.groups[g]);
}

TEST(Check, FindsNothingInTheDefaultMap) { EXPECT_TRUE(check_map(default_map()).empty()); }

TEST(Check, FindsWhatTheEditorsCannotMake) {
  struct Case {
    const char* what;
    void (*change)(SwitchMap&);
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a source above 32",
       [](SwitchMap& m) { set_switch(m, 1, 2, 2, 0x40); },
       {"panel 2 switch 3: source raw:0x40 is outside 1 to 32"}},
      {"a slot that is neither member nor empty",
       [](SwitchMap& m) {
         set_group(m, 0, {3, 0x40});
       },
       {"group 1: slot 2 holds raw:0x40, neither a member 1 to 32 nor empty"}},
      {"slots out of order",
       [](SwitchMap& m) {
         set_group(m, 2, {4, 2});
       },
       {"group 3: slots 5 3 - - - - - - are not ascending with the empty ones last"}},
      {"an empty slot before a member",
       [](SwitchMap& m) {
         set_group(m, 7, {E, 0});
       },
       {"group 8: slots - 1 - - - - - - are not ascending with the empty ones last"}},
      {"a member twice",
       [](SwitchMap& m) {
         set_group(m, 1, {2, 2, 5});
       },
       {"group 2: member 3 stands in it more than once"}},
      {"a member in slot 7 counts",
       [](SwitchMap& m) {
         set_group(m, 1, {0, 1, 2, 3, 4, 5, 6, 9});
         set_switch(m, 4, 9, 0x81, 4);
       },
       {"panel 5 switch 10: the control of group 2, which has switch 10 as a member"}},
      {"a control of a group that has it as a member",
       [](SwitchMap& m) {
         set_group(m, 3, {6});
         set_switch(m, 0, 6, 0x83, 0);
         set_switch(m, 31, 6, 0x83, 31);
         set_switch(m, 2, 6, 0x82, 2);  // the control of another group: no finding
       },
       {"panel 1 switch 7: the control of group 4, which has switch 7 as a member",
        "panel 32 switch 7: the control of group 4, which has switch 7 as a member"}},
      {"entries that drawing changes are notes",
       [](SwitchMap& m) {
         set_switch(m, 0, 0, 0xC3, 4);
         set_switch(m, 0, 1, 0x7F, 0);
         set_switch(m, 2, 2, 0x45, 7);
       },
       {"panel 1 switch 1: note: group 4 source 5 bits 0x40 becomes group 4 when its panel is drawn",
        "panel 1 switch 2: note: answer source 1 destination 32 bits 0x20 becomes answer source 1 "
        "destination 32 when its panel is drawn",
        "panel 3 switch 3: note: answer source 8 destination 6 becomes answer source 3 destination 6 when "
        "its "
        "panel is drawn"}},
  };
  for (const Case& c : cases) {
    SwitchMap map = default_map();
    c.change(map);
    EXPECT_EQ(lines(check_map(map)), c.expected) << c.what;
  }
}

TEST(Check, TellsFindingsFromNotes) {
  SwitchMap map = default_map();
  set_switch(map, 0, 0, 0xC3, 0x50);  // a finding (the source) and a note (drawing changes it)
  const auto findings = check_map(map);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_FALSE(findings[0].note);
  EXPECT_EQ(findings[0].code, "source-range");
  EXPECT_EQ(findings[0].panel, 1);
  EXPECT_EQ(findings[0].sw, 1);
  EXPECT_TRUE(findings[1].note);
  EXPECT_EQ(findings[1].code, "not-normalised");
}

// Plays keys into the editors, in the scripted keys' script (^ _ [ ] are the arrows).
class Editors : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_program_state(); }
  void TearDown() override { setdefault(); }

  // In the panel editor: panel p, switch s (both 0-based), then the command's keys.
  void on_switch(int p, int s, const std::string& command) {
    std::string script = "C" + std::to_string(p + 1) + "\r";
    script += std::string(static_cast<std::size_t>(s / 2), ']');
    if (s % 2) script += '^';
    sc.keys().play(script + command + "Q");
    ASSERT_TRUE(sc.run([] { edit(); }));
  }
  // In the group editor: the member of group g, column c (both 0-based) typed as number.
  void on_member(int g, int c, const std::string& number) {
    sc.keys().play(std::string(static_cast<std::size_t>(g), '_') +
                   std::string(static_cast<std::size_t>(c), ']') + "C" + number + "\rQ");
    ASSERT_TRUE(sc.run([] { groupy(); }));
  }

  test::ScriptedConsole sc;
};

// Random sessions of S, D on plain switches, G, I and A in the panel editor and member entries in the
// group editor (refused entries and numbers out of range among them) leave nothing for check to find.
TEST_F(Editors, MapsTheyMakeHaveNoFindingsAndNoNotes) {
  std::mt19937 rng(32);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int controls = 0, answers = 0, inverts = 0, members = 0;
  for (int step = 0; step < 400; ++step) {
    const int p = pick(0, 3), s = pick(0, 31);
    const std::string n = std::to_string(pick(0, 34));
    switch (pick(0, 5)) {
      case 0:
        on_switch(p, s, "S" + n + "\r");
        break;
      case 1:
        if (lucard[switch_address(s, p)] & kGroupControl) continue;  // D on a group control: below
        on_switch(p, s, "D" + n + "\r");
        break;
      case 2:
        on_switch(p, s, "G" + std::to_string(pick(1, 9)) + "\r");
        break;
      case 3:
        on_switch(p, s, "I");
        break;
      case 4:
        on_switch(p, s, "A");
        break;
      default:
        on_member(pick(0, 7), pick(0, 6), std::to_string(pick(0, 12)));
        break;
    }
  }
  const SwitchMap map = current_map();
  for (int a = 0; a < kAddresses; ++a) {
    controls += (map.card[a] & kGroupControl) != 0;
    answers += (map.card[a] & 0xC0) == kAnswer;
    inverts += (map.card[a] & 0xE0) == kInvert;
  }
  for (const auto& g : map.groups)
    members += static_cast<int>(std::count_if(std::begin(g), std::end(g), [](auto v) { return v != E; }));
  // The session has made every kind, or it proves little.
  EXPECT_GT(controls, 5);
  EXPECT_GT(answers, 5);
  EXPECT_GT(inverts, 5);
  EXPECT_GT(members, 5);
  EXPECT_EQ(lines(check_map(map)), std::vector<std::string>{});
}

TEST_F(Editors, DOnAGroupControlThatGivesAMemberItsGroupIsFound) {
  on_member(1, 0, "4");      // group 2 has switch 4 as a member
  on_switch(0, 3, "G1\r");   // switch 4 of panel 1: the control of group 1
  on_switch(0, 3, "D10\r");  // destination 10 on it: group index 9 AND 7, group 2
  EXPECT_EQ(
      lines(check_map(current_map())),
      std::vector<std::string>{"panel 1 switch 4: the control of group 2, which has switch 4 as a member"});
}

TEST(Diff, FindsNothingBetweenEqualMaps) {
  SwitchMap map = default_map();
  set_switch(map, 3, 3, 0xC3, 0x50);
  EXPECT_TRUE(diff_maps(map, map).empty());
}

TEST(Diff, TellsEachSwitchAndGroupThatDiffersInOrder) {
  SwitchMap a = default_map();
  SwitchMap b = default_map();
  set_switch(b, 4, 0, 0x82, 4);           // panel 5 switch 1 becomes a group control
  set_switch(b, 0, 31, 31 | kInvert, 0);  // panel 1 switch 32 inverted
  set_switch(a, 0, 6, 0x46, 0);           // panel 1 switch 7: an answer switch in a only
  set_switch(b, 0, 6, 0x46, 3);           // ... with another source in b
  set_group(b, 2, {1, 3});
  set_group(a, 0, {0x40});
  const auto findings = diff_maps(a, b);
  EXPECT_EQ(lines(findings), (std::vector<std::string>{
                                 "panel 1 switch 7: source 1 -> 4",
                                 "panel 1 switch 32: not inverted -> invert",
                                 "panel 5 switch 1: plain source 5 destination 1 -> group 3",
                                 "group 1: slots raw:0x40 - - - - - - - -> - - - - - - - -",
                                 "group 3: members none -> 2 4",
                             }));
  EXPECT_EQ(findings[0].code, "switch");
  EXPECT_EQ(findings[3].code, "group");
  EXPECT_EQ(findings[3].group, 1);
  EXPECT_FALSE(findings[0].note);
  EXPECT_EQ(count_differences(findings), (DiffCount{.switches = 3, .groups = 2}));
  EXPECT_EQ(differ_words(count_differences(findings)), "3 switches and 2 groups differ");
}

// Every command tells a count of differences in these words.
TEST(Diff, CountsSwitchesAndGroupsInOneWording) {
  struct Case {
    DiffCount count;
    const char* words;
    const char* sentence;
  };
  const Case cases[] = {
      {{0, 0}, "nothing", "nothing differs"},
      {{1, 0}, "1 switch", "1 switch differs"},
      {{0, 1}, "1 group", "1 group differs"},
      {{2, 0}, "2 switches", "2 switches differ"},
      {{0, 8}, "8 groups", "8 groups differ"},
      {{1, 1}, "1 switch and 1 group", "1 switch and 1 group differ"},
      {{1024, 8}, "1024 switches and 8 groups", "1024 switches and 8 groups differ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_words(c.count), c.words);
    EXPECT_EQ(differ_words(c.count), c.sentence);
  }
  EXPECT_EQ(count_differences({}), DiffCount{});
}

// A group as the group editor leaves it is told by its members; where the order or a raw value is part
// of the difference, slot by slot.
TEST(Diff, TellsAGroupByItsMembersUnlessTheOrderOrARawValueDiffers) {
  struct Case {
    std::vector<std::uint16_t> a, b;  // the slots given, the rest empty
    const char* line;
  };
  const Case cases[] = {
      {{}, {5, 6, 7}, "group 1: members none -> 6 7 8"},
      {{5, 6, 7}, {}, "group 1: members 6 7 8 -> none"},
      {{0, 31}, {0, 9, 31}, "group 1: members 1 32 -> 1 10 32"},
      {{6, 5}, {5, 6}, "group 1: slots 7 6 - - - - - - -> 6 7 - - - - - -"},
      {{5, kEmptySlot, 6}, {5, 6}, "group 1: slots 6 - 7 - - - - - -> 6 7 - - - - - -"},
      {{5, 5}, {5}, "group 1: slots 6 6 - - - - - - -> 6 - - - - - - -"},
      {{0x40}, {}, "group 1: slots raw:0x40 - - - - - - - -> - - - - - - - -"},
      {{3}, {3, 0x20}, "group 1: slots 4 - - - - - - - -> 4 raw:0x20 - - - - - -"},
  };
  for (const Case& c : cases) {
    SwitchMap a = default_map();
    SwitchMap b = default_map();
    for (std::size_t k = 0; k < c.a.size(); ++k) a.groups[0][k] = c.a[k];
    for (std::size_t k = 0; k < c.b.size(); ++k) b.groups[0][k] = c.b[k];
    EXPECT_EQ(lines(diff_maps(a, b)), std::vector<std::string>{c.line});
  }
}

TEST(Diff, SeesBitsThatTheFileDoesNotCarry) {
  // A map read from the unit can hold a word above 255; it differs from the file's byte.
  SwitchMap file = default_map();
  SwitchMap unit = default_map();
  set_switch(unit, 0, 0, 0x100, 0);
  EXPECT_EQ(lines(diff_maps(file, unit)),
            std::vector<std::string>{
                "panel 1 switch 1: plain source 1 destination 1 -> plain source 1 destination 1 "
                "bits 0x0100"});
}

}  // namespace
}  // namespace kd714::tools
