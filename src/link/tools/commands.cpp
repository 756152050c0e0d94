// kd714 read, kd714 send and kd714 port: the unit from the command line.
#include "link/tools/commands.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/engine/engine.hpp"
#include "link/net/socket/net_line.hpp"
#include "link/net/url.hpp"
#include "link/signals/stop_signals.hpp"
#include "link/tools/port_report.hpp"
#include "link/tools/progress.hpp"
#include "link/tty/diagnose.hpp"
#include "link/tty/serial_posix.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/tools/analysis.hpp"
#include "mapfile/tools/names_option.hpp"
#include "shell/cli/values/values.hpp"

namespace kd714 {

namespace {

constexpr std::chrono::milliseconds kRedraw{100};

struct Options {
  std::vector<std::string> ports;
  std::string file;
  double timeout = 0;  // seconds; 0: the defaults
  bool verify = false;
  bool quiet = false;
  std::string names;  // send: the names of the panels, for what a verify finds different
};

engine::Timeouts timeouts_of(const Options& o) {
  engine::Timeouts t;
  if (o.timeout > 0) {
    const std::chrono::milliseconds ms{static_cast<long long>(std::llround(o.timeout * 1000.0))};
    t.answer = t.between = t.reply = std::max(ms, std::chrono::milliseconds{1});
  }
  return t;
}

std::string took(engine::Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.1f s)", std::chrono::duration<double>(d).count());
  return text;
}

// One port of a command: the device, or the connection to a network serial server, opened and set up
// for the line, or why it could not be.
struct Port {
  std::string path;
  std::unique_ptr<PosixSerialPort> device;
  std::unique_ptr<ByteStream> device_stream;
  std::unique_ptr<net::NetLine> net;  // while it opens, and once open
  std::string failure;                // empty when open
  std::unique_ptr<engine::Exchange> exchange;
  std::vector<std::string> findings;  // what a verify found different
  std::string outcome;                // the outcome line, without the port and the time
  bool ok = false;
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
void run_exchanges(std::vector<Port>& ports, const StopSignals& stop, bool quiet) {
  std::vector<engine::Exchange*> running;
  for (Port& p : ports) {
    if (p.exchange) running.push_back(p.exchange.get());
  }
  std::optional<tools::LiveLines> live;
  if (!quiet && ::isatty(STDERR_FILENO)) live.emplace(STDERR_FILENO);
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
        lines.push_back(tools::progress_line(net::escaped(p.path), p.exchange->progress(now)));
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

// The outcome lines, in the order of the ports; failures only when quiet.
void report(const std::vector<Port>& ports, bool quiet) {
  const auto now = engine::Clock::now();
  for (const Port& p : ports) {
    if (p.ok && quiet) continue;
    std::cerr << net::escaped(p.path) << ": " << p.outcome
              << (p.exchange ? took(p.exchange->elapsed(now)) : took({})) << "\n";
    for (const std::string& f : p.findings) std::cerr << net::escaped(p.path) << ":   " << f << "\n";
  }
}

bool distinct_ports(const std::vector<std::string>& ports) {
  std::set<std::string> seen;
  for (const std::string& path : ports) {
    char buffer[PATH_MAX];
    const std::string key = ::realpath(path.c_str(), buffer) != nullptr ? buffer : path;
    if (!seen.insert(key).second) {
      std::cerr << path << ": given more than once\n";
      return false;
    }
  }
  return true;
}

// The differences a verify prints, at most this many per port.
constexpr std::size_t kShownDifferences = 5;

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A verify's findings for one port: the outcome line with the counts, and the first differences, each
// with the file's value and the unit's.
void verify_findings(Port& p, const SwitchMap& sent, const SwitchMap& unit, const names::Names& names) {
  // Whole entries on both sides, named where names are given, so that each reads as the file's and the
  // unit's.
  const std::vector<tools::Finding> found = tools::diff_maps(sent, unit, names, tools::DiffWords::kEntries);
  if (found.empty()) return;
  std::size_t switches = 0, groups = 0;
  for (const tools::Finding& f : found) (f.group != 0 ? groups : switches) += 1;
  std::string counts;
  if (switches > 0) counts = count_of(switches, "switch", "switches");
  if (groups > 0) counts += (counts.empty() ? "" : " and ") + count_of(groups, "group", "groups");
  p.outcome =
      "verify failed: the unit holds another map: " + counts + (found.size() == 1 ? " differs" : " differ");
  if (found.size() > kShownDifferences)
    p.outcome += "; the first " + std::to_string(kShownDifferences) +
                 " follow, `kd714 read` and `kd714 diff` give the rest";
  for (std::size_t i = 0; i < found.size() && i < kShownDifferences; ++i) {
    tools::Finding f = found[i];
    // diff's "what" is "FILE'S -> UNIT'S"; said here in words, since which side is which is not obvious.
    const std::size_t arrow = f.what.find(" -> ");
    if (arrow != std::string::npos)
      f.what = "the file has " + f.what.substr(0, arrow) + ", the unit " + f.what.substr(arrow + 4);
    p.findings.push_back(tools::format_finding(f, names));
  }
}

int run_read(const Options& o) {
  // A map file is binary: it goes to a file or a pipe, never onto the screen.
  if (o.file == "-" && ::isatty(STDOUT_FILENO)) {
    std::cerr << "will not write a map file to a terminal; name a file or redirect\n";
    return 2;
  }
  std::vector<Port> ports(1);
  ports[0].path = o.ports.empty() ? configured_port() : o.ports[0];
  StopSignals stop;
  Port& p = ports[0];
  open_port(p, timeouts_of(o));
  open_network(ports, stop);
  if (p.failure.empty())
    p.exchange =
        std::make_unique<engine::Exchange>(*stream_of(p), engine::Task::kRead, SwitchMap{}, timeouts_of(o));
  run_exchanges(ports, stop, o.quiet);
  int status = 1;
  if (!p.exchange) {
    p.outcome = p.failure;
  } else if (p.exchange->outcome() != engine::Outcome::kDone) {
    p.outcome = p.exchange->detail();
  } else if (stop.caught() == 0 && write_map_file(o.file, p.exchange->received(), std::cerr)) {
    p.ok = true;
    p.outcome = "read into " + output_name(o.file) + ", checksum good";
    status = 0;
  } else {
    p.outcome = "read, but not written to " + output_name(o.file);
    status = 2;
  }
  report(ports, o.quiet);
  stop.end_if_caught();
  return status;
}

int run_send(const Options& o) {
  const std::vector<std::string> paths =
      o.ports.empty() ? std::vector<std::string>{configured_port()} : o.ports;
  if (!distinct_ports(paths)) return 2;
  const std::optional<names::Names> names = tools::load_names(o.names, std::cerr);
  if (!names) return 2;
  const std::optional<SwitchMap> map = read_map_file(o.file, std::cerr);
  if (!map) return 2;
  StopSignals stop;
  std::vector<Port> ports(paths.size());
  const engine::Task task = o.verify ? engine::Task::kSendVerify : engine::Task::kSend;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Port& p = ports[i];
    p.path = paths[i];
    open_port(p, timeouts_of(o));
  }
  open_network(ports, stop);
  for (Port& p : ports) {
    if (p.failure.empty())
      p.exchange = std::make_unique<engine::Exchange>(*stream_of(p), task, *map, timeouts_of(o));
  }
  run_exchanges(ports, stop, o.quiet);
  int status = 0;
  for (Port& p : ports) {
    if (!p.exchange) {
      p.outcome = p.failure;
    } else if (p.exchange->outcome() != engine::Outcome::kDone) {
      p.outcome = p.exchange->detail();
    } else if (!o.verify) {
      p.ok = true;
      p.outcome = "sent and accepted";
    } else {
      p.outcome = "sent, accepted and verified";
      verify_findings(p, *map, p.exchange->received(), *names);
      p.ok = p.findings.empty();
    }
    if (!p.ok) status = 1;
  }
  report(ports, o.quiet);
  stop.end_if_caught();
  return status;
}

int run_port(const std::vector<std::string>& given) {
  std::string source = "--port";
  const std::string path = given.empty() ? configured_port(&source) : given[0];
  std::string error;
  const std::optional<net::PortName> name = net::parse_port_name(path, error);
  if (!name) {
    std::cerr << "kd714 port: " << net::escaped(path) << ": " << error << "\n";
    return 2;
  }
  if (name->network()) {
    StopSignals stop;
    net::NetLine line(*name, engine::Timeouts{}.answer);
    line.open_waiting(stop.fd());
    if (line.opening()) line.stop();
    std::cout << tools::format_net_report(line, source);
    std::cout.flush();
    stop.end_if_caught();
    return line.opened() ? 0 : 1;
  }
  const PortReport r = diagnose_port(path);
  std::cout << tools::format_port_report(r, source) << tools::format_serial_devices(list_serial_devices());
  std::cout.flush();
  return r.usable() ? 0 : 1;
}

void add_timeout(CLI::App& sub, Options& o) {
  sub.add_option(
         "--timeout", o.timeout,
         "seconds for every wait (default 5 for an answer and between characters, 30 for a send's reply)")
      ->type_name(values::kSeconds)
      ->check(values::seconds(0.001, 86400.0));
}

}  // namespace

void add_unit_commands(CLI::App& app, int& status) {
  auto read = std::make_shared<Options>();
  CLI::App* r = app.add_subcommand("read", "Reads the unit's map into FILE (- for standard output).");
  r->add_option("--port", read->ports, "a serial device or a port URL (else KD714_PORT, else /dev/ttyS0)")
      ->type_name(values::kDevice)
      ->check(values::device())
      ->type_size(1)
      ->expected(1);
  add_timeout(*r, *read);
  r->add_flag("--quiet,-q", read->quiet, "print only failures");
  r->add_option("FILE", read->file, "the map file to write")->required();
  r->callback([read, &status] { status = run_read(*read); });

  auto send = std::make_shared<Options>();
  CLI::App* s =
      app.add_subcommand("send", "Sends FILE (- for standard input) into the unit, or into each unit.");
  s->add_option("--port", send->ports,
                "a serial device or a port URL; give it several times for several units at once")
      ->type_name(values::kDevice)
      ->check(values::device())
      ->type_size(1)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  s->add_flag("--verify", send->verify, "read the map back once the unit has taken it and compare");
  tools::add_names_option(*s, send->names);
  add_timeout(*s, *send);
  s->add_flag("--quiet,-q", send->quiet, "print only failures");
  s->add_option("FILE", send->file, "the map file to send")->required();
  s->callback([send, &status] { status = run_send(*send); });

  auto port = std::make_shared<std::vector<std::string>>();
  CLI::App* p = app.add_subcommand(
      "port",
      "Tells what stands between this user and the port, and the serial devices there are; sends nothing.");
  p->add_option("--port", *port, "a serial device or a port URL (else KD714_PORT, else /dev/ttyS0)")
      ->type_name(values::kDevice)
      ->check(values::device())
      ->type_size(1)
      ->expected(1);
  p->callback([port, &status] { status = run_port(*port); });
}

}  // namespace kd714
