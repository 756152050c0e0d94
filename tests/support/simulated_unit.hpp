// A simulated unit for the tests that run the fleet in process: the unit's own exchanges and loop (the
// library kd714-unit runs) on a pseudo-terminal, played as a peer of the test's clock. Its loop is
// stepped whenever the clock lets its peers act, so that its answers come at once in real time and, when
// paced, at the line's rate in the clock's. The code under test opens port() as it opens any device.
//
//   test::FakeLinkClock clock;
//   test::SimulatedUnit unit(clock, default_map());          // added to the clock's peers
//   ... run_ports / survey / apply_plan with clock, on unit.port() ...
//   EXPECT_EQ(unit.taken(), 1);
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <optional>
#include <string>

#include "link/unit/exchange.hpp"
#include "link/unit/line.hpp"
#include "link/unit/serve.hpp"
#include "shell/map/switchmap.hpp"
#include "support/fake_link_clock.hpp"

namespace kd714::test {

class SimulatedUnit final : public ClockPeer {
 public:
  SimulatedUnit(FakeLinkClock& clock, const SwitchMap& map, const unit::Faults& faults = {},
                bool pace = false)
      : clock_(clock),
        unit_(map, faults, [this](const SwitchMap&) { return (++taken_, std::string("kept")); }) {
    std::string error;
    line_ = unit::TtyLine::open_pty("", error);
    EXPECT_TRUE(line_) << error;
    unit::ServerHooks hooks;
    hooks.now = [this] { return clock_.now(); };
    hooks.log = [](const std::string&) {};
    server_ = std::make_unique<unit::Server>(pace, *line_, unit_, hooks);
    clock.add_peer(*this);
  }
  SimulatedUnit(const SimulatedUnit&) = delete;
  SimulatedUnit& operator=(const SimulatedUnit&) = delete;

  // The pseudo-terminal's slave side, the device the code under test opens.
  const std::string& port() const { return line_->name(); }
  // What the unit holds now, and how many maps it took.
  const SwitchMap& holds() const { return unit_.map(); }
  int taken() const { return taken_; }

  // Steps the loop for as long as the line has something for it or something is due now.
  void act(LinkClock::time_point) override {
    for (int rounds = 0; rounds < 100000; ++rounds) {
      const unit::Server::Wait wait = server_->step();
      next_ = wait.until;
      pollfd p{line_->fd(), wait.events, 0};
      if (p.fd >= 0 && p.events != 0 && ::poll(&p, 1, 0) > 0 && p.revents != 0) {
        if (!server_->ready(p.revents)) return;
        continue;
      }
      if (!next_ || *next_ > clock_.now()) return;
    }
  }
  std::optional<LinkClock::time_point> next_act() const override { return next_; }

 private:
  FakeLinkClock& clock_;
  int taken_ = 0;
  unit::Unit unit_;
  std::unique_ptr<unit::TtyLine> line_;
  std::unique_ptr<unit::Server> server_;
  std::optional<LinkClock::time_point> next_;
};

}  // namespace kd714::test
