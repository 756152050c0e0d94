// kd714: the configuration program of the KD-714 digital talkback unit. With no arguments the
// interactive program; with a command, that command (see kd714 --help).
#include <memory>
#include <string>

#include "console/console.hpp"
#include "console/terminal/backend.hpp"
#include "link/bioscom.hpp"
#include "link/port_events.hpp"
#include "link/tty/serial_posix.hpp"
#include "shell/cli/cli.hpp"
#include "shell/menu/menu.hpp"

namespace {

int run_interactive(const std::string& port_path) {
  kd714::TerminalBackend terminal;
  kd714::Console console(terminal);
  kd714::set_console(&console);
  auto port = port_path.empty() ? std::make_unique<kd714::PosixSerialPort>()
                                : std::make_unique<kd714::PosixSerialPort>(port_path);
  kd714::set_serial_port(port.get());
  // Waits for the unit's answer wake on the port as well as on the keyboard.
  kd714::PortEvents port_events(*port);
  console.add_event_source(port_events);
  const int status = kd714::run_menu();
  console.remove_event_source(port_events);
  kd714::set_serial_port(nullptr);
  console.flush();
  kd714::set_console(nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) return run_interactive("");
  const kd714::CliOutcome outcome = kd714::run_cli(argc, argv);
  if (!outcome.interactive) return outcome.status;
  return run_interactive(outcome.port);
}
