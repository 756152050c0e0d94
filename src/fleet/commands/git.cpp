// Running git as a child with pipes for its streams.
#include "fleet/commands/git.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd714::fleet {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string GitRun::error_line() const {
  std::string line = err.substr(0, err.find('\n'));
  for (const char* lead : {"fatal: ", "error: "})
    if (line.rfind(lead, 0) == 0) line.erase(0, std::strlen(lead));
  if (line.empty() && !started) line = "the git program cannot be run (is git installed?)";
  if (line.empty()) line = "git ended with status " + std::to_string(status);
  return line;
}

std::string GitRun::said() const {
  std::string text = err;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = error_line();
  return text + "\n";
}

GitRun run_git(const std::string& folder, const std::vector<std::string>& args, const StopSignals* stop,
               const std::string& input) {
  GitRun run;
  std::vector<std::string> argv_text{"git", "-C", folder};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    run.err = std::string("cannot make a pipe for git: ") + std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // git gets the signals' ordinary actions: a closed pipe ends it, and Ctrl-C stops it as it would stop
  // it in a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "git", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (spawned != 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);
    return run;
  }
  run.started = true;
  std::size_t written = 0;
  if (input.empty()) close_fd(in[1]);
  if (in[1] >= 0) ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  bool passed_on = false;
  // git's own end is waited on too: a process it started (a hook, a gc in the background) may hold its
  // pipes open after git has ended. Where the kernel has no process descriptors, a look every 100 ms.
  int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  while (!ended && (out[0] >= 0 || err[0] >= 0 || in[1] >= 0)) {
    pollfd fds[5] = {{out[0], POLLIN, 0},
                     {err[0], POLLIN, 0},
                     {in[1], POLLOUT, 0},
                     {stop != nullptr && !passed_on ? stop->fd() : -1, POLLIN, 0},
                     {exited, POLLIN, 0}};
    const int ready = ::poll(fds, 5, exited >= 0 ? -1 : 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[4].revents & POLLIN) != 0) {
      ended = true;
    } else if (exited < 0) {
      siginfo_t info{};
      ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == pid;
    }
    if ((fds[3].revents & POLLIN) != 0) {
      // A stop signal: git is told as a shell's Ctrl-C would tell it, and ends in order.
      ::kill(pid, SIGINT);
      passed_on = true;
      run.stopped = true;
    }
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[8192];
      const ssize_t n = ::read(i == 0 ? out[0] : err[0], buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(i == 0 ? out[0] : err[0]);
      }
    }
    if ((fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) close_fd(in[1]);
      if (written == input.size()) close_fd(in[1]);
    }
  }
  // What git wrote before it ended, without waiting for those that hold its pipes still.
  for (int* fd : {&out[0], &err[0]}) {
    if (*fd < 0) continue;
    ::fcntl(*fd, F_SETFL, O_NONBLOCK);
    char buffer[8192];
    for (ssize_t n; (n = ::read(*fd, buffer, sizeof buffer)) > 0;)
      (fd == &out[0] ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
  }
  close_fd(exited);
  close_fd(in[1]);
  close_fd(out[0]);
  close_fd(err[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (stop != nullptr && stop->caught() != 0) run.stopped = true;
  return run;
}

}  // namespace kd714::fleet
