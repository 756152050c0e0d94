// kd714 read, kd714 send, kd714 verify and kd714 port: the unit from the command line.
#include "link/tools/commands.hpp"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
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
#include "link/tools/port_run.hpp"
#include "link/tools/progress.hpp"
#include "link/tools/timeouts.hpp"
#include "link/tty/diagnose.hpp"
#include "link/tty/serial_posix.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/tools/analysis.hpp"
#include "mapfile/tools/map_input.hpp"
#include "mapfile/tools/names_option.hpp"
#include "shell/cli/values/options.hpp"
#include "shell/cli/values/status.hpp"
#include "shell/cli/values/values.hpp"

namespace kd714 {

namespace {

struct Options {
  std::vector<std::string> ports;
  std::string file;
  double timeout = 0;  // seconds; 0: the defaults
  bool verify = false;
  bool quiet = false;
  std::string names;  // send: the names of the panels, for what a verify finds different
};

// Live lines unless quiet; run_ports draws them only where standard error is a terminal.
tools::RunOptions run_options(const Options& o) {
  return {.timeouts = tools::timeouts_of(o.timeout), .live = !o.quiet};
}

std::string took(engine::Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.1f s)", std::chrono::duration<double>(d).count());
  return text;
}

// One port of a command as its outcome line tells it.
struct Port {
  tools::PortResult result;
  std::vector<std::string> findings;  // what a verify found different
  std::string outcome;                // the outcome line, without the port and the time
  bool ok = false;
};

// The outcome lines, in the order of the ports; failures only when quiet.
void report(const std::vector<Port>& ports, bool quiet) {
  for (const Port& p : ports) {
    if (p.ok && quiet) continue;
    std::cerr << net::escaped(p.result.port) << ": " << p.outcome << took(p.result.elapsed) << "\n";
    for (const std::string& f : p.findings) std::cerr << net::escaped(p.result.port) << ":   " << f << "\n";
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

// A verify's findings for one port: the outcome line with the counts, and the first differences, each
// with the file's value and the unit's.
void verify_findings(Port& p, const SwitchMap& sent, const SwitchMap& unit, const names::Names& names) {
  // Whole entries on both sides, named where names are given, so that each reads as the file's and the
  // unit's.
  const std::vector<tools::Finding> found = tools::diff_maps(sent, unit, names, tools::DiffWords::kEntries);
  if (found.empty()) return;
  p.outcome =
      "verify failed: the unit holds another map: " + tools::differ_words(tools::count_differences(found));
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

// The port of a command that was given no --port: KD714_PORT's, else the default; where it came from in
// source. A bad KD714_PORT is bad usage, told on standard error: nothing then.
std::optional<std::string> configured(std::string* source = nullptr) {
  std::string error;
  if (!values::port_environment_ok(error)) {
    std::cerr << error << "\n";
    return std::nullopt;
  }
  return configured_port(source);
}

int run_read(const Options& o) {
  const std::optional<std::string> port = o.ports.empty() ? configured() : o.ports[0];
  if (!port) return kTrouble;
  // A map file is binary: it goes to a file or a pipe, never onto the screen.
  if (o.file == "-" && ::isatty(STDOUT_FILENO)) {
    std::cerr << "will not write a map file to a terminal; name a file or redirect\n";
    return kTrouble;
  }
  StopSignals stop;
  const std::vector<tools::PortJob> jobs{{.port = *port, .task = engine::Task::kRead}};
  std::vector<Port> ports(1);
  Port& p = ports[0];
  p.result = tools::run_ports(jobs, run_options(o), stop)[0];
  int status = 1;
  if (!p.result.done()) {
    p.outcome = p.result.detail;
  } else if (stop.caught() == 0 && write_map_file(o.file, p.result.received, std::cerr)) {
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

// The ports of a command for several units: those given, else the configured one; none (status 2) when
// the configured one is bad or a port is given twice (both told).
std::optional<std::vector<std::string>> ports_of(const Options& o) {
  std::vector<std::string> paths = o.ports;
  if (paths.empty()) {
    const std::optional<std::string> port = configured();
    if (!port) return std::nullopt;
    paths.push_back(*port);
  }
  if (!distinct_ports(paths)) return std::nullopt;
  return paths;
}

// The end of a command for several units: each port's outcome (its failure, else what done says of its
// exchange), the outcome lines, and the stop signal's end where one came. 0 when every port is ok, else 1.
int finish(const std::vector<tools::PortResult>& results, bool quiet, StopSignals& stop,
           const std::function<void(Port&)>& done) {
  std::vector<Port> ports(results.size());
  int status = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    Port& p = ports[i];
    p.result = results[i];
    if (!p.result.done())
      p.outcome = p.result.detail;
    else
      done(p);
    if (!p.ok) status = 1;
  }
  report(ports, quiet);
  stop.end_if_caught();
  return status;
}

int run_send(const Options& o) {
  const std::optional<std::vector<std::string>> paths = ports_of(o);
  if (!paths) return kTrouble;
  // Only a verify names panels, in what it finds different: a plain send never reads the names.
  const std::optional<names::Names> names =
      o.verify ? tools::load_names(o.names, std::cerr) : std::optional<names::Names>(names::Names{});
  if (!names) return kTrouble;
  const std::optional<tools::MapInput> file = tools::read_map_input(o.file, std::cerr);
  if (!file) return kTrouble;
  const SwitchMap& map = file->map;
  StopSignals stop;
  const engine::Task task = o.verify ? engine::Task::kSendVerify : engine::Task::kSend;
  std::vector<tools::PortJob> jobs;
  for (const std::string& path : *paths) jobs.push_back({.port = path, .task = task, .map = map});
  return finish(tools::run_ports(jobs, run_options(o), stop), o.quiet, stop, [&](Port& p) {
    if (!o.verify) {
      p.ok = true;
      p.outcome = "sent and accepted";
    } else {
      p.outcome = "sent, accepted and verified";
      verify_findings(p, map, p.result.received, *names);
      p.ok = p.findings.empty();
    }
  });
}

// kd714 verify: reads each unit and tells whether it holds FILE's map, as send --verify tells it after
// its send; nothing is sent.
int run_verify(const Options& o) {
  const std::optional<std::vector<std::string>> paths = ports_of(o);
  if (!paths) return kTrouble;
  const std::optional<names::Names> names = tools::load_names(o.names, std::cerr);
  if (!names) return kTrouble;
  const std::optional<tools::MapInput> file = tools::read_map_input(o.file, std::cerr);
  if (!file) return kTrouble;
  StopSignals stop;
  std::vector<tools::PortJob> jobs;
  for (const std::string& path : *paths) jobs.push_back({.port = path, .task = engine::Task::kRead});
  return finish(tools::run_ports(jobs, run_options(o), stop), o.quiet, stop, [&](Port& p) {
    p.outcome = "verified: the unit holds the map of " + input_name(o.file);
    verify_findings(p, file->map, p.result.received, *names);
    p.ok = p.findings.empty();
  });
}

// kd714 port's port: --port or the argument PORT (one of them), else the configured one.
struct PortOptions {
  std::vector<std::string> option;  // --port
  std::string argument;             // PORT
};

int run_port(const PortOptions& o) {
  if (!o.option.empty() && !o.argument.empty()) {
    std::cerr << "the port is given twice, as --port and as PORT: give it once\n";
    return kTrouble;
  }
  std::string source = o.option.empty() ? "the argument" : "--port";
  std::optional<std::string> given;
  if (!o.option.empty()) given = o.option[0];
  if (!o.argument.empty()) given = o.argument;
  const std::optional<std::string> path = given ? given : configured(&source);
  if (!path) return kTrouble;
  std::string error;
  const std::optional<net::PortName> name = net::parse_port_name(*path, error);
  if (!name) {
    std::cerr << net::escaped(*path) << ": " << error << "\n";
    return kTrouble;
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
  const PortReport r = diagnose_port(*path);
  std::cout << tools::format_port_report(r, source) << tools::format_serial_devices(list_serial_devices());
  std::cout.flush();
  return r.usable() ? 0 : 1;
}

constexpr const char* kOnePort = "a serial device or a port URL (else KD714_PORT, else /dev/ttyS0)";
constexpr const char* kSeveralPorts =
    "a serial device or a port URL; give it several times for several units at once";

// --port: one value each time it is given, never the words after it.
CLI::Option* add_port(CLI::App& sub, std::vector<std::string>& ports, const char* help) {
  return sub.add_option("--port", ports, help)
      ->type_name(values::kDevice)
      ->check(values::device())
      ->type_size(1)
      ->expected(1)
      ->allow_extra_args(false);
}

}  // namespace

void add_unit_commands(CLI::App& app, int& status) {
  auto read = std::make_shared<Options>();
  CLI::App* r = app.add_subcommand("read", "Reads the unit's map into FILE (- for standard output).");
  add_port(*r, read->ports, kOnePort);
  values::add_timeout_option(*r, read->timeout, values::Exchanges::kReads);
  values::add_quiet_option(*r, read->quiet);
  r->add_option("FILE", read->file, "the map file to write")->required();
  r->callback([read, &status] { status = run_read(*read); });

  auto send = std::make_shared<Options>();
  CLI::App* s =
      app.add_subcommand("send", "Sends FILE (- for standard input) into the unit, or into each unit.");
  add_port(*s, send->ports, kSeveralPorts)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  s->add_flag("--verify", send->verify, "read the map back once the unit has taken it and compare");
  tools::add_names_option(*s, send->names);
  values::add_timeout_option(*s, send->timeout, values::Exchanges::kSends);
  values::add_quiet_option(*s, send->quiet);
  s->add_option("FILE", send->file, "the map file, its text form or its JSON (- for standard input)")
      ->required();
  s->callback([send, &status] { status = run_send(*send); });

  auto verify = std::make_shared<Options>();
  CLI::App* v = app.add_subcommand(
      "verify", "Reads the unit, or each unit, and tells whether it holds the map of FILE; sends nothing.");
  add_port(*v, verify->ports, kSeveralPorts)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  tools::add_names_option(*v, verify->names);
  values::add_timeout_option(*v, verify->timeout, values::Exchanges::kReads);
  values::add_quiet_option(*v, verify->quiet);
  v->add_option("FILE", verify->file, "the map file, its text form or its JSON (- for standard input)")
      ->required();
  v->footer(
      "Status: 0 every unit holds the map, 1 a unit holds another map or could not be read, 2 trouble.");
  v->callback([verify, &status] { status = run_verify(*verify); });

  auto port = std::make_shared<PortOptions>();
  CLI::App* p = app.add_subcommand(
      "port",
      "Tells what stands between this user and the port, and the serial devices there are; sends nothing.");
  add_port(*p, port->option, kOnePort);
  p->add_option("PORT", port->argument, "the same as --port: kd714 port rfc2217://rack-pc:2217")
      ->check(values::device());
  p->callback([port, &status] { status = run_port(*port); });
}

}  // namespace kd714
