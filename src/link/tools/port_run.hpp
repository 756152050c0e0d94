// The exchanges of one run of a command on its ports: every port opened at once (a local device at once,
// the network serial servers' connections side by side), the exchanges run together in one poll loop,
// and the ports let go, their settings put back. The commands (read, send, verify) and the fleet's
// commands (many units at once) are built on it.
//
// The local devices of a run are claimed against one look at the other processes' open devices (see
// OneHolderLook), not a look of its own each. The run makes room for its open files: the soft limit of
// open files is raised as far as it needs, up to the hard limit, and put back afterwards; where even the
// hard limit is too low, the ports go in waves of as many as fit, one after the other, which it says in
// one line on standard error. It prints nothing else but the live progress lines.
//
// A job may go on over the port it opened: once its exchange is done, its `then` says what follows (a
// fleet's apply reads a unit, decides, then sends and verifies on the same connection). The exchanges of
// a run go in rounds: the ones that follow start together once every exchange of the round has ended.
//
//   std::vector<tools::PortJob> jobs{{.port = "/dev/ttyUSB0", .task = engine::Task::kRead}};
//   StopSignals stop;
//   const auto results = tools::run_ports(jobs, {.timeouts = t, .live = true}, stop);
//   if (!results[0].done()) std::cerr << results[0].port << ": " << results[0].detail << "\n";
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/engine/engine.hpp"
#include "link/port/link_clock.hpp"
#include "link/signals/stop_signals.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::tools {

struct PortResult;

// The exchange that follows a job's exchange on the same open port.
struct FollowUp {
  engine::Task task = engine::Task::kSendVerify;
  SwitchMap map{};  // the map to send
};

struct PortJob {
  std::string port{};  // as --port takes it: a serial device or a port URL
  engine::Task task = engine::Task::kRead;
  SwitchMap map{};     // the map to send (a send, a send and verify)
  std::string name{};  // what its live line calls it (a fleet's unit); empty: the port
  // Called once the exchange is done, unless a stop signal has come, with its result: the exchange that
  // follows on the port, or none. The job's result is then that of the last exchange, its time theirs.
  std::function<std::optional<FollowUp>(const PortResult&)> then{};
};

struct PortResult {
  std::string port;
  bool opened = false;                                  // the port opened and its exchange ran
  engine::Outcome outcome = engine::Outcome::kRunning;  // the exchange's outcome, once opened
  std::string detail{};  // why it failed: the open's reason or the exchange's detail; empty when done
  SwitchMap received{};  // what a read, or a verify's read-back, brought, once done
  engine::Clock::duration elapsed{};  // the exchanges' time; when the port did not open, the opening's
  LinkClock::time_point ended{};      // when the last exchange ended (the run's clock), once opened

  bool done() const { return opened && outcome == engine::Outcome::kDone; }
};

struct RunOptions {
  engine::Timeouts timeouts{};
  bool live = false;                        // a live line a port on standard error, where it is a terminal
  LinkClock* clock = &system_link_clock();  // every wait of the run: the system's, or a test's
  // When set, a stop signal does not end the run (a way back that must finish): the exchanges go on, and
  // this is called once, soon after the first stop signal came, with the live lines taken away.
  std::function<void(int sig)> on_held_stop{};
};

// Runs each job on its port, all at once (or in waves, see above), until every exchange has ended or a
// stop signal has come (which stops those under way, unless held; a wave not begun then is "stopped
// before its turn"). The results come in the order of the jobs.
std::vector<PortResult> run_ports(const std::vector<PortJob>& jobs, const RunOptions& options,
                                  const StopSignals& stop);

}  // namespace kd714::tools
