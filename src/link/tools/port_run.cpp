// Opening the ports of a run and running their exchanges together.
#include "link/tools/port_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "link/line/open_line.hpp"
#include "link/net/url.hpp"
#include "link/tools/progress.hpp"

namespace kd714::tools {

namespace {

constexpr std::chrono::milliseconds kRedraw{100};

// One port of a run: its line, opened and set up for the exchange, or why it could not be.
struct Port {
  std::string path;
  std::string name;  // as its live line shows it
  std::unique_ptr<ByteStream> line;
  std::string failure;                // empty when open
  engine::Clock::duration opening{};  // how long a line that failed took to fail
  std::unique_ptr<engine::Exchange> exchange;
};

// Every port's line is opened at once, through the clock's wait (a device opens at once, the network
// servers' connections side by side); a stop signal gives up those still opening. A port that fails
// keeps its reason as its outcome.
void open_ports(std::vector<Port>& ports, const RunOptions& options, const StopSignals& stop) {
  LinkClock& clock = *options.clock;
  std::vector<ByteStream*> lines;
  for (Port& p : ports) {
    std::string error;
    p.line = make_line(p.path, options.timeouts.answer, clock, error);
    if (p.line)
      lines.push_back(p.line.get());
    else
      p.failure = error;
  }
  const auto started = clock.now();
  open_streams(lines, clock, stop.fd());
  const auto now = clock.now();
  for (Port& p : ports) {
    if (!p.line) continue;
    if (p.line->opened() && !p.line->set_up(kLine)) p.line->close();
    if (p.line->opened()) continue;
    p.failure = p.line->why();
    if (p.failure.empty()) p.failure = "cannot be opened and set up for the line";
    p.opening = now - started;
    p.line.reset();
  }
}

// Runs the exchanges of the ports that opened, with live lines on a terminal, and lets the ports go.
void run_exchanges(std::vector<Port>& ports, const StopSignals& stop, bool live_lines, LinkClock& clock) {
  std::vector<engine::Exchange*> running;
  for (Port& p : ports) {
    if (p.exchange) running.push_back(p.exchange.get());
  }
  std::optional<LiveLines> live;
  if (live_lines && ::isatty(STDERR_FILENO) != 0) live.emplace(STDERR_FILENO);
  auto draw = [&] {
    if (!live) return;
    const auto now = clock.now();
    std::vector<std::string> lines;
    std::size_t width = 0;  // the longest name as shown: the bars stand in one column
    for (const Port& p : ports) width = std::max(width, p.name.size());
    for (const Port& p : ports) {
      const std::string& name = p.name;
      if (!p.exchange) {
        lines.push_back(state_line(name, "failed", width));
      } else if (p.exchange->finished()) {
        lines.push_back(
            state_line(name, p.exchange->outcome() == engine::Outcome::kDone ? "done" : "failed", width));
      } else {
        lines.push_back(progress_line(name, p.exchange->progress(now), width));
      }
    }
    live->draw(lines);
  };
  // A send that ends before its reply has thrown away what its port still held of the block (the
  // engine does it as it finishes), so letting the port go does not hand the unit the rest.
  engine::run(running, stop.fd(), live ? std::function<void()>(draw) : std::function<void()>(), kRedraw,
              clock);
  for (Port& p : ports)
    if (p.line) p.line->close();
  if (live) live->clear();
}

}  // namespace

std::vector<PortResult> run_ports(const std::vector<PortJob>& jobs, const RunOptions& options,
                                  const StopSignals& stop) {
  std::vector<Port> ports(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    ports[i].path = jobs[i].port;
    ports[i].name = net::escaped(jobs[i].name.empty() ? jobs[i].port : jobs[i].name);
  }
  open_ports(ports, options, stop);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Port& p = ports[i];
    if (p.failure.empty())
      p.exchange = std::make_unique<engine::Exchange>(*p.line, jobs[i].task, jobs[i].map, options.timeouts);
  }
  run_exchanges(ports, stop, options.live, *options.clock);
  const auto now = options.clock->now();
  std::vector<PortResult> results(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Port& p = ports[i];
    PortResult& r = results[i];
    r.port = p.path;
    if (!p.exchange) {
      r.detail = p.failure;
      r.elapsed = p.opening;
      continue;
    }
    r.opened = true;
    r.outcome = p.exchange->outcome();
    r.elapsed = p.exchange->elapsed(now);
    if (r.outcome == engine::Outcome::kDone)
      r.received = p.exchange->received();
    else
      r.detail = p.exchange->detail();
  }
  return results;
}

}  // namespace kd714::tools
