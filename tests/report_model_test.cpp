// What the report reads from a map: the kind of a switch word, group members, and the crosspoints of the
// talk and listen pictures, on the edges that only a map file or the unit can bring; and where the page
// puts the findings of check. The page as a whole is checked end to end (tests/e2e/test_report*.sh).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapfile/report/model.hpp"
#include "mapfile/report/page.hpp"
#include "mapfile/report/pictures.hpp"
#include "mapfile/tools/analysis.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::report {
namespace {

struct WordCase {
  std::uint16_t word;
  Kind kind;
  int destination;  // checked unless a group control
  int group;        // checked for a group control
};

class DescribeWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(DescribeWord, ReadsTheKindWithTheEditorsPrecedence) {
  const WordCase& c = GetParam();
  const SwitchWord w = describe_word(c.word);
  EXPECT_EQ(w.kind, c.kind);
  if (c.kind == Kind::GroupControl) {
    EXPECT_EQ(w.group, c.group);
  } else {
    EXPECT_EQ(w.destination, c.destination);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, DescribeWord,
    ::testing::Values(WordCase{0x00, Kind::Plain, 0, 0}, WordCase{0x1F, Kind::Plain, 31, 0},
                      WordCase{0x25, Kind::Inverted, 5, 0},
                      WordCase{0x7F, Kind::Answer, 31, 0},        // answer wins over invert
                      WordCase{0xC3, Kind::GroupControl, 0, 3},   // group wins over answer
                      WordCase{0x9F, Kind::GroupControl, 0, 7},   // bits 3-4 carry nothing
                      WordCase{0x1A5, Kind::GroupControl, 0, 5},  // bits 8-15 neither
                      WordCase{0x305, Kind::Plain, 5, 0}));

TEST(GroupMembers, TakeSwitchNumbersOnceInSlotOrderAndLeaveOutWhatNamesNoSwitch) {
  SwitchMap map = default_map();
  const std::uint16_t slots[kSlots] = {9, 32, 3, 254, 9, kEmptySlot, 0, 31};
  std::copy(std::begin(slots), std::end(slots), map.groups[2]);
  EXPECT_EQ(group_members(map, 2), (std::vector<int>{9, 3, 0, 31}));
  EXPECT_TRUE(group_members(map, 0).empty());
}

int count_at(const Picture& picture, int row, int column) {
  return static_cast<int>(picture.at(row, column).size());
}

TEST(TalkPicture, GroupControlKeysTheDestinationsOfItsMembersOnItsOwnPanel) {
  SwitchMap map = default_map();
  map.card[switch_address(4, 2)] = 0x81;  // panel 3 switch 5: group control of group 2
  map.card[switch_address(6, 2)] = 20;    // panel 3 switch 7 keys destination 21
  map.card[switch_address(8, 2)] = 0x83;  // panel 3 switch 9: itself a group control, keys no destination
  map.groups[1][0] = 6;
  map.groups[1][1] = 8;
  map.groups[1][2] = 6;  // a repeated member counts once
  const Picture talk = talk_picture(map);

  // The group control through switch 7, switch 7 itself, and switch 21 whose destination it is by default.
  ASSERT_EQ(count_at(talk, 2, 20), 3);
  const Crosspoint& via = talk.at(2, 20)[0];
  EXPECT_EQ(via.kind, Kind::GroupControl);
  EXPECT_EQ(via.sw, 4);
  EXPECT_EQ(via.group, 1);
  EXPECT_EQ(via.member, 6);
  EXPECT_EQ(count_at(talk, 2, 6), 0);  // switch 7 moved away; its number is no destination of the group
  EXPECT_EQ(count_at(talk, 2, 8), 0);  // the member that is a group control keys nothing
  EXPECT_EQ(count_at(talk, 2, 4), 0);  // a group control keys no destination of its own
  EXPECT_EQ(count_at(talk, 3, 6), 1);  // other panels keep their own switches
  int total = 0;
  for (const auto& cell : talk.cells) total += static_cast<int>(cell.size());
  EXPECT_EQ(total, 1024 - 2 + 1);  // two group controls out, one member keyed through the control
}

TEST(ListenPicture, HoldsPlainAndInvertedSwitchesAndNamesSourcesBeyondThePicture) {
  SwitchMap map = default_map();
  map.card[switch_address(0, 0)] = 0x45;  // answer switch: no source of its own
  map.card[switch_address(1, 0)] = 0x82;  // group control: the same
  map.card[switch_address(2, 0)] = 0x22;  // inverted, with source 8
  map.slot[switch_address(2, 0)] = 7;
  map.slot[switch_address(3, 0)] = 200;  // a source only a file can bring
  const ListenPicture listen = listen_picture(map);

  EXPECT_EQ(count_at(listen.picture, 0, 0), 28);
  ASSERT_EQ(count_at(listen.picture, 0, 7), 1);
  EXPECT_EQ(listen.picture.at(0, 7)[0].kind, Kind::Inverted);
  ASSERT_EQ(listen.off_picture.size(), 1u);
  EXPECT_EQ(listen.off_picture[0].sw, 3);

  const Summary s = summarise(map);
  EXPECT_EQ(s.plain, 1021);
  EXPECT_EQ(s.inverted, 1);
  EXPECT_EQ(s.answer, 1);
  EXPECT_EQ(s.group_controls, 1);
  EXPECT_EQ(s.groups_with_members, 0);
}

TEST(ReportPage, FindingsOfCheckStandAboveTheSummaryEscapedWithNotesApart) {
  tools::Finding wrong;
  wrong.panel = 3;
  wrong.sw = 5;
  wrong.what = "source <40> & \"more\" isn't";
  tools::Finding note;
  note.group = 2;
  note.note = true;
  note.what = "slot 8 holds a member";
  PageInfo info;
  info.title = "t";
  info.findings = {wrong, note};
  const std::string page = render_page(default_map(), info);
  const auto summary = page.find("id=\"summary\"");
  const auto first =
      page.find("<li>panel 3 switch 5: source &lt;40&gt; &amp; &quot;more&quot; isn&#39;t</li>\n");
  const auto second = page.find("<li class=\"note\">group 2: note: slot 8 holds a member</li>\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, summary);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(Pictures, FrameTheCellsWhereTheMapComparedHasOtherCrosspointsAndTellWhatItHas) {
  const SwitchMap expected = default_map();
  SwitchMap held = default_map();
  held.card[switch_address(1, 0)] = 4;  // panel 1 switch 2 keys destination 5 instead of 2
  held.slot[switch_address(6, 2)] = 9;  // panel 3 switch 7 takes source 10 instead of 3

  PictureOptions options;
  options.id = "u-";
  options.compare = &expected;
  options.compare_name = "its map <a&b>.map";
  const std::string talk = talk_section(held, {}, options);
  EXPECT_NE(talk.find("id=\"u-talk\""), std::string::npos);
  EXPECT_NE(talk.find("id=\"u-talk-picture\""), std::string::npos);
  EXPECT_EQ(occurrences(talk, "<g class=\"differs\">"), 2u);
  EXPECT_EQ(occurrences(talk, "<path class=\"differs\""), 3u);  // the two cells and the legend's swatch
  EXPECT_NE(talk.find("<title>Panel 1 keys destination 2: no switch. Not as in its map &lt;a&amp;b&gt;.map, "
                      "which has: switch 2 (plain)</title><rect class=\"empty\""),
            std::string::npos);
  EXPECT_NE(talk.find("<title>Panel 1 keys destination 5: switch 2 (plain), switch 5 (plain). Not as in its "
                      "map &lt;a&amp;b&gt;.map, which has: switch 5 (plain)</title>"),
            std::string::npos);
  EXPECT_NE(talk.find("2 crosspoints are not as in its map &lt;a&amp;b&gt;.map: framed in red."),
            std::string::npos);

  const std::string listen = listen_section(held, {}, options);
  EXPECT_EQ(occurrences(listen, "<g class=\"differs\">"), 2u);
  EXPECT_NE(listen.find("Panel 3 takes source 10: switch 7 (plain). Not as in its map &lt;a&amp;b&gt;.map, "
                        "which has no switch here"),
            std::string::npos);

  // The same map compared frames nothing; without a map to compare neither, and the ids are the report's own.
  PictureOptions same = options;
  same.compare = &held;
  EXPECT_EQ(talk_section(held, {}, same).find("<g class=\"differs\">"), std::string::npos);
  EXPECT_NE(talk_section(held, {}, same).find("Every crosspoint is as in its map"), std::string::npos);
  const std::string plain = talk_section(held, {});
  EXPECT_EQ(plain.find("differs"), std::string::npos);
  EXPECT_NE(plain.find("id=\"talk-picture\""), std::string::npos);
}

}  // namespace
}  // namespace kd714::report
