// kd714: the configuration program of the KD-714 digital talkback unit.
#include "console/console.hpp"
#include "console/terminal/backend.hpp"
#include "link/bioscom.hpp"
#include "link/tty/serial_posix.hpp"
#include "shell/menu/menu.hpp"

int main() {
  kd714::TerminalBackend terminal;
  kd714::Console console(terminal);
  kd714::set_console(&console);
  kd714::PosixSerialPort port;
  kd714::set_serial_port(&port);
  const int status = kd714::run_menu();
  kd714::set_serial_port(nullptr);
  console.flush();
  kd714::set_console(nullptr);
  return status;
}
