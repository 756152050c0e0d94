// kd714: the configuration program of the KD-714 digital talkback unit. With no arguments the
// interactive program; with a command, that command (see kd714 --help).
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "console/terminal/backend.hpp"
#include "link/bioscom.hpp"
#include "link/line/open_line.hpp"
#include "link/port/line_port.hpp"
#include "link/port_events.hpp"
#include "link/transfer.hpp"
#include "link/tty/serial_posix.hpp"
#include "shell/cli/cli.hpp"
#include "shell/cli/values/status.hpp"
#include "shell/cli/values/values.hpp"
#include "shell/menu/menu.hpp"

namespace {

// The port of the screens: the device of --port, else of KD714_PORT (looked up at each opening), or a
// network serial server when either names one.
std::unique_ptr<kd714::SerialPort> make_port(const std::string& port_path, std::string& error) {
  std::string source = "--port";
  // An empty or bad KD714_PORT names no port: said at start, never the default device instead.
  if (port_path.empty() && !kd714::values::port_environment_ok(error)) return nullptr;
  const std::string name = port_path.empty() ? kd714::configured_port(&source) : port_path;
  std::unique_ptr<kd714::ByteStream> line = kd714::make_line(
      port_path, std::chrono::milliseconds{kd714::kSerialTimeoutMs}, kd714::system_link_clock(), error);
  if (!line) {
    error = source + ": " + name + ": " + error;
    return nullptr;
  }
  return std::make_unique<kd714::LinePort>(std::move(line));
}

int run_interactive(const std::string& port_path) {
  std::string error;
  std::unique_ptr<kd714::SerialPort> port = make_port(port_path, error);
  if (!port) {
    std::cerr << "kd714: " << error << "\n";
    return kd714::kTrouble;
  }
  int status = 0;
  {
    kd714::TerminalBackend terminal;
    kd714::Console console(terminal);
    // A signal that ends the program puts the serial device's settings back before the terminal's.
    const kd714::TtySignalRestore restore_device;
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

// The interactive program, and an exception that reached it told once the terminal is the shell's again.
int interactive(const std::string& port_path) {
  try {
    return run_interactive(port_path);
  } catch (const std::exception& e) {
    std::cerr << "kd714: internal error: " << e.what() << std::endl;
  }
  return kd714::kTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) return interactive("");
  const kd714::CliOutcome outcome = kd714::run_cli(argc, argv);
  if (!outcome.interactive) return outcome.status;
  return interactive(outcome.port);
}
