// The lock of an inventory's runs: a flock on its lock file, waited for in the kernel.
#include "fleet/model/run_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <ostream>

#include "fleet/model/files.hpp"
#include "link/net/url.hpp"
#include "link/tools/progress.hpp"
#include "mapfile/io/map_io.hpp"
#include "shell/cli/values/values.hpp"

namespace kd714::fleet {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Without a watch on the file (no inotify), the lock is tried again this often.
constexpr std::chrono::milliseconds kRetry{250};

// The run that holds the lock, as its file names it: "process 4060 (kd714 fleet backup)", or "another
// run" when the file names none (it is being written, or was left by a run that has ended).
std::string holder(int fd) {
  char text[256];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "another run";
  std::string line(text, static_cast<std::size_t>(n));
  line = line.substr(0, line.find('\n'));
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos || blank == 0 || line.find_first_not_of("0123456789") != blank)
    return "another run";
  return "process " + line.substr(0, blank) + " (" + net::escaped(line.substr(blank + 1)) + ")";
}

// Writes who holds the lock now into its file; a file that is open read-only keeps what it held.
void name_holder(int fd, const std::string& command) {
  const std::string line = std::to_string(::getpid()) + " " + command + "\n";
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t n = ::pwrite(fd, line.data(), line.size(), 0);
}

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // lets the lock go
}

std::optional<RunLock> RunLock::take(const Inventory& inventory, const std::string& command, double wait,
                                     const StopSignals& stop, bool live, std::ostream& err) {
  const std::string path = lock_path(inventory);
  if (kept_file_clash(inventory, path, err)) return std::nullopt;
  // Never blocks on what is no file (a FIFO), never follows a link (it is written to).
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) {
      err << path << ": is a symbolic link, not a lock file; remove it\n";
      return std::nullopt;
    }
    err << path << ": warning: cannot be made (" << std::strerror(errno)
        << "): this run is not kept apart from other fleet runs on " << inventory.path << "\n";
    return RunLock(-1);
  }
  RunLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err << path << ": not a regular file, so no lock file; remove it\n";
    return std::nullopt;
  }
  // The watch comes first, so that a holder that lets go between a try and the wait still wakes it.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0 &&
      ::inotify_add_watch(watch, path.c_str(),
                          IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    ::close(watch);
    watch = -1;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{watch};
  const auto until = SteadyClock::now() + std::chrono::milliseconds(std::llround(wait * 1000.0));
  std::optional<tools::LiveLines> line;
  if (live && ::isatty(STDERR_FILENO) != 0) line.emplace(STDERR_FILENO);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      name_holder(fd, command);
      return lock;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      err << path << ": cannot be locked: " << std::strerror(errno) << "\n";
      return std::nullopt;
    }
    const std::string who = inventory.path + " is in use by " + holder(fd);
    const auto now = SteadyClock::now();
    if (now >= until) {
      if (line) line->clear();
      err << who << (wait > 0 ? "; waited " + seconds_text(wait) + " (--wait)" : "") << "\n";
      return std::nullopt;
    }
    if (line)
      line->draw({who + ": waiting for it (at most " +
                  seconds_text(std::ceil(std::chrono::duration<double>(until - now).count())) + " more)"});
    // Woken by the holder's letting go; the live line's count of seconds is redrawn every second, and
    // without a watch the lock is tried again now and then.
    long long ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (line) ms = std::min<long long>(ms, 1000);
    if (watch < 0) ms = std::min<long long>(ms, kRetry.count());
    pollfd fds[2] = {{watch, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(ms)) < 0 && errno != EINTR) continue;
    if (stop.caught() != 0) {
      if (line) line->clear();
      err << who << ": stopped while waiting for it\n";
      return std::nullopt;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
}

void add_wait_option(CLI::App& command, double& seconds) {
  command
      .add_option("--wait", seconds,
                  "while another fleet run holds the inventory, wait for it at most SECONDS (default " +
                      seconds_text(kDefaultWaitSeconds) + "; 0: not at all)")
      ->type_name(values::kSeconds)
      ->check(values::seconds(0, 86400.0));
}

}  // namespace kd714::fleet
