// The three-way merge of maps, switch by switch and group by group, and of the text form line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapfile/merge/merge.hpp"
#include "mapfile/text/maptext.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::merge {
namespace {

// Stands for an unused group slot in the tables below. A list of just {E} writes the value the
// slot already has, so that side counts as unchanged.
constexpr std::uint16_t E = kEmptySlot;

// One switch as the map stores it: word goes into card and source into slot. Both count from 0, so
// {8, 2} is destination 9 and source 3.
struct Entry {
  std::uint16_t word, source;
};

// Panel and switch are 0-based. switch_address takes the switch first and the panel second, the
// reverse of the parameters here; swapped, the entry would land on another panel's switch.
void put(SwitchMap& map, int panel, int sw, Entry e) {
  map.card[switch_address(sw, panel)] = e.word;
  map.slot[switch_address(sw, panel)] = e.source;
}

Entry at(const SwitchMap& map, int panel, int sw) {
  return {map.card[switch_address(sw, panel)], map.slot[switch_address(sw, panel)]};
}

TEST(Merge, TakesEachSwitchFromTheSideThatChangedItAndConflictsWhereBothDid) {
  // Panel 3 (index 2) switch 7 (index 6); its default entry is destination 7, source 3.
  const Entry base{6, 2};
  struct Case {
    const char* what;
    Entry ours, theirs;
    Entry merged;
    bool conflict;
  };
  // The merged column holds our entry wherever conflict is true. The unit of the merge is the
  // whole entry: with destination 9 from us and source 5 from them the result is not {8, 4} but
  // our {8, 2} and a conflict.
  const std::vector<Case> cases = {
      {"neither side", base, base, base, false},
      {"ours alone", {8, 2}, base, {8, 2}, false},
      {"theirs alone", base, {8, 2}, {8, 2}, false},
      {"both alike", {kInvert | 8, 5}, {kInvert | 8, 5}, {kInvert | 8, 5}, false},
      {"both, differently", {8, 2}, {9, 2}, {8, 2}, true},
      {"both, different fields of one switch", {8, 2}, {6, 4}, {8, 2}, true},
      {"theirs a group control", base, {kGroupControl | 3, 2}, {kGroupControl | 3, 2}, false},
      {"theirs raw values no screen makes", base, {0xE5, 0x40}, {0xE5, 0x40}, false},
      {"ours raw bits, theirs the drawn form",
       {kAnswer | 0x20 | 6, 9},
       {kAnswer | 6, 2},
       {kAnswer | 0x20 | 6, 9},
       true},
      {"ours back to the base while theirs moved", base, {0xFF, 0xFF}, {0xFF, 0xFF}, false},
  };
  for (const Case& c : cases) {
    // The three maps start out equal, so a difference the merge sees is one that a put below made.
    SwitchMap b = default_map(), o = default_map(), t = default_map();
    put(b, 2, 6, base);
    put(o, 2, 6, c.ours);
    put(t, 2, 6, c.theirs);
    // A neighbour changed on the other side merges beside it, whatever happens to this switch.
    put(o, 2, 5, {1, 1});
    // The default here is {7, 2}, so their side changes only the word, to an answer switch with
    // destination 3.
    put(t, 2, 7, {kAnswer | 2, 2});
    const MergeResult r = merge_maps(b, o, t);
    const Entry got = at(r.map, 2, 6);
    EXPECT_EQ(got.word, c.merged.word) << c.what;
    EXPECT_EQ(got.source, c.merged.source) << c.what;
    // The exact count also shows that the two neighbours, each changed on one side only, raise no
    // conflict of their own.
    EXPECT_EQ(r.conflicts.size(), c.conflict ? 1u : 0u) << c.what;
    // An EXPECT that fails lets the test run on, so the size is asked again before element 0 is
    // touched.
    if (c.conflict && !r.conflicts.empty()) {
      // The subject counts from 0 like the map, and the group field of -1 marks it as a switch.
      EXPECT_EQ(r.conflicts[0], (Subject{2, 6, -1})) << c.what;
    }
    EXPECT_EQ(at(r.map, 2, 5).word, 1) << c.what;
    EXPECT_EQ(at(r.map, 2, 7).word, kAnswer | 2) << c.what;
  }
}

// A group's eight slots merge as one value, and position counts: {5, 6} against {6, 5} is a
// conflict although the members are the same.
TEST(Merge, TakesGroupsWholeInTheirSlotOrder) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> ours, theirs, merged;
    bool conflict;
  };
  const std::vector<Case> cases = {
      {"theirs alone", {E}, {5, 6, 7}, {5, 6, 7}, false},
      {"ours alone", {2}, {E}, {2}, false},
      {"both alike", {5, 6}, {5, 6}, {5, 6}, false},
      {"both, differently", {5}, {6}, {5}, true},
      {"the same members in another order", {5, 6}, {6, 5}, {5, 6}, true},
      {"theirs a raw slot", {E}, {5, 0x30}, {5, 0x30}, false},
  };
  for (const Case& c : cases) {
    SwitchMap b = default_map(), o = default_map(), t = default_map();
    // Writes from slot 0 on and leaves the slots after the list as they were, which is empty in a
    // default map. The base is not filled, so there group 2 has no members.
    auto fill = [](SwitchMap& m, const std::vector<std::uint16_t>& slots) {
      for (std::size_t k = 0; k < slots.size(); ++k) m.groups[1][k] = slots[k];
    };
    fill(o, c.ours);
    fill(t, c.theirs);
    t.groups[4][0] = 3;  // another group, changed on their side only
    const MergeResult r = merge_maps(b, o, t);
    // Built from a default map and the merged list, so the comparison covers all the slots and
    // would catch a member of the losing side left behind the shorter list.
    SwitchMap expected = default_map();
    fill(expected, c.merged);
    EXPECT_TRUE(
        std::equal(std::begin(r.map.groups[1]), std::end(r.map.groups[1]), std::begin(expected.groups[1])))
        << c.what;
    EXPECT_EQ(r.map.groups[4][0], 3) << c.what;
    EXPECT_EQ(r.conflicts.size(), c.conflict ? 1u : 0u) << c.what;
    if (c.conflict && !r.conflicts.empty()) {
      // Here panel and switch are -1 and the group is 1, that is group 2.
      EXPECT_EQ(r.conflicts[0], (Subject{-1, -1, 1})) << c.what;
    }
  }
}

// Handed to merge_text, which calls it for lines it has to write afresh. The subject decides
// between the two writers, since for a group the panel and switch fields are -1 and name no entry.
std::string line_of(const SwitchMap& map, const Subject& s) {
  return s.is_group() ? text::group_line(map, s.group) : text::switch_line(map, s.panel, s.sw);
}

TEST(MergeText, ReplacesOnlyTheLinesThatTakeTheirValueAndKeepsCommentsAndOrder) {
  const std::string ours_text =
      "# kd714 map text 1\n"
      "# our hand-written notes\n"
      "group 1 slots 2 3\n"
      "panel 3 switch 8 plain source 3 destination 1   # the desk\n"
      "panel 3 switch 7 plain source 3 destination 9\n"
      "panel 3 switch 7 plain source 3 destination 9\n"
      "panel 5 switch 1 answer\n";
  // Panel 3 switch 7 stands twice in the text with the same values, which the reader accepts. Both
  // lines belong to one conflict later.
  const text::ReadResult ours = text::read_map_text(ours_text);
  ASSERT_TRUE(ours.ok());
  SwitchMap theirs = default_map();
  put(theirs, 2, 6, {11, 2});       // panel 3 switch 7: their destination 12, ours 9: a conflict
  put(theirs, 2, 9, {0, 2});        // panel 3 switch 10: not in our text, goes after our last panel 3 line
  put(theirs, 5, 0, {kInvert, 5});  // panel 6 switch 1: no panel 6 line, goes at the end
  theirs.groups[2][0] = 4;          // group 3: after our last group line
  theirs.groups[0][0] = 0;          // group 1 slots 1 2, where ours has 2 3: a conflict
  theirs.groups[0][1] = 1;
  const MergeResult r = merge_maps(default_map(), ours.map, theirs);
  ASSERT_EQ(r.conflicts.size(), 2u);
  // Their map goes in beside the result because r.map holds our value where both sides changed, so
  // the lower half of a conflict block has to come from theirs.
  const std::string merged = merge_text(ours_text, theirs, r, line_of, {"OURS", "THEIRS"});
  // Our lines are copied as written, such as the short "group 1 slots 2 3", while their lines come
  // from line_of with all eight slots. The doubled line of panel 3 switch 7 yields one block, not
  // two. Group 3 follows the whole block of group 1, so a new line does not fall between the
  // markers.
  EXPECT_EQ(merged,
            "# kd714 map text 1\n"
            "# our hand-written notes\n"
            "<<<<<<< OURS\n"
            "group 1 slots 2 3\n"
            "=======\n"
            "group 1 slots 1 2 - - - - - -\n"
            ">>>>>>> THEIRS\n"
            "group 3 slots 5 - - - - - - -\n"
            "panel 3 switch 8 plain source 3 destination 1   # the desk\n"
            "<<<<<<< OURS\n"
            "panel 3 switch 7 plain source 3 destination 9\n"
            "=======\n"
            "panel 3 switch 7 plain source 3 destination 12\n"
            ">>>>>>> THEIRS\n"
            "panel 3 switch 10 plain source 3 destination 1\n"
            "panel 5 switch 1 answer\n"
            "panel 6 switch 1 plain source 6 destination 1 invert\n");
  // Without conflicts the text reads back to the merged map.
  SwitchMap calm = theirs;
  // Gives their map our values at the two places that conflicted, and the base below gets them
  // too. What is left are changes made on one side only.
  put(calm, 2, 6, {8, 2});
  calm.groups[0][0] = 1;
  calm.groups[0][1] = 2;
  SwitchMap base = default_map();
  base.groups[0][0] = 1;
  base.groups[0][1] = 2;
  put(base, 2, 6, {8, 2});
  const MergeResult clean = merge_maps(base, ours.map, calm);
  const std::string clean_text = merge_text(ours_text, calm, clean, line_of);
  const text::ReadResult back = text::read_map_text(clean_text);
  ASSERT_TRUE(back.ok()) << clean_text;
  // The whole map is compared, so a line lost, put in twice with other values or replaced wrongly
  // would show.
  EXPECT_EQ(back.map, clean.map);
}

TEST(MergeText, OurTextWithoutAChangeComesBackAsItWas) {
  // A short line with \r\n and a last line without an end: writing the map out anew would lose
  // both, so only copying the text passes.
  const std::string ours_text = "panel 1 switch 1 plain source 2\r\n# no line end at the end";
  const text::ReadResult ours = text::read_map_text(ours_text);
  ASSERT_TRUE(ours.ok());
  const MergeResult r = merge_maps(default_map(), ours.map, default_map());
  EXPECT_EQ(merge_text(ours_text, default_map(), r, line_of), ours_text);
  // A line that comes after a last line without its end starts a line of its own, in the text's line ends.
  SwitchMap theirs = default_map();
  // Destination 4 and source 2 for panel 2 switch 1; our text has no line of panel 2, so the new
  // line goes at the end.
  put(theirs, 1, 0, {3, 1});
  const MergeResult r2 = merge_maps(default_map(), ours.map, theirs);
  // The added \r\n comes first to close our last line. Without it the new line would run on from
  // the comment and be read as part of it.
  EXPECT_EQ(merge_text(ours_text, theirs, r2, line_of),
            ours_text + "\r\npanel 2 switch 1 plain source 2 destination 4\r\n");
}

// Only the start of the line counts: "group 8 slots" names group 8 though no slots follow. The
// numbers come back 0-based, and a number out of range, a comment or a conflict marker gives no
// subject at all.
TEST(MergeText, TellsTheSwitchOrGroupThatALineNames) {
  EXPECT_EQ(line_subject("panel 3 switch 7 plain"), (Subject{2, 6, -1}));
  EXPECT_EQ(line_subject("  panel\t32 switch 32 # x"), (Subject{31, 31, -1}));
  EXPECT_EQ(line_subject("\xEF\xBB\xBFgroup 8 slots"), (Subject{-1, -1, 7}));
  EXPECT_FALSE(line_subject("# panel 3 switch 7"));
  EXPECT_FALSE(line_subject("panel 33 switch 1"));
  EXPECT_FALSE(line_subject("group 9 slots"));
  EXPECT_FALSE(line_subject("<<<<<<< ours"));
}

}  // namespace
}  // namespace kd714::merge
