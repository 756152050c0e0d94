// The fleet's report page made from surveys built by hand: a row a unit in the inventory's order with
// its outcome, a section only for each drifted unit, the verdict, and every text that comes from outside
// (unit names, ports, comments, reasons, map names, panel names) kept as text. The page with real units
// is checked end to end (tests/e2e/test_fleet_report*.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fleet/formats/report_page.hpp"
#include "fleet/model/inventory.hpp"
#include "fleet/model/survey.hpp"
#include "mapfile/tools/analysis.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::fleet {
namespace {

// Counts matches that don't overlap, since each search resumes behind the last match. `what` must
// hold at least one character: with none the search would stay in place and never end.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Port and map are derived from the name, so a test can spell out what the page must show: "mcr"
// gives "/dev/tty-mcr" and "maps/mcr.map". The two path fields repeat the same text.
Unit unit(const std::string& name, UnitState state = UnitState::kUp, const std::string& comment = "") {
  Unit u;
  u.name = name;
  u.port = "/dev/tty-" + name;
  u.port_path = u.port;
  u.map = "maps/" + name + ".map";
  u.map_path = u.map;
  u.state = state;
  u.comment = comment;
  return u;
}

// The survey of the units: each one's outcome given, a drifted one holding its map with panel 1 switch 2
// keying destination 5.
Survey survey_of(const Inventory& inventory, const std::vector<Outcome>& outcomes) {
  Survey s;
  // A fixed start keeps the page's times predictable: 1700000000 is 2023-11-14 22:13:20 UTC, so a
  // unit read 3 s later shows 22:13:23.
  s.start = std::chrono::system_clock::from_time_t(1700000000);
  // Outcome i belongs to unit i of the inventory, so there must not be more outcomes than units.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    UnitSurvey u;
    // A pointer into the inventory's vector, not a copy: the inventory must outlive the survey,
    // and adding or erasing units can leave the pointer stale. A field changed later in the
    // inventory is seen through it.
    u.unit = &inventory.units[i];
    u.outcome = outcomes[i];
    // A unit without a usable map file still counts as read: it answered, and only the comparison
    // was impossible.
    u.read =
        outcomes[i] == Outcome::kHolds || outcomes[i] == Outcome::kDrift || outcomes[i] == Outcome::kNoMap;
    if (u.read) u.read_at = s.start + std::chrono::seconds(3);
    if (outcomes[i] == Outcome::kNotRead) u.why = "not on line: no answer to ENQ within 1 s";
    if (outcomes[i] == Outcome::kNoMap) u.why = u.unit->map + ": No such file or directory";
    // Left empty for the other outcomes. The drift branch below dereferences it, so it has to be
    // set first.
    if (outcomes[i] == Outcome::kHolds || outcomes[i] == Outcome::kDrift) u.expected = default_map();
    u.held = default_map();
    if (outcomes[i] == Outcome::kDrift) {
      // Indices and values count from 0: switch 1 of panel 0 is panel 1 switch 2, and 4 is
      // destination 5.
      u.held.card[switch_address(1, 0)] = 4;
      // Expected comes first and held second, which gives the difference its direction:
      // "destination 2 -> 5" is from the map file to the unit.
      u.differences = tools::diff_maps(*u.expected, u.held, u.names);
    }
    s.units.push_back(std::move(u));
  }
  return s;
}

TEST(FleetReportPage, HasARowAUnitInOrderAndASectionOnlyForEachDriftedUnit) {
  Inventory inv;
  inv.path = "units.toml";
  inv.units = {unit("studio-a"), unit("studio-b"), unit("mcr"), unit("edit"),
               unit("spare", UnitState::kMaintenance, "back in January")};
  const Survey s = survey_of(
      inv, {Outcome::kHolds, Outcome::kDrift, Outcome::kNotRead, Outcome::kNoMap, Outcome::kMaintenance});
  // The report's own time, 100 s after the survey's start: 22:15:00, checked at the end of this
  // test.
  const std::string page = render_report(inv, s, 1700000100);

  // Fragments in the order they must stand on the page: a row's opening, then a cell of that row
  // where its outcome has a text to check.
  const std::vector<std::string> rows = {
      "<tr id=\"unit-studio-a\" class=\"holds\"><th scope=\"row\">studio-a</th><td "
      "class=\"port\">/dev/tty-studio-a"
      "</td><td>up</td><td></td><td class=\"outcome\">holds its map</td><td><time "
      "datetime=\"2023-11-14T22:13:23Z\">",
      "<tr id=\"unit-studio-b\" class=\"drift\">",
      "<td class=\"outcome\"><a href=\"#drift-studio-b\">drift: 1 switch differs from "
      "maps/studio-b.map</a></td>",
      "<tr id=\"unit-mcr\" class=\"not-read\">",
      "<td class=\"outcome\">not read: not on line: no answer to ENQ within 1 s</td><td>not read</td></tr>",
      "<tr id=\"unit-edit\" class=\"no-map\">",
      "<td class=\"outcome\">not compared: maps/edit.map: No such file or directory</td>",
      "<tr id=\"unit-spare\" class=\"maintenance\"><th scope=\"row\">spare</th><td "
      "class=\"port\">/dev/tty-spare"
      "</td><td>maintenance</td><td>back in January</td><td class=\"outcome\">in maintenance: back in "
      "January</td>"
      "<td>not read</td></tr>",
  };
  std::size_t at = 0;
  for (const std::string& row : rows) {
    // Searching on from the previous match is what tests the order; a fragment that stands only
    // earlier on the page is not found.
    const std::size_t found = page.find(row, at);
    // Ends the test at the first missing fragment, as there is then no position to search on from.
    ASSERT_NE(found, std::string::npos) << row;
    at = found;
  }
  EXPECT_EQ(count_of(page, "<section class=\"unit\""), 1u);
  EXPECT_NE(page.find("<section class=\"unit\" id=\"drift-studio-b\">\n<h2>studio-b: drift</h2>"),
            std::string::npos);
  EXPECT_NE(page.find("<li>panel 1 switch 2: destination 2 -&gt; 5</li>"), std::string::npos);
  EXPECT_NE(page.find("id=\"drift-studio-b-talk-picture\""), std::string::npos);
  EXPECT_NE(page.find("id=\"drift-studio-b-listen-picture\""), std::string::npos);
  // One changed switch marks two destinations, the one it left and the one it keys now.
  EXPECT_EQ(count_of(page, "<g class=\"differs\">"), 2u);  // destinations 2 and 5 of panel 1
  // The quote right after "findings" matters: the green verdict has a further class there and
  // would not match.
  EXPECT_NE(page.find("<section id=\"verdict\" class=\"findings\">"), std::string::npos);
  EXPECT_NE(page.find("<li>1 unit holds another map than its own.</li>"), std::string::npos);
  EXPECT_NE(page.find("<li>1 unit could not be read.</li>"), std::string::npos);
  EXPECT_NE(page.find("<li>1 unit could not be compared: its map or names do not read.</li>"),
            std::string::npos);
  EXPECT_NE(page.find("reported on <time datetime=\"2023-11-14T22:15:00Z\">"), std::string::npos);
}

TEST(FleetReportPage, IsGreenWhenEveryUnitUpHoldsItsMapAndSaysSoOfAStoppedSurvey) {
  Inventory inv;
  inv.path = "units.toml";
  inv.units = {unit("a"), unit("b", UnitState::kMaintenance)};
  Survey s = survey_of(inv, {Outcome::kHolds, Outcome::kMaintenance});
  std::string page = render_report(inv, s, 0);
  EXPECT_NE(page.find("<section id=\"verdict\" class=\"findings clean\">"), std::string::npos);
  EXPECT_NE(page.find("<p>The unit that is up holds its map.</p>"), std::string::npos);
  EXPECT_EQ(page.find("<section class=\"unit\""), std::string::npos);

  // Nothing else changes, so the lost green comes from the stop alone, though the outcomes are
  // still good.
  s.stopped = true;
  page = render_report(inv, s, 0);
  EXPECT_NE(page.find("<section id=\"verdict\" class=\"findings\">"), std::string::npos);
  EXPECT_NE(page.find("The survey was stopped"), std::string::npos);

  // Erasing moves "b" to the front, under the old survey's pointers, so a new survey is made for
  // what is left.
  inv.units.erase(inv.units.begin());
  page = render_report(inv, survey_of(inv, {Outcome::kMaintenance}), 0);
  EXPECT_NE(page.find("<section id=\"verdict\" class=\"findings clean\">"), std::string::npos);
  EXPECT_NE(page.find("No unit was read: every one is in maintenance."), std::string::npos);

  inv.units.clear();
  page = render_report(inv, survey_of(inv, {}), 0);
  EXPECT_NE(page.find("The inventory names no unit."), std::string::npos);
}

// Each text that comes from outside, set in turn to mark-up: on the page it is text, never mark-up.
struct OutsideText {
  const char* what;
  // A plain function pointer, so the lambdas below can capture nothing and reach the data through
  // their arguments.
  void (*set)(Inventory&, Survey&, const std::string&);
};

class FleetReportText : public ::testing::TestWithParam<OutsideText> {};

TEST_P(FleetReportText, IsEscaped) {
  // Holds the five characters that matter in mark-up: both angle brackets, the ampersand and both
  // kinds of quote.
  const std::string markup = "<b class='x'>&\"</b>";
  const std::string escaped = "&lt;b class=&#39;x&#39;&gt;&amp;&quot;&lt;/b&gt;";
  Inventory inv;
  inv.path = "units.toml";
  // One drifted unit and one not read, so that the page has both a drift section and a reason to
  // show.
  inv.units = {unit("studio-b"), unit("mcr")};
  Survey s = survey_of(inv, {Outcome::kDrift, Outcome::kNotRead});
  // Runs after the survey is built and before the page is made; changes to the inventory still
  // reach the page through the survey's pointers.
  GetParam().set(inv, s, markup);
  const std::string page = render_report(inv, s, 0);
  // One raw copy anywhere fails, even if the same text is escaped elsewhere on the page.
  EXPECT_EQ(page.find("<b class"), std::string::npos) << GetParam().what;
  // Without this a page that left the text out would pass.
  EXPECT_NE(page.find(escaped), std::string::npos) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Texts, FleetReportText,
                         ::testing::Values(
                             OutsideText{
                                 "a unit's name (which the inventory allows only in letters, digits and -_.)",
                                 [](Inventory& inv, Survey&, const std::string& text) {
                                   inv.units[0].name = text;
                                 }},
                             OutsideText{
                                 "the inventory's path",
                                 [](Inventory& inv, Survey&, const std::string& text) { inv.path = text; }},
                             OutsideText{"a port", [](Inventory& inv, Survey&,
                                                      const std::string& text) { inv.units[1].port = text; }},
                             OutsideText{"a drifted unit's port",
                                         [](Inventory& inv, Survey&, const std::string& text) {
                                           inv.units[0].port = text;
                                         }},
                             OutsideText{"a comment",
                                         [](Inventory& inv, Survey&, const std::string& text) {
                                           inv.units[0].comment = text;
                                         }},
                             OutsideText{"a map's name",
                                         [](Inventory& inv, Survey&, const std::string& text) {
                                           inv.units[0].map = text;
                                         }},
                             OutsideText{"why a unit was not read",
                                         [](Inventory&, Survey& s, const std::string& text) {
                                           // Unit 1 is the one not read; survey_of gives the
                                           // drifted unit no reason.
                                           s.units[1].why = text;
                                         }},
                             OutsideText{"a panel's name",
                                         [](Inventory&, Survey& s, const std::string& text) {
                                           s.units[0].names.given = true;
                                           s.units[0].names.of[0] = text;
                                           // The differences were made before the panel had a
                                           // name, and diff_maps takes the names, so they are made
                                           // again.
                                           s.units[0].differences = tools::diff_maps(
                                               *s.units[0].expected, s.units[0].held, s.units[0].names);
                                         }}),
                         [](const ::testing::TestParamInfo<OutsideText>& param) {
                           // Test names may hold only letters, digits and underscores, which
                           // `what` does not keep to; the index gives 0 to 7.
                           return std::to_string(param.index);
                         });

}  // namespace
}  // namespace kd714::fleet
