// kd714: the configuration program of the KD-714 digital talkback unit.
#include "console/console.hpp"
#include "console/terminal_backend.hpp"
#include "shell/menu.hpp"

int main() {
  kd714::TerminalBackend terminal;
  kd714::Console console(terminal);
  kd714::set_console(&console);
  const int status = kd714::run_menu();
  console.flush();
  kd714::set_console(nullptr);
  return status;
}
