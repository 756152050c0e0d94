// kd714: the configuration program of the KD-714 digital talkback unit. With no arguments the
// interactive program; with a command, that command (see kd714 --help).
#include <signal.h>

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
#include "link/tty/uucp_lock.hpp"
#include "platform/sigchain/sigchain.hpp"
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

// The screens' run: the terminal, the console on it, the serial device's settings and lock files put
// back by a stop signal, and the port. However the screens end (Q, or the terminal gone), the port is let
// go while the signal's guard is still in, so that a hang-up signal at any moment of that finds the
// device to put back and its lock files to remove; then the guard, the console and the terminal go.
class Screens {
 public:
  Screens(kd714::SerialPort& port, std::unique_ptr<kd714::SerialPort>& owner) : owner_(owner), events_(port) {
    kd714::set_console(&console_);
    kd714::set_serial_port(&port);
    // Waits for the unit's answer wake on the port as well as on the keyboard.
    console_.add_event_source(events_);
  }
  ~Screens() {
    console_.remove_event_source(events_);
    kd714::set_serial_port(nullptr);
    owner_.reset();
    console_.flush();
    kd714::set_console(nullptr);
  }
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;

 private:
  kd714::TerminalBackend terminal_;
  kd714::Console console_{terminal_};
  // A signal that ends the program puts the serial device's settings back before the terminal's.
  const kd714::TtySignalRestore restore_device_;
  std::unique_ptr<kd714::SerialPort>& owner_;
  kd714::PortEvents events_;
};

int run_interactive(const std::string& port_path) {
  std::string error;
  std::unique_ptr<kd714::SerialPort> port = make_port(port_path, error);
  if (!port) {
    std::cerr << "kd714: " << error << "\n";
    return kd714::kTrouble;
  }
  // A lock file taken over from another process is told once the terminal is the shell's again.
  kd714::keep_lock_notes(true);
  int status = 0;
  bool lost = false;
  try {
    const Screens screens(*port, port);
    status = kd714::run_menu();
  } catch (const kd714::TerminalLost&) {
    lost = true;
  }
  // Why R or P found no line, which the screens do not say, once the terminal is the shell's again.
  for (const std::string& note : kd714::take_lock_notes()) std::cerr << "kd714: " << note << "\n";
  for (const std::string& note : kd714::take_port_notes()) std::cerr << "kd714: " << note << "\n";
  if (lost) {
    // Ended as the hang-up ends a program, now that everything is let go.
    kd714::sigchain::end_by(SIGHUP);
    return 128 + SIGHUP;  // the hang-up is ignored (nohup): the status a shell gives it all the same
  }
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
