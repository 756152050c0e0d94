// The UUCP lock file of a serial device; see uucp_lock.hpp.
#include "link/tty/uucp_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kd714 {

namespace {

constexpr const char* kDefaultFolder = "/var/lock";
// How often take() meets a lock that changes under it (removed, or stale and removed) before it gives up.
constexpr int kAttempts = 3;

std::string lowered(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string without_trailing_slashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string folder_problem(const std::string& folder, int error) {
  if (error == ENOENT) return "the lock folder " + folder + " is missing";
  if (error == ENOTDIR) return "the lock folder " + folder + " is no folder";
  if (error == EACCES || error == EPERM || error == EROFS)
    return "the lock folder " + folder + " may not be written (" + lowered(error) + ")";
  return "cannot write a lock file in " + folder + ": " + lowered(error);
}

bool alive(long pid) {
  return pid > 0 && pid <= INT_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

std::string uucp_lock_folder() {
  const char* env = std::getenv("KD714_LOCK_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(kDefaultFolder);
}

namespace {

std::string lock_name(std::string device) {
  if (device.compare(0, 5, "/dev/") == 0) device.erase(0, 5);
  for (char& c : device)
    if (c == '/') c = '_';
  return "LCK.." + device;
}

}  // namespace

std::string uucp_lock_path(const std::string& device, const std::string& folder) {
  return uucp_lock_paths(device, folder).front();
}

std::vector<std::string> uucp_lock_paths(const std::string& device, const std::string& folder) {
  char buffer[PATH_MAX];
  const std::string resolved = ::realpath(device.c_str(), buffer) != nullptr ? buffer : device;
  const std::string base = without_trailing_slashes(folder) + "/";
  std::vector<std::string> paths{base + lock_name(resolved)};
  if (const std::string given = base + lock_name(device); given != paths.front()) paths.push_back(given);
  return paths;
}

std::string uucp_lock_text(long pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

UucpLockFile read_uucp_lock(const std::string& path) {
  UucpLockFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    file.exists = errno != ENOENT;
    file.readable = false;
    return file;
  }
  file.exists = true;
  char data[64];
  ssize_t n = 0;
  do {
    n = ::read(fd, data, sizeof data);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) {
    file.readable = false;
    return file;
  }
  const auto size = static_cast<std::size_t>(n);
  bool text = true;
  for (std::size_t i = 0; i < size; ++i)
    if (std::isdigit(static_cast<unsigned char>(data[i])) == 0 &&
        std::isspace(static_cast<unsigned char>(data[i])) == 0)
      text = false;
  long pid = 0;
  if (size == 4 && !text) {
    std::int32_t binary = 0;
    std::memcpy(&binary, data, sizeof binary);
    pid = binary;
  } else {
    std::size_t i = 0;
    while (i < size && (data[i] == ' ' || data[i] == '\t')) ++i;
    for (int digits = 0; i < size && digits < 10 && std::isdigit(static_cast<unsigned char>(data[i])) != 0;
         ++i, ++digits)
      pid = pid * 10 + (data[i] - '0');
  }
  if (pid > 0 && pid <= INT_MAX) {
    file.pid = pid;
    file.live = alive(pid);
  }
  return file;
}

std::string uucp_lock_trouble(const std::string& path, const UucpLockFile& file) {
  if (!file.readable) return "lock file " + path + ", which this user may not read";
  return "lock file " + path + ", which names no process; remove it if no program uses the device";
}

std::string uucp_lock_folder_problem(const std::string& folder) {
  // A file of a name of its own made and removed at once, as take() would begin: the folder's mode does
  // not tell (root writes anywhere, but not into a read-only file system).
  std::string pattern = without_trailing_slashes(folder) + "/LTMP.XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return folder_problem(without_trailing_slashes(folder), errno);
  ::close(fd);
  ::unlink(pattern.c_str());
  return "";
}

UucpLock::Outcome UucpLock::take(const std::string& device, const std::string& folder_given) {
  release();
  const std::string folder = without_trailing_slashes(folder_given);
  const std::vector<std::string> paths = uucp_lock_paths(device, folder);
  path_ = paths.front();
  why_.clear();
  found_ = {};
  owner_ = ::getpid();
  Outcome outcome = Outcome::kTaken;
  for (const std::string& path : paths) {
    outcome = take_one(folder, path);
    if (outcome != Outcome::kTaken) {
      release();  // the ones taken before it
      path_ = path;
      break;
    }
    taken_.push_back(path);
  }
  return outcome;
}

UucpLock::Outcome UucpLock::take_one(const std::string& folder, const std::string& path) {
  // The lock is written whole under a name of its own, each lock a file of its own (not one file under
  // two names, which a program that rewrites a lock in place would change both of).
  std::string temp = folder + "/LTMP.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    why_ = folder_problem(folder, errno);
    return Outcome::kNotTaken;
  }
  bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, uucp_lock_text(owner_));
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(temp.c_str());
    why_ = "cannot write a lock file in " + folder + ": " + lowered(error);
    return Outcome::kNotTaken;
  }
  const Outcome outcome = link_lock(temp, path);
  ::unlink(temp.c_str());
  return outcome;
}

UucpLock::Outcome UucpLock::link_lock(const std::string& temp, const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::link(temp.c_str(), path.c_str()) == 0) return Outcome::kTaken;
    if (errno != EEXIST) {
      why_ = "cannot make the lock file " + path + ": " + lowered(errno);
      return Outcome::kNotTaken;
    }
    const UucpLockFile found = read_uucp_lock(path);
    if (!found.exists) continue;  // removed meanwhile
    if ((found.pid > 0 && found.pid != owner_ && found.live) || found.pid == 0) {
      found_ = found;
      return Outcome::kHeld;
    }
    // Stale: its process has ended, or the number is this process's own, left by an earlier one.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      why_ = "cannot remove the stale lock file " + path + " of process " + std::to_string(found.pid) +
             ", which has ended: " + lowered(errno);
      return Outcome::kNotTaken;
    }
  }
  why_ = "the lock file " + path + " kept changing while it was looked at";
  return Outcome::kNotTaken;
}

void UucpLock::release() {
  // Not in a child after fork(): the lock is its parent's.
  if (owner_ == ::getpid()) {
    for (const std::string& path : taken_)
      if (read_uucp_lock(path).pid == owner_) ::unlink(path.c_str());
  }
  taken_.clear();
}

}  // namespace kd714
