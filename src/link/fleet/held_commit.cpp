// The held files of the units an apply programmed, committed to git.
#include "link/fleet/held_commit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "link/fleet/record.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/text/maptext.hpp"

namespace kd714::fleet {

namespace {

// The last line of what git said, for a message.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // With the trailing line ends gone, "a\nb\n" gives "b"; a text without a line end comes back
  // whole, and an empty one stays empty.
  const std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

// Gives git's exit status, or -1 when a pipe, the fork or the wait fails or a signal ended git.
// What git writes is appended to out and error, so a caller that reuses the strings clears them
// first.
int run_git(const std::vector<std::string>& args, std::string& out, std::string& error) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe's own descriptors out of git; the copies that dup2 makes in the
  // child lose the flag and stay open as its output.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return -1;
  }
  std::vector<char*> argv;
  std::string git = "git";
  argv.push_back(git.data());
  // execvp takes pointers to writable characters, so the arguments are copied, and the copies must
  // outlive argv. All of it is built before the fork, which leaves the child nothing to allocate.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // With this as its standard input git reads end of file at once, rather than the caller's
    // input.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execvp("git", argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends are closed by now: were they open, the reads below would never come to
  // end of file.
  if (pid < 0) {
    error = std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return -1;
  }
  // Both pipes read together, so that neither fills while git writes the other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&out, &error};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll passes over a negative descriptor, so the pipe still open is waited for alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Open descriptors are left here only when poll failed.
  for (const pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // 127 is also the child's own exit when execvp fails, which leaves nothing on its error pipe.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && error.empty()) error = "git cannot be run";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Having nothing to commit, no held directory or no git work tree counts as success. A file that
// cannot be written makes the result false, but the others are still committed.
bool commit_held(const Inventory& inventory, const std::vector<HeldMap>& held, const std::string& plan_sha256,
                 std::ostream& err) {
  if (held.empty()) return true;
  std::error_code ec;
  if (!std::filesystem::is_directory(inventory.held_path, ec)) return true;
  std::string out, error;
  // The output is checked too, since inside a .git directory git prints "false" and still exits
  // with 0.
  if (run_git({"-C", inventory.held_path, "rev-parse", "--is-inside-work-tree"}, out, error) != 0 ||
      out.rfind("true", 0) != 0)
    return true;
  std::vector<std::string> files;
  bool ok = true;
  for (const HeldMap& h : held) {
    const std::string name = h.unit + ".txt";
    const std::string path = (std::filesystem::path(inventory.held_path) / name).string();
    if (!write_output(path, text::write_map_text(h.map), err)) {
      ok = false;
      continue;
    }
    files.push_back(name);
  }
  if (files.empty()) return ok;
  // The "--" makes git take a file name that begins with a dash as a path.
  std::vector<std::string> add = {"-C", inventory.held_path, "add", "--"};
  add.insert(add.end(), files.begin(), files.end());
  out.clear();
  error.clear();
  if (run_git(add, out, error) != 0) {
    err << inventory.held << ": git add failed: " << last_line(error) << "\n";
    return false;
  }
  // Nothing to commit when the held files held these maps already (a backup made after a send by hand).
  std::vector<std::string> diff = {"-C", inventory.held_path, "diff", "--cached", "--quiet", "--"};
  diff.insert(diff.end(), files.begin(), files.end());
  // Status 0 means no staged difference; any other goes on to the commit.
  if (run_git(diff, out, error) == 0) return ok;
  std::string units;
  for (const HeldMap& h : held) units += (units.empty() ? "" : ", ") + h.unit;
  const std::string who = operator_name();
  const std::string message = "fleet apply: " + units + " took " +
                              (held.size() == 1 ? "its new map" : "their new maps") + "\n\nPlan " +
                              plan_sha256 + "\nApplied by " + who + "\n";
  // The -c settings must stand before the subcommand, so "commit" is appended after them.
  std::vector<std::string> commit = {"-C", inventory.held_path};
  // The operator is the author; where git knows no committer, the operator is that too.
  out.clear();
  error.clear();
  if (run_git({"-C", inventory.held_path, "config", "user.email"}, out, error) != 0)
    commit.insert(commit.end(), {"-c", "user.name=" + user_name(), "-c", "user.email=" + who});
  // The paths after "--" limit the commit to these files, leaving out whatever else is staged;
  // --no-verify skips the pre-commit and commit-msg hooks.
  commit.insert(commit.end(), {"commit", "--quiet", "--no-verify",
                               "--author=" + user_name() + " <" + who + ">", "-m", message, "--"});
  commit.insert(commit.end(), files.begin(), files.end());
  out.clear();
  error.clear();
  if (run_git(commit, out, error) != 0) {
    err << inventory.held << ": git commit failed: " << last_line(error) << "\n";
    return false;
  }
  return ok;
}

}  // namespace kd714::fleet
