// One run of the commands' exchanges on many ports (tools::run_ports), in this process: simulated units
// (the unit's own library) on pseudo-terminals, played on the test's clock, so that their pauses and
// time-outs take no real time. What a run promises: every job gets its result in the order of the jobs,
// a port that fails tells why without holding up the others, and the run makes room for its open files:
// the soft limit raised as far as it needs, waves where even the hard limit is too low, said once on
// standard error. The open-files cases change the limits, so they run in forked children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link/signals/stop_signals.hpp"
#include "link/tools/port_run.hpp"
#include "link/unit/exchange.hpp"
#include "link/unit/line.hpp"
#include "link/unit/serve.hpp"
#include "support/fake_link_clock.hpp"

namespace kd714::tools {
namespace {

SwitchMap numbered_map(int seed) {
  SwitchMap map = default_map();
  for (std::size_t a = 0; a < kAddresses; ++a) map.slot[a] = static_cast<std::uint16_t>((a + seed) % 32);
  return map;
}

// A simulated unit on a pseudo-terminal of its own, its loop stepped by the test's clock.
class SimulatedUnit final : public test::ClockPeer {
 public:
  SimulatedUnit(LinkClock& clock, const SwitchMap& map) : unit_(map, {}) {
    std::string error;
    line_ = unit::TtyLine::open_pty("", error);
    EXPECT_TRUE(line_) << error;
    unit::ServerHooks hooks;
    hooks.now = [&clock] { return clock.now(); };
    hooks.log = [](const std::string&) {};
    if (line_) server_ = std::make_unique<unit::Server>(false, *line_, unit_, hooks);
  }

  const std::string& port() const { return line_->name(); }
  const SwitchMap& map() const { return unit_.map(); }

  void act(LinkClock::time_point) override {
    if (!server_) return;
    for (int round = 0; round < 10000; ++round) {
      const unit::Server::Wait wait = server_->step();
      next_ = wait.until;
      if (wait.events == 0) return;
      pollfd p{line_->fd(), wait.events, 0};
      if (::poll(&p, 1, 0) <= 0 || !server_->ready(p.revents)) return;
    }
  }
  std::optional<LinkClock::time_point> next_act() const override { return next_; }

 private:
  unit::Unit unit_;
  std::unique_ptr<unit::TtyLine> line_;
  std::unique_ptr<unit::Server> server_;
  std::optional<LinkClock::time_point> next_;
};

// Units on the test's clock, and the jobs that read them.
struct Fleet {
  explicit Fleet(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      units.push_back(std::make_unique<SimulatedUnit>(clock, numbered_map(static_cast<int>(i))));
      clock.add_peer(*units.back());
      jobs.push_back({.port = units.back()->port(), .task = engine::Task::kRead});
    }
  }
  std::vector<PortResult> run(const StopSignals& stop) {
    return run_ports(jobs, {.timeouts = {}, .live = false, .clock = &clock}, stop);
  }

  test::FakeLinkClock clock;
  std::vector<std::unique_ptr<SimulatedUnit>> units;
  std::vector<PortJob> jobs;
};

// KD714_LOCK_DIR in a folder of the test's own for its time.
class PortRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kd714-port-run.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    locks_ = pattern;
    ::setenv("KD714_LOCK_DIR", locks_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KD714_LOCK_DIR");
    ::rmdir(locks_.c_str());  // empty: every run lets its lock files go
  }
  std::string locks_;
};

TEST_F(PortRun, EveryJobGetsItsResultInItsPlaceAndAFailedPortHoldsUpNoOther) {
  Fleet fleet(3);
  // A process that holds the second unit's device open, as a terminal program would.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Nothing of the parent's but its two pipes: not the units' master sides, which would make it the
    // far end of their lines rather than a holder.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != ready[1] && fd != go[0]) ::close(fd);
    ::prctl(PR_SET_NAME, "kd714-holder");
    const int fd = ::open(fleet.units[1]->port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (::write(ready[1], fd >= 0 ? "y" : "n", 1) != 1) ::_exit(1);
    char c = 0;
    [[maybe_unused]] const ssize_t n = ::read(go[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  fleet.jobs.insert(fleet.jobs.begin() + 1, {.port = "/nonexistent/kd714-port", .task = engine::Task::kRead});
  fleet.jobs[3].task = engine::Task::kSend;  // the third unit is sent a map
  fleet.jobs[3].map = numbered_map(7);

  const StopSignals stop;
  const std::vector<PortResult> results = fleet.run(stop);
  ::close(go[1]);
  ::waitpid(holder, nullptr, 0);

  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].port, fleet.jobs[i].port) << i;
  EXPECT_TRUE(results[0].done()) << results[0].detail;
  EXPECT_EQ(results[0].received, fleet.units[0]->map());
  EXPECT_FALSE(results[1].opened);
  EXPECT_EQ(results[1].detail.rfind("missing: ", 0), 0u) << results[1].detail;
  EXPECT_FALSE(results[2].opened);
  EXPECT_EQ(results[2].detail, "busy: held by process " + std::to_string(holder) + " (kd714-holder)");
  EXPECT_TRUE(results[3].done()) << results[3].detail;
  EXPECT_EQ(fleet.units[2]->map(), numbered_map(7));
}

// What a child's run tells its parent: each result as a line "opened done detail", the soft limit
// before and after the run, and what the run wrote to standard error.
struct ChildRun {
  int status = -1;
  std::vector<std::string> results;
  std::string soft_before, soft_after, messages;
};

// Runs fleet's jobs in a child whose open-files limits set_limits() sets just before the run (given how
// many files the child has open then).
ChildRun run_in_child(std::size_t units, const std::function<void(rlim_t open_now)>& set_limits,
                      const std::function<void(Fleet&)>& arrange = {}) {
  int report[2], messages[2];
  if (::pipe(report) != 0 || ::pipe(messages) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(messages[0]);
    ::dup2(messages[1], STDERR_FILENO);
    ::close(messages[1]);
    Fleet fleet(units);
    if (arrange) arrange(fleet);
    const StopSignals stop;
    rlim_t open_now =
        0;  // a limit of open_now + n leaves room for n more: a new one takes the lowest free number
    for (int fd = 0; fd < 4096; ++fd)
      if (::fcntl(fd, F_GETFD) != -1) ++open_now;
    set_limits(open_now);
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    const std::vector<PortResult> results = fleet.run(stop);
    std::ostringstream out;
    out << "before " << before.rlim_cur << "\n";
    for (const PortResult& r : results) out << r.opened << " " << r.done() << " " << r.detail << "\n";
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    out << "soft " << after.rlim_cur << "\n";
    const std::string text = out.str();
    if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(2);
    std::fflush(stderr);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(messages[1]);
  ChildRun run;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  for (ssize_t n; (n = ::read(messages[0], buffer, sizeof buffer)) > 0;)
    run.messages.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  ::close(messages[0]);
  ::waitpid(child, &run.status, 0);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("soft ", 0) == 0)
      run.soft_after = line.substr(5);
    else if (line.rfind("before ", 0) == 0)
      run.soft_before = line.substr(7);
    else
      run.results.push_back(line);
  }
  return run;
}

void set_soft(rlim_t soft) {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = soft;
  ::setrlimit(RLIMIT_NOFILE, &l);
}

void set_both(rlim_t limit) {
  const rlimit l{limit, limit};
  ::setrlimit(RLIMIT_NOFILE, &l);
}

constexpr std::size_t kUnits = 40;

TEST_F(PortRun, ASoftLimitTooLowForTheRunIsRaisedForItAndPutBack) {
  // Room for ten more files: forty ports need more, and the hard limit has it.
  const ChildRun run = run_in_child(kUnits, [](rlim_t open_now) { set_soft(open_now + 10); });
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << " " << run.messages;
  ASSERT_EQ(run.results.size(), kUnits);
  for (const std::string& r : run.results) EXPECT_EQ(r, "1 1 ");
  EXPECT_EQ(run.messages, "");
  EXPECT_FALSE(run.soft_before.empty());
  EXPECT_EQ(run.soft_after, run.soft_before);
}

TEST_F(PortRun, AHardLimitTooLowForTheRunMakesWavesThatEveryPortGetsItsTurnInAndSaysSo) {
  // The files open before the run and the run's own spare ones, and room for about a third of the ports.
  const ChildRun run = run_in_child(kUnits, [](rlim_t open_now) { set_both(open_now + 32 + kUnits / 3); });
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << " " << run.messages;
  ASSERT_EQ(run.results.size(), kUnits);
  for (const std::string& r : run.results) EXPECT_EQ(r, "1 1 ");
  EXPECT_NE(
      run.messages.find(std::to_string(kUnits) + " ports need more files open at once than this process "
                                                 "may have (at most "),
      std::string::npos)
      << run.messages;
  EXPECT_NE(run.messages.find(", the hard limit: ulimit -Hn): they go in "), std::string::npos)
      << run.messages;
  EXPECT_EQ(run.messages.find('\n'), run.messages.size() - 1) << "said once: " << run.messages;
}

TEST_F(PortRun, AStopEndsTheWaveUnderWayAndTheWavesAfterItDoNotBegin) {
  // The first unit's answer brings a stop signal, as Ctrl-C in the middle of the first wave.
  class Interrupter final : public test::ClockPeer {
   public:
    void act(LinkClock::time_point) override {
      if (!raised_) ::raise(SIGINT);
      raised_ = true;
    }

   private:
    bool raised_ = false;
  };
  static Interrupter interrupter;
  const ChildRun run = run_in_child(
      kUnits, [](rlim_t open_now) { set_both(open_now + 32 + kUnits / 3); },
      [](Fleet& fleet) { fleet.clock.add_peer(interrupter); });
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << " " << run.messages;
  ASSERT_EQ(run.results.size(), kUnits);
  EXPECT_EQ(run.results.front().substr(0, 4), "1 0 ") << run.results.front();
  EXPECT_EQ(run.results.back(), "0 0 stopped before its turn");
}

}  // namespace
}  // namespace kd714::tools
