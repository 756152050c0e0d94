// The confirmation question on the terminal.
#include "fleet/commands/confirm.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "link/port/link_clock.hpp"

namespace kd714::fleet {

// Puts a question to the operator on the controlling terminal and turns what follows into one
// Answer. The caller opens the descriptor, hands it to ask, which leaves it open, and can word a
// refusal with not_yes. ask writes the whole prompt, then gathers input until a line ends, the
// deadline passes, a stop arrives or the terminal goes. Only an exact "yes" gives kYes.
int open_terminal() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

std::string not_yes(Answer answer, std::chrono::seconds wait) {
  switch (answer) {
    case Answer::kTimeOut:
      return "no yes within " + std::to_string(wait.count()) + " s";
    case Answer::kStopped:
      return "interrupted at the question";
    case Answer::kGone:
      return "the terminal went away at the question";
    case Answer::kYes:
    case Answer::kOther:
      break;
  }
  return "the answer was not yes";
}

Answer ask(int tty, const std::string& question, std::chrono::seconds wait, int stop_fd) {
  const std::string prompt = question + " ";
  for (std::size_t done = 0; done < prompt.size();) {
    const ssize_t n = ::write(tty, prompt.data() + done, prompt.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Answer::kGone;  // a terminal that cannot be written to has gone
    done += static_cast<std::size_t>(n);
  }
  LinkClock& clock = system_link_clock();
  // The deadline is fixed once, so interrupted waits and half-typed lines do not extend it; a wait
  // of zero ends in kTimeOut before anything is read.
  const LinkClock::time_point until = clock.now() + wait;
  std::string line;
  Answer answer = Answer::kTimeOut;
  for (;;) {
    if (clock.now() >= until) break;
    pollfd fds[2] = {{tty, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = clock.wait(std::span<pollfd>(fds, stop_fd >= 0 ? 2 : 1), until);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      answer = Answer::kOther;
      break;
    }
    // Looked at before the terminal, so a stop wins over a "yes" that arrives in the same wake-up.
    if (stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
      answer = Answer::kStopped;
      break;
    }
    if (fds[0].revents == 0) continue;
    char buffer[256];
    const ssize_t n = ::read(tty, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A hang-up counts even when the read brought bytes: a "yes" that comes with it is dropped.
    if (n < 0 || (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      answer = Answer::kGone;
      break;
    }
    if (n == 0) {
      answer = Answer::kOther;  // the terminal's input ended (Ctrl-D on an empty line)
      break;
    }
    // Input may come in pieces: "ye" and then "s\n" still make "yes".
    line.append(buffer, static_cast<std::size_t>(n));
    // A terminal left in raw mode ends the line with a carriage return.
    const std::size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) {
      std::string typed = line.substr(0, end);
      while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.pop_back();
      const std::size_t first = typed.find_first_not_of(" \t");
      // A line of blanks alone is erased whole and so is kOther; " yes " becomes "yes", while
      // "Yes" stays another answer.
      typed.erase(0, first == std::string::npos ? typed.size() : first);
      answer = typed == "yes" ? Answer::kYes : Answer::kOther;
      break;
    }
  }
  // A line begun and not ended in time goes no further than this question.
  if (answer == Answer::kTimeOut || answer == Answer::kStopped) {
    ::tcflush(tty, TCIFLUSH);
    const char newline = '\n';
    [[maybe_unused]] const ssize_t n = ::write(tty, &newline, 1);
  }
  return answer;
}

}  // namespace kd714::fleet
