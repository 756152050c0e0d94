// The question apply --confirm asks on the terminal once the new maps are in: the operator types "yes"
// and Enter within the time given, or the maps go back. The terminal is used as it stands (its own line
// editing), and what was typed too late is thrown away, so that it never reaches the shell.
#pragma once

#include <chrono>
#include <string>

namespace kd714::fleet {

enum class Answer {
  kYes,      // "yes" was typed in time
  kOther,    // another answer, or the end of the terminal's input (Ctrl-D)
  kTimeOut,  // nothing complete in time
  kStopped,  // a stop signal came (Ctrl-C; a hang-up)
  kGone,     // the terminal went away (hung up: an SSH connection that dropped, a closed window)
};

// What ended the question without yes, as the operator is told: "no yes within 300 s".
std::string not_yes(Answer answer, std::chrono::seconds wait);

// Opens the controlling terminal for the question; -1 when there is none.
int open_terminal();

// Writes question to the terminal tty and waits for a line, at most for wait, or until stop_fd is
// readable.
Answer ask(int tty, const std::string& question, std::chrono::seconds wait, int stop_fd);

}  // namespace kd714::fleet
