// The survey in the test's own process, on the test's clock: simulated units (the unit's library, on
// pseudo-terminals, played as peers of the clock) are read at once through the real ports and compared
// with map files on disc. A unit that never answers costs its time-out and not the others' time; each
// outcome is the one its unit and files call for.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/model/inventory.hpp"
#include "fleet/model/survey.hpp"
#include "link/signals/stop_signals.hpp"
#include "link/unit/exchange.hpp"
#include "mapfile/codec/format.hpp"
#include "shell/map/switchmap.hpp"
#include "support/fake_link_clock.hpp"
#include "support/simulated_unit.hpp"

namespace kd714::fleet {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::SimulatedUnit;

SwitchMap a_map() {
  SwitchMap m = default_map();
  m.card[switch_address(0, 0)] = 4;  // panel 1 switch 1 keys destination 5
  m.groups[1][0] = 5;                // group 2 has member 6
  return m;
}

// A facility in a folder of its own: the units' map files on disc and the inventory of the units.
class FleetSurvey : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kd714-survey.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The ports' lock files in the test's own folder.
    ::setenv("KD714_LOCK_DIR", dir_.c_str(), 1);
    write_map("a.map", a_map());
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_map(const std::string& name, const SwitchMap& map) {
    const MapFileBytes bytes = encode_mapfile(map);
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Unit& add(const std::string& name, const std::string& port, const std::string& map,
            UnitState state = UnitState::kUp) {
    Unit u;
    u.name = name;
    u.port = u.port_path = port;
    u.map = map;
    u.map_path = dir_ + "/" + map;
    u.state = state;
    inventory_.units.push_back(u);
    return inventory_.units.back();
  }
  Survey run(const SurveyOptions& options, std::vector<std::size_t> chosen = {}) {
    if (chosen.empty())
      for (std::size_t i = 0; i < inventory_.units.size(); ++i) chosen.push_back(i);
    SurveyOptions o = options;
    o.clock = &clock_;
    return survey(inventory_, chosen, o, stop_);
  }

  std::string dir_;
  test::FakeLinkClock clock_;
  Inventory inventory_;
  StopSignals stop_;
};

TEST_F(FleetSurvey, ReadsEveryUnitAtOnceAndComparesEachWithItsMap) {
  SimulatedUnit holding(clock_, a_map());
  SimulatedUnit drifted(clock_, default_map());
  unit::Faults no_answer;
  no_answer.no_answer = true;
  SimulatedUnit silent(clock_, a_map(), no_answer);
  SimulatedUnit no_map(clock_, a_map());
  add("studio-a", holding.port(), "a.map");
  add("studio-b", drifted.port(), "a.map");
  add("tx", silent.port(), "a.map");
  add("ghost", no_map.port(), "none.map");
  add("edit-3", "/dev/null", "a.map", UnitState::kMaintenance);
  const auto start = clock_.now();
  const Survey s = run({.timeouts = timeouts_of(2)});

  ASSERT_EQ(s.units.size(), 5u);
  EXPECT_FALSE(s.stopped);
  EXPECT_EQ(s.units[0].outcome, Outcome::kHolds) << s.units[0].why;
  EXPECT_TRUE(s.units[0].read);
  EXPECT_TRUE(s.units[0].held == a_map());

  const UnitSurvey& b = s.units[1];
  EXPECT_EQ(b.outcome, Outcome::kDrift) << b.why;
  EXPECT_EQ(b.counts(), (tools::DiffCount{.switches = 1, .groups = 1}));
  EXPECT_EQ(outcome_line(b), "drift: 1 switch and 1 group differ from a.map");
  ASSERT_EQ(difference_lines(b).size(), 2u);
  EXPECT_EQ(difference_lines(b)[0], "panel 1 switch 1: destination 5 -> 1");

  EXPECT_EQ(s.units[2].outcome, Outcome::kNotRead);
  EXPECT_FALSE(s.units[2].read);
  EXPECT_EQ(outcome_line(s.units[2]), "not read: not on line: no answer to ENQ within 2 s");

  // Read, but its map file does not read: a backup still keeps what it holds.
  EXPECT_EQ(s.units[3].outcome, Outcome::kNoMap);
  EXPECT_TRUE(s.units[3].read);
  EXPECT_EQ(s.units[3].why, "none.map: No such file or directory");

  // In maintenance and not named: not read (its port, /dev/null, was never opened).
  EXPECT_EQ(s.units[4].outcome, Outcome::kMaintenance);
  EXPECT_FALSE(s.units[4].read);

  // The reads ran side by side: the whole survey took the silent unit's exchange (its quiet line, ENQ
  // and the time-out, once for each of its tries), not the sum of every unit's.
  const auto took = clock_.now() - start;
  EXPECT_GE(took, 2s);
  EXPECT_LE(took, s.units[2].elapsed + 100ms);
  EXPECT_LT(took, 2 * 2s);
}

TEST_F(FleetSurvey, ASurveyThatOnlyReadsGivesItsOwnOutcome) {
  SimulatedUnit unit(clock_, default_map());
  add("studio-b", unit.port(), "a.map");
  const Survey s = run({.compare = false});
  ASSERT_EQ(s.units.size(), 1u);
  EXPECT_EQ(s.units[0].outcome, Outcome::kRead);
  EXPECT_FALSE(s.units[0].holds_map());
  EXPECT_EQ(outcome_line(s.units[0]), "read");
  EXPECT_TRUE(s.units[0].held == default_map());
}

TEST_F(FleetSurvey, AUnitInMaintenanceIsReadWhenNamed) {
  SimulatedUnit unit(clock_, a_map());
  add("studio-a", "/dev/null", "a.map");
  add("edit-3", unit.port(), "a.map", UnitState::kMaintenance);
  const Survey s = run({.read_maintenance = true}, {1});
  ASSERT_EQ(s.units.size(), 1u);
  EXPECT_EQ(s.units[0].unit->name, "edit-3");
  EXPECT_EQ(s.units[0].outcome, Outcome::kHolds) << s.units[0].why;
}

// A port that does not open is that unit's outcome, told in the port's words; the others are read.
TEST_F(FleetSurvey, APortThatDoesNotOpenIsThatUnitsOutcome) {
  SimulatedUnit unit(clock_, a_map());
  add("studio-a", unit.port(), "a.map");
  add("gone", dir_ + "/no-such-device", "a.map");
  const Survey s = run({});
  ASSERT_EQ(s.units.size(), 2u);
  EXPECT_EQ(s.units[0].outcome, Outcome::kHolds) << s.units[0].why;
  EXPECT_EQ(s.units[1].outcome, Outcome::kNotRead);
  EXPECT_EQ(s.units[1].why.rfind("missing: no such device", 0), 0u) << s.units[1].why;
}

}  // namespace
}  // namespace kd714::fleet
