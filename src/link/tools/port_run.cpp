// Opening the ports of a run and running their exchanges together.
#include "link/tools/port_run.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "link/engine/fd_stream.hpp"
#include "link/net/socket/net_line.hpp"
#include "link/net/url.hpp"
#include "link/tools/port_report.hpp"
#include "link/tools/progress.hpp"
#include "link/tty/diagnose.hpp"
#include "link/tty/serial_posix.hpp"

namespace kd714::tools {

namespace {

constexpr std::chrono::milliseconds kRedraw{100};

// One port of a run: the device, or the connection to a network serial server, opened and set up for
// the line, or why it could not be.
struct Port {
  std::string path;
  std::unique_ptr<PosixSerialPort> device;
  std::unique_ptr<ByteStream> device_stream;
  std::unique_ptr<net::NetLine> net;  // while it opens, and once open
  std::string failure;                // empty when open
  std::unique_ptr<engine::Exchange> exchange;
};

ByteStream* stream_of(Port& p) {
  if (p.net) return p.net.get();
  return p.device_stream.get();
}

// A local device is opened at once; a network port starts to connect (open_network takes it on).
void open_port(Port& p, const engine::Timeouts& timeouts) {
  std::string error;
  const std::optional<net::PortName> name = net::parse_port_name(p.path, error);
  if (!name) {
    p.failure = error;
    return;
  }
  if (name->network()) {
    p.net = std::make_unique<net::NetLine>(*name, timeouts.answer);
    p.net->start(engine::Clock::now());
    return;
  }
  p.device = std::make_unique<PosixSerialPort>(p.path);
  p.device->init(kLinkSettings);
  if (p.device->fd() >= 0) {
    p.device_stream = std::make_unique<engine::PortStream>(*p.device);
    return;
  }
  p.device.reset();
  const PortReport report = diagnose_port(p.path);
  p.failure = report.problem();
  if (report.kind == PortReport::Kind::kMissing)
    p.failure += "; 'kd714 port' lists the serial devices there are";
  if (p.failure.empty()) p.failure = "cannot be opened and set up for the line";
}

// Takes the network ports' connections on, all at once, until each is open or has failed; a stop signal
// gives up those still opening. A port that fails keeps its reason as its outcome.
void open_network(std::vector<Port>& ports, const StopSignals& stop) {
  for (;;) {
    std::vector<pollfd> fds{{stop.fd(), POLLIN, 0}};
    std::vector<Port*> opening;
    std::optional<engine::Clock::time_point> wake;
    for (Port& p : ports) {
      if (!p.net || !p.net->opening()) continue;
      opening.push_back(&p);
      fds.push_back({p.net->events() != 0 ? p.net->poll_fd() : -1, p.net->events(), 0});
      if (const auto d = p.net->deadline(); d && (!wake || *d < *wake)) wake = d;
    }
    if (opening.empty()) break;
    int ms = -1;
    if (wake) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - engine::Clock::now()).count();
      ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    const int ready = ::poll(fds.data(), fds.size(), ms);
    const auto now = engine::Clock::now();
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      for (Port* p : opening) p->net->stop();
      break;
    }
    for (std::size_t i = 0; i < opening.size(); ++i)
      opening[i]->net->advance(now, ready > 0 ? fds[i + 1].revents : short{0});
  }
  for (Port& p : ports) {
    if (p.net && !p.net->opened()) {
      p.failure = p.net->why();
      p.net.reset();
    }
  }
}

// Runs the exchanges of the ports that opened, with live lines on a terminal, and lets the ports go.
void run_exchanges(std::vector<Port>& ports, const StopSignals& stop, bool live_lines) {
  std::vector<engine::Exchange*> running;
  for (Port& p : ports) {
    if (p.exchange) running.push_back(p.exchange.get());
  }
  std::optional<LiveLines> live;
  if (live_lines && ::isatty(STDERR_FILENO) != 0) live.emplace(STDERR_FILENO);
  auto draw = [&] {
    if (!live) return;
    const auto now = engine::Clock::now();
    std::vector<std::string> lines;
    for (const Port& p : ports) {
      if (!p.exchange) {
        lines.push_back(p.path + "  failed");
      } else if (p.exchange->finished()) {
        lines.push_back(p.path + (p.exchange->outcome() == engine::Outcome::kDone ? "  done" : "  failed"));
      } else {
        lines.push_back(progress_line(net::escaped(p.path), p.exchange->progress(now)));
      }
    }
    live->draw(lines);
  };
  // A send that ends before its reply has thrown away what its port still held of the block (the
  // engine does it as it finishes), so letting the port go does not hand the unit the rest.
  engine::run(running, stop.fd(), live ? std::function<void()>(draw) : std::function<void()>(), kRedraw);
  for (Port& p : ports) {
    if (p.net) p.net->close();
    if (p.device) p.device->release();
  }
  if (live) live->clear();
}

}  // namespace

std::vector<PortResult> run_ports(const std::vector<PortJob>& jobs, const RunOptions& options,
                                  const StopSignals& stop) {
  std::vector<Port> ports(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    ports[i].path = jobs[i].port;
    open_port(ports[i], options.timeouts);
  }
  open_network(ports, stop);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Port& p = ports[i];
    if (p.failure.empty())
      p.exchange =
          std::make_unique<engine::Exchange>(*stream_of(p), jobs[i].task, jobs[i].map, options.timeouts);
  }
  run_exchanges(ports, stop, options.live);
  const auto now = engine::Clock::now();
  std::vector<PortResult> results(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Port& p = ports[i];
    PortResult& r = results[i];
    r.port = p.path;
    if (!p.exchange) {
      r.detail = p.failure;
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
