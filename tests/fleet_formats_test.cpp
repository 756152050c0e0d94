// The forms of fleet status on surveys made by hand: the lines, the monitoring plugin's answer and its
// exit codes, the Prometheus text, and the last good reads that survive runs without an answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/formats/formats.hpp"
#include "mapfile/tools/analysis.hpp"

namespace kd714::fleet {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Builds small fleets in memory and checks what the status functions make of them. A test adds
// units with their outcomes to a Facility, calls done() to link each survey entry to its unit, and
// hands the Survey to status_text, survey_status, status_nagios or status_metrics. The expected
// text is compared whole for the lines and the plugin, and by search for the metrics. Times count
// from this fixed start, so a read two seconds into the run must come out as 1800000002.
const system_clock::time_point kStart{seconds{1800000000}};

// A facility of units, and a survey of it in which each unit's outcome is set by hand.
struct Facility {
  // Parallel to survey.units: entry i of one belongs to entry i of the other. The survey points
  // into this vector, so a unit added after done() could move the others and leave those pointers
  // dangling.
  std::vector<Unit> units;
  Survey survey;

  Facility& add(const std::string& name, Outcome outcome, std::size_t switches = 0, std::size_t groups = 0,
                const std::string& why = "") {
    Unit u;
    u.name = name;
    u.port = "rfc2217://rack:" + std::to_string(2217 + units.size());
    u.map = "maps/" + name + ".map";
    if (outcome == Outcome::kMaintenance) {
      u.state = UnitState::kMaintenance;
      u.comment = "desk 4 rebuilt, back on 2027-01-10";
    }
    units.push_back(u);
    UnitSurvey s;
    s.outcome = outcome;
    s.read = outcome == Outcome::kHolds || outcome == Outcome::kDrift || outcome == Outcome::kNoMap;
    s.why = why;
    for (std::size_t i = 0; i < switches; ++i)
      s.differences.push_back({.panel = 1, .sw = int(i) + 1, .what = "x", .code = "switch"});
    for (std::size_t i = 0; i < groups; ++i)
      s.differences.push_back({.group = int(i) + 1, .what = "y", .code = "group"});
    s.read_at = kStart + seconds{2};
    survey.units.push_back(s);
    return *this;
  }
  // The units' pointers, once every unit is in.
  Survey& done() {
    for (std::size_t i = 0; i < units.size(); ++i) survey.units[i].unit = &units[i];
    survey.start = kStart;
    survey.duration = std::chrono::duration<double>(2.5);
    return survey;
  }
};

// Returned without done(), so the caller can alter outcomes first and must call done() itself
// before passing the survey on.
Facility twelve_holding() {
  Facility f;
  for (int i = 1; i <= 12; ++i) f.add("unit-" + std::to_string(i), Outcome::kHolds);
  return f;
}

TEST(FleetStatusText, OneLineAUnitThenTheSummary) {
  Facility f;
  f.add("studio-a", Outcome::kHolds)
      .add("studio-b", Outcome::kDrift, 3, 1)
      .add("mcr", Outcome::kNotRead, 0, 0, "connection refused")
      .add("edit-3", Outcome::kMaintenance);
  // done() fills in the survey in place, so f.survey can be used directly further down. The
  // expected text also fixes the singular and plural forms: "3 switches and 1 group".
  EXPECT_EQ(status_text(f.done(), false),
            "studio-a  holds its map\n"
            "studio-b  drift: 3 switches and 1 group differ from maps/studio-b.map\n"
            "mcr  not read: connection refused\n"
            "edit-3  in maintenance: desk 4 rebuilt, back on 2027-01-10\n"
            "4 units: 1 holds its map, 1 drifted, 1 not read, 1 in maintenance\n");
  EXPECT_EQ(survey_status(f.survey), 1);
}

// Quiet, as a scheduled run wants it: only the units that are not as they should be, nothing at all when
// every one is.
TEST(FleetStatusText, QuietTellsOnlyTheUnitsThatNeedALook) {
  Facility f;
  f.add("studio-a", Outcome::kHolds)
      .add("studio-b", Outcome::kDrift, 1, 0)
      .add("mcr", Outcome::kNotRead, 0, 0, "connection refused")
      .add("edit-3", Outcome::kMaintenance);
  EXPECT_EQ(status_text(f.done(), true, true),
            "studio-b  drift: 1 switch differs from maps/studio-b.map\n"
            "    panel 1 switch 1: x\n"
            "mcr  not read: connection refused\n");
  Facility g;
  g.add("a", Outcome::kHolds).add("b", Outcome::kMaintenance);
  EXPECT_EQ(status_text(g.done(), true, true), "");
}

TEST(FleetStatusText, StatusIsZeroWhenEveryUnitThatIsUpHoldsItsMap) {
  Facility f;
  f.add("a", Outcome::kHolds).add("b", Outcome::kMaintenance);
  // Maintenance does not count against the fleet, whereas a unit that was read but has no map to
  // compare with does: the second facility gives 1.
  EXPECT_EQ(survey_status(f.done()), 0);
  Facility g;
  g.add("a", Outcome::kHolds).add("b", Outcome::kNoMap, 0, 0, "maps/b.map: No such file or directory");
  EXPECT_EQ(survey_status(g.done()), 1);
  // The first unit's line, "a  holds its map" with its newline, is 17 characters long. Skipping it
  // leaves the line for b and the summary.
  EXPECT_EQ(status_text(g.survey, false).substr(17),
            "b  not compared: maps/b.map: No such file or directory\n"
            "2 units: 1 holds its map, 1 not compared\n");
}

struct PluginCase {
  const char* what;
  std::vector<std::pair<Outcome, std::size_t>> changes;  // outcomes of the first units of twelve
  const char* line;
  int status;
};

// Has no state of its own; it only gives the parameterized test its case type.
class FleetNagios : public testing::TestWithParam<PluginCase> {};

TEST_P(FleetNagios, OneLineWithPerformanceDataAndThePluginsExitCode) {
  const PluginCase& c = GetParam();
  Facility f = twelve_holding();
  for (std::size_t i = 0; i < c.changes.size(); ++i) {
    UnitSurvey& u = f.survey.units[i];
    u.outcome = c.changes[i].first;
    u.differences.clear();
    for (std::size_t k = 0; k < c.changes[i].second; ++k)
      u.differences.push_back({.panel = 1, .sw = int(k) + 1, .what = "x", .code = "switch"});
    if (c.changes[i].second > 0) u.differences.push_back({.group = 1, .what = "y", .code = "group"});
    u.read = u.outcome != Outcome::kNotRead && u.outcome != Outcome::kMaintenance;
    if (u.outcome == Outcome::kNotRead) u.why = "connection refused";
  }
  const PluginAnswer a = status_nagios(f.done());
  EXPECT_EQ(a.line, c.line) << c.what;
  EXPECT_EQ(a.status, c.status) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FleetNagios,
    testing::Values(
        PluginCase{"all hold",
                   {},
                   "KD714 OK - 12 units hold their maps | units=12 holding=12 drifted=0 unread=0 "
                   "uncompared=0 maintenance=0",
                   0},
        PluginCase{"one drifted",
                   {{Outcome::kDrift, 3}},
                   "KD714 CRITICAL - unit-1 drifted (3 switches and 1 group); 11 hold their maps | units=12 "
                   "holding=11 "
                   "drifted=1 unread=0 uncompared=0 maintenance=0",
                   2},
        PluginCase{
            "one not read",
            {{Outcome::kNotRead, 0}},
            "KD714 WARNING - unit-1 not read (connection refused); 11 hold their maps | units=12 holding=11 "
            "drifted=0 unread=1 uncompared=0 maintenance=0",
            1},
        PluginCase{"one drifted and one not read: critical",
                   {{Outcome::kNotRead, 0}, {Outcome::kDrift, 1}},
                   "KD714 CRITICAL - unit-2 drifted (1 switch and 1 group); unit-1 not read (connection "
                   "refused); 10 "
                   "hold their maps | units=12 holding=10 drifted=1 unread=1 uncompared=0 maintenance=0",
                   2},
        PluginCase{"one in maintenance is no warning",
                   {{Outcome::kMaintenance, 0}},
                   "KD714 OK - 11 units hold their maps | units=12 holding=11 drifted=0 unread=0 "
                   "uncompared=0 maintenance=1",
                   0}),
    [](const testing::TestParamInfo<PluginCase>& param) {
      std::string name;
      for (const char* p = param.param.what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
      return name;
    });

TEST(FleetNagios, NoUnitUpIsToldAsSuch) {
  Facility f;
  f.add("a", Outcome::kMaintenance).add("b", Outcome::kMaintenance);
  EXPECT_EQ(status_nagios(f.done()).line,
            "KD714 OK - no unit is up: 2 in maintenance | units=2 holding=0 drifted=0 unread=0 uncompared=0 "
            "maintenance=2");
}

// A unit read whose map file does not read is a warning of its own, counted apart from the unread.
TEST(FleetNagios, AUnitNotComparedCountsApart) {
  Facility f;
  f.add("a", Outcome::kHolds)
      .add("b", Outcome::kNoMap, 0, 0, "maps/b.map: No such file or directory")
      .add("c", Outcome::kNotRead, 0, 0, "connection refused");
  const PluginAnswer a = status_nagios(f.done());
  EXPECT_EQ(a.line,
            "KD714 WARNING - b not compared (maps/b.map: No such file or directory), c not read (connection "
            "refused); 1 holds its map | units=3 holding=1 drifted=0 unread=1 uncompared=1 maintenance=0");
  EXPECT_EQ(a.status, kPluginWarning);
}

// The line is one line of text that a terminal or a monitor's page shows as it is: a reason's '|' cannot
// start the performance data, nor its control characters drive the terminal; UNKNOWN has no counts to
// give, so no performance data at all.
TEST(FleetNagios, TheTextIsOneLineOfPlainText) {
  const PluginAnswer unknown = nagios_unknown("units.toml:7: a | b\x1b]0;x\x07");
  EXPECT_EQ(unknown.line, "KD714 UNKNOWN - units.toml:7: a / b\\x1B]0;x\\x07");
  EXPECT_EQ(unknown.status, kPluginUnknown);
  Facility f;
  f.add("a", Outcome::kNotRead, 0, 0, "no answer | on\nline");
  EXPECT_EQ(status_nagios(f.done()).line,
            "KD714 WARNING - a not read (no answer / on\\x0Aline); 0 hold their maps | units=1 holding=0 "
            "drifted=0 unread=1 uncompared=0 maintenance=0");
}

TEST(FleetMetrics, EveryMetricWithHelpAndTypeAndNoTimestamps) {
  Facility f;
  f.add("studio-a", Outcome::kHolds)
      .add("studio-b", Outcome::kDrift, 3, 1)
      .add("mcr", Outcome::kNotRead, 0, 0, "connection refused")
      .add("edit-3", Outcome::kMaintenance);
  const LastReads last = updated_last_reads({{"mcr", 1700000000.5}, {"gone", 1.0}}, f.done());
  const std::string m = status_metrics(f.survey, last);
  for (const char* line : {
           "# TYPE kd714_unit_up gauge\n",
           "kd714_unit_up{unit=\"studio-a\"} 1\n",
           "kd714_unit_up{unit=\"mcr\"} 0\n",
           "kd714_unit_holds_map{unit=\"studio-a\"} 1\n",
           "kd714_unit_holds_map{unit=\"studio-b\"} 0\n",
           "kd714_unit_differing_switches{unit=\"studio-b\"} 3\n",
           "kd714_unit_differing_groups{unit=\"studio-b\"} 1\n",
           "kd714_unit_last_read_success_timestamp_seconds{unit=\"studio-a\"} 1800000002\n",
           "kd714_unit_last_read_success_timestamp_seconds{unit=\"mcr\"} 1700000000.500\n",
           "kd714_unit_info{unit=\"edit-3\",port=\"rfc2217://rack:2220\",state=\"maintenance\"} 1\n",
           "kd714_fleet_run_timestamp_seconds 1800000000\n",
           "kd714_fleet_run_duration_seconds 2.500\n",
       })
    EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;
  // Units not read have no holds_map; the unit in maintenance is not up or down; units no longer in the
  // inventory are not told.
  EXPECT_EQ(m.find("kd714_unit_holds_map{unit=\"mcr\"}"), std::string::npos);
  EXPECT_EQ(m.find("kd714_unit_up{unit=\"edit-3\"}"), std::string::npos);
  EXPECT_EQ(m.find("gone"), std::string::npos);
  // Each family has its HELP and TYPE before its samples, and no sample carries a timestamp.
  std::size_t families = 0;
  for (std::size_t pos = 0; (pos = m.find("# HELP ", pos)) != std::string::npos; ++pos) ++families;
  EXPECT_EQ(families, 10u);
  std::size_t at = 0;
  while (at < m.size()) {
    const std::size_t end = m.find('\n', at);
    const std::string line = m.substr(at, end - at);
    at = end + 1;
    if (line[0] == '#') continue;
    const std::string value =
        line.substr(line.rfind('}') == std::string::npos ? line.find(' ') : line.rfind('}') + 1);
    EXPECT_EQ(value.find(' ', 1), std::string::npos) << line;
  }
}

// Each example alert has a series to fire on: a unit never read has its last read at 0 (so that its
// silence grows from the first run), a unit read but not compared is told apart, and the run tells that
// its inventory read. A unit in maintenance has none of the units' alerts' series.
TEST(FleetMetrics, EveryUnitThatIsUpHasTheSeriesOfItsAlerts) {
  Facility f;
  f.add("never", Outcome::kNotRead, 0, 0, "connection refused")
      .add("ghost", Outcome::kNoMap, 0, 0, "maps/ghost.map: No such file or directory")
      .add("a", Outcome::kHolds)
      .add("edit-3", Outcome::kMaintenance);
  const std::string m = status_metrics(f.done(), {{"edit-3", 1700000000}});
  for (const char* line : {
           "kd714_unit_last_read_success_timestamp_seconds{unit=\"never\"} 0\n",
           "kd714_unit_up{unit=\"ghost\"} 1\n",
           "kd714_unit_compared{unit=\"ghost\"} 0\n",
           "kd714_unit_compared{unit=\"a\"} 1\n",
           "kd714_fleet_inventory_ok 1\n",
       })
    EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;
  for (const char* absent : {
           "kd714_unit_compared{unit=\"never\"}",
           "kd714_unit_holds_map{unit=\"ghost\"}",
           "kd714_unit_last_read_success_timestamp_seconds{unit=\"edit-3\"}",
       })
    EXPECT_EQ(m.find(absent), std::string::npos) << absent << "\n" << m;
}

TEST(FleetMetrics, AnInventoryThatDoesNotReadIsToldWithTheRunsTime) {
  EXPECT_EQ(inventory_fault_metrics(kStart),
            "# HELP kd714_fleet_inventory_ok Whether this run of kd714 fleet status could read its inventory "
            "(1) or not (0).\n"
            "# TYPE kd714_fleet_inventory_ok gauge\n"
            "kd714_fleet_inventory_ok 0\n"
            "# HELP kd714_fleet_run_timestamp_seconds When this run of kd714 fleet status started.\n"
            "# TYPE kd714_fleet_run_timestamp_seconds gauge\n"
            "kd714_fleet_run_timestamp_seconds 1800000000\n");
}

TEST(FleetMetrics, LabelValuesAreEscaped) {
  Facility f;
  f.add("a", Outcome::kHolds);
  f.units[0].port = "C:\\dev\"1\"\x1b\xff";
  const std::string m = status_metrics(f.done(), {});
  EXPECT_NE(m.find("port=\"C:\\\\dev\\\"1\\\"\\\\x1B\\\\xFF\""), std::string::npos) << m;
}

TEST(FleetMetrics, TheLastGoodReadSurvivesARunWithoutAnAnswer) {
  Facility first;
  first.add("a", Outcome::kHolds).add("b", Outcome::kHolds);
  const LastReads after_first = updated_last_reads({}, first.done());
  const LastReads kept = parse_last_reads(last_reads_text(after_first)).value_or(LastReads{{"x", 1}});
  EXPECT_EQ(kept, after_first);
  Facility second;
  second.add("a", Outcome::kNotRead, 0, 0, "timed out").add("b", Outcome::kDrift, 1, 0);
  Survey& s = second.done();
  s.units[1].read_at = kStart + seconds{60};
  const LastReads after_second = updated_last_reads(kept, s);
  EXPECT_EQ(after_second.at("a"), 1800000002.0);
  EXPECT_EQ(after_second.at("b"), 1800000060.0);
  // A state file that is not one is told apart from one that keeps no reads.
  EXPECT_EQ(parse_last_reads("not json"), std::nullopt);
  EXPECT_EQ(parse_last_reads("{\"last_read_success\": {\"a\": \"x\"}}"), std::nullopt);
  EXPECT_EQ(parse_last_reads("{\"last_read_success\": {}}"), LastReads{});
}

}  // namespace
}  // namespace kd714::fleet
