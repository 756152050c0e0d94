// kd714-unit: a simulated KD-714 unit at the other end of the program's serial line. It opens the line
// (a pseudo-terminal or a serial device), answers reads and sends as the unit does, logs each exchange
// on standard error and serves until a signal ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM); it then closes the line in order, putting a device's settings back and removing the
// link, which would otherwise point at a pseudo-terminal that some other program soon gets.
//
// What the unit does lives in the library beside this file (options, exchange, line, serve); this is
// only the program around it.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "link/codec/protocol.hpp"
#include "link/port/line_settings.hpp"
#include "link/unit/exchange.hpp"
#include "link/unit/line.hpp"
#include "link/unit/options.hpp"
#include "link/unit/serve.hpp"
#include "platform/sigchain/sigchain.hpp"

namespace kd714::unit {
namespace {

// Beside the stop signals, the others whose default would end the unit without closing its line.
constexpr int kAlsoStop[] = {SIGUSR1, SIGUSR2, SIGALRM};

volatile sig_atomic_t g_stop = 0;

void on_stop(int, siginfo_t*, void*) { g_stop = 1; }

int main_unit(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "kd714-unit: %s\nUsage: kd714-unit [OPTION]...\nTry 'kd714-unit --help'.\n",
                 error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("kd714-unit " KD714_VERSION);
    return 0;
  }
  SwitchMap map{};
  if (!initial_map(options.map, map, error)) {
    std::fprintf(stderr, "kd714-unit: %s\n", error.c_str());
    return 1;
  }

  // The stop signals reach us only inside ppoll, so none is lost between a test of g_stop and the wait.
  // They are caught even where they were ignored at start (a background job's SIGINT): the unit is
  // stopped by them, and always in order.
  sigset_t block = sigchain::stop_set();
  for (const int sig : kAlsoStop) sigaddset(&block, sig);
  sigset_t unblocked;
  sigprocmask(SIG_BLOCK, &block, &unblocked);
  sigchain::push_all(sigchain::kStopSignals, on_stop, sigchain::WhenIgnored::Catch);
  sigchain::push_all(kAlsoStop, on_stop, sigchain::WhenIgnored::Catch);
  signal(SIGPIPE, SIG_IGN);
  for (const int sig : sigchain::kStopSignals) sigdelset(&unblocked, sig);
  for (const int sig : kAlsoStop) sigdelset(&unblocked, sig);

  std::unique_ptr<TtyLine> line = options.device.empty() ? TtyLine::open_pty(options.link, error)
                                                         : TtyLine::open_device(options.device, error);
  if (!line) {
    std::fprintf(stderr, "kd714-unit: %s\n", error.c_str());
    return 1;
  }
  announce_on_stdout(*line);
  log_to_stderr("serving on " + line->name() + (options.link.empty() ? "" : " (link " + options.link + ")") +
                "; map " + (options.map.empty() ? "default" : options.map) +
                (options.save.empty() ? "" : "; saving to " + options.save) + describe_options(options));

  Unit::AcceptHook hook;
  if (!options.save.empty()) {
    const std::string path = options.save;
    hook = [path](const SwitchMap& received) { return save_map(path, received); };
  }
  Unit unit(map, options.faults, hook);
  ServerHooks hooks;
  hooks.log = log_to_stderr;
  hooks.announce = announce_on_stdout;
  // --pace-rate paces as --pace does, at a character time of its own rate.
  LineSettings paced = kLine;
  if (options.pace_rate) paced.bits_per_second = *options.pace_rate;
  Server server(options.pace || options.pace_rate, *line, unit, hooks, pauses_of(options), paced.char_time());
  return server.run(g_stop, unblocked);
}

}  // namespace
}  // namespace kd714::unit

int main(int argc, char** argv) { return kd714::unit::main_unit(argc, argv); }
