// The question apply --confirm asks on the terminal once the new maps are in: the operator types "yes"
// and Enter within the time given, or the maps go back. The terminal is used as it stands (its own line
// editing), and what was typed too late is thrown away, so that it never reaches the shell.
#pragma once

#include <chrono>
#include <string>

namespace kd714::fleet {

enum class Answer {
  kYes,      // "yes" was typed in time
  kOther,    // another answer, or the end of the terminal's input
  kTimeOut,  // nothing complete in time
  kStopped,  // a stop signal came (Ctrl-C)
};

// Opens the controlling terminal for the question; -1 when there is none.
int open_terminal();

// Writes question to the terminal tty and waits for a line, at most for wait, or until stop_fd is
// readable.
Answer ask(int tty, const std::string& question, std::chrono::seconds wait, int stop_fd);

}  // namespace kd714::fleet
