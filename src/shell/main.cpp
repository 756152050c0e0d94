// kd714: the configuration program of the KD-714 digital talkback unit. With no arguments the
// interactive program; with a command, that command (see kd714 --help).
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "console/terminal/backend.hpp"
#include "link/bioscom.hpp"
#include "link/net/socket/net_serial.hpp"
#include "link/net/url.hpp"
#include "link/port_events.hpp"
#include "link/transfer.hpp"
#include "link/tty/serial_posix.hpp"
#include "shell/cli/cli.hpp"
#include "shell/menu/menu.hpp"

namespace {

// The port of the screens: the device of --port, else of KD714_PORT (looked up at each opening), or a
// network serial server when either names one.
std::unique_ptr<kd714::SerialPort> make_port(const std::string& port_path, std::string& error) {
  std::string source = "--port";
  const std::string name = port_path.empty() ? kd714::configured_port(&source) : port_path;
  const std::optional<kd714::net::PortName> parsed = kd714::net::parse_port_name(name, error);
  if (!parsed) {
    error = source + ": " + name + ": " + error;
    return nullptr;
  }
  if (parsed->network()) return std::make_unique<kd714::net::NetSerialPort>(*parsed);
  if (port_path.empty()) return std::make_unique<kd714::PosixSerialPort>();
  return std::make_unique<kd714::PosixSerialPort>(port_path);
}

int run_interactive(const std::string& port_path) {
  std::string error;
  std::unique_ptr<kd714::SerialPort> port = make_port(port_path, error);
  if (!port) {
    std::cerr << "kd714: " << error << "\n";
    return 2;
  }
  int status = 0;
  {
    kd714::TerminalBackend terminal;
    kd714::Console console(terminal);
    kd714::set_console(&console);
    kd714::set_serial_port(port.get());
    // Waits for the unit's answer wake on the port as well as on the keyboard.
    kd714::PortEvents port_events(*port);
    console.add_event_source(port_events);
    status = kd714::run_menu();
    console.remove_event_source(port_events);
    kd714::set_serial_port(nullptr);
    console.flush();
    kd714::set_console(nullptr);
  }
  // Why R or P found no line, which the screens do not say, once the terminal is the shell's again.
  for (const std::string& note : kd714::take_port_notes()) std::cerr << "kd714: " << note << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) return run_interactive("");
  const kd714::CliOutcome outcome = kd714::run_cli(argc, argv);
  if (!outcome.interactive) return outcome.status;
  return run_interactive(outcome.port);
}
