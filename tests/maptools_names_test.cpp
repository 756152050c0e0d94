// The names file: what a good file gives, and every kind of bad line told with its line number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapfile/names/names.hpp"
#include "mapfile/text/named.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::names {
namespace {

// Blanks before the number and at the end of a line are dropped, and the last line needs no end.
// Blanks inside a name stay.
TEST(Names, ReadsNumbersAndNamesWithCommentsBlanksAndLineEnds) {
  const NamesResult r = read_names(
      "\xEF\xBB\xBF# the facility\n"
      "1 Producer\n"
      "\n"
      "   2\tStudio A  \r\n"
      "  # a comment after blanks\n"
      "14 MCR # 2\n"
      "32 R\xC3\xA9gie \xE2\x80\x94 32 characters long......\n"
      "3 <b>&");
  // The streamed part is evaluated only when the assertion fails, so errors[0] is not touched
  // while the list is empty.
  ASSERT_TRUE(r.ok()) << r.errors[0].line << ": " << r.errors[0].reason;
  EXPECT_TRUE(r.names.given);
  EXPECT_EQ(r.names.of[0], "Producer");
  EXPECT_EQ(r.names.of[1], "Studio A");
  EXPECT_EQ(r.names.of[13], "MCR # 2");  // a name is the rest of the line
  // The limit of 32 counts characters, not bytes: this name has exactly 32 characters in 35 bytes,
  // as the accented letter takes two and the dash three.
  EXPECT_EQ(r.names.of[31], "R\xC3\xA9gie \xE2\x80\x94 32 characters long......");
  EXPECT_EQ(r.names.of[2], "<b>&");
  // Indexes count from 0, so 4 is panel 5, which has no line. Its label below is the bare number
  // 5, while index 1 gives number and name.
  EXPECT_FALSE(r.names.named(4));
  EXPECT_EQ(labelled(r.names, 1), "2 Studio A");
  EXPECT_EQ(labelled(r.names, 4), "5");
}

TEST(Names, ReportsEachBadLineWithItsNumber) {
  struct Case {
    const char* line;
    const char* reason;
  };
  // A name of blanks alone is trimmed to nothing and counts as missing. For control characters the
  // message gives the character's code, not its bytes: \xC2\x9B is well-formed UTF-8 for one
  // character and is told as 0x9B.
  const std::vector<Case> cases = {
      {"33 Studio Z", "panel '33' is out of range (1 to 32)"},
      {"0 Nobody", "panel '0' is out of range (1 to 32)"},
      {"99999999999 Far", "panel '99999999999' is out of range (1 to 32)"},
      {"Producer 1", "a line gives a panel number 1 to 32 and then its name, not 'Producer'"},
      {"-1 Minus", "a line gives a panel number 1 to 32 and then its name, not '-1'"},
      {"3Producer", "a line gives a panel number 1 to 32 and then its name, not '3Producer'"},
      {"4", "panel 4 has no name"},
      {"4   \t ", "panel 4 has no name"},
      {"5 123456789012345678901234567890123", "the name of panel 5 has 33 characters; a name has at most 32"},
      {"6 Studio \xFF", "bytes that are not UTF-8"},
      {"6 Studio \xC3", "bytes that are not UTF-8"},
      {"6 over\xC0\xAFlong", "bytes that are not UTF-8"},
      {"6 \xED\xA0\x80 surrogate", "bytes that are not UTF-8"},
      {"7 Bell\x07", "the name of panel 7 holds a control character (0x07)"},
      {"7 Tab\tinside", "the name of panel 7 holds a control character (0x09)"},
      {"7 Esc\x1b[2J", "the name of panel 7 holds a control character (0x1B)"},
      {"7 C1 \xC2\x9B", "the name of panel 7 holds a control character (0x9B)"},
      {"7 Del\x7F", "the name of panel 7 holds a control character (0x7F)"},
      {"1 Again", "panel 1 is named on line 2 already"},
  };
  for (const Case& c : cases) {
    const NamesResult r = read_names(std::string("# names\n1 Producer\n\n") + c.line + "\n2 Studio A\n");
    ASSERT_EQ(r.errors.size(), 1u) << c.line;
    EXPECT_EQ(r.errors[0].line, 4) << c.line;
    EXPECT_EQ(r.errors[0].reason, c.reason) << c.line;
  }
  // Every bad line is told, each with its own number.
  const NamesResult r = read_names("40 A\n1 B\n1 C\nx\n");
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].line, 1);
  EXPECT_EQ(r.errors[1].line, 3);
  EXPECT_EQ(r.errors[2].line, 4);
}

TEST(Names, ShowsTheNamesAsACommentThatTheLineStillReadsWithout) {
  // Only panels 1, 3 and 7 have names, so the lines below meet named and unnamed panels.
  NamesResult r = read_names("1 Producer\n3 MCR\n7 Studio A\n");
  ASSERT_TRUE(r.ok());
  SwitchMap map = default_map();
  // Only the source changes. The word keeps its default 6, which is why the line still says
  // destination 7.
  map.slot[switch_address(6, 0)] = 2;                  // panel 1 switch 7 hears panel 3
  map.card[switch_address(3, 0)] = kGroupControl | 1;  // panel 1 switch 4 controls group 2
  // Slots 6 and 1 are panels 7 and 2. The second has no name, so the comment falls back to "panel
  // 2", in slot order.
  map.groups[1][0] = 6;
  map.groups[1][1] = 1;
  // The word still carries destination 5 and the line prints it, but the comment says only that
  // the panel answers.
  map.card[switch_address(4, 0)] = kAnswer | 4;
  // 0x40 is above the 32 panels, so the line keeps it as raw: and the comment says that no panel
  // is heard.
  map.slot[switch_address(9, 0)] = 0x40;
  EXPECT_EQ(text::named_switch_line(map, 0, 6, r.names),
            "panel 1 switch 7 plain source 3 destination 7  # Producer hears MCR, keys Studio A");
  EXPECT_EQ(text::named_switch_line(map, 0, 3, r.names),
            "panel 1 switch 4 group 2  # Producer keys group 2: Studio A, panel 2");
  EXPECT_EQ(text::named_switch_line(map, 0, 4, r.names),
            "panel 1 switch 5 answer source 1 destination 5  # Producer answers");
  EXPECT_EQ(
      text::named_switch_line(map, 0, 9, r.names),
      "panel 1 switch 10 plain source raw:0x40 destination 10  # Producer hears no panel, keys panel 10");
  // No comment where no panel it tells of has a name.
  EXPECT_EQ(text::named_switch_line(map, 1, 1, r.names), "panel 2 switch 2 plain source 2 destination 2");
}

}  // namespace
}  // namespace kd714::names
