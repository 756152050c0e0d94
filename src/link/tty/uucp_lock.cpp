// The UUCP lock file of a serial device; see uucp_lock.hpp.
#include "link/tty/uucp_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "link/tty/holders.hpp"
#include "platform/sigchain/sigchain.hpp"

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

// A process that has ended but that its parent has not waited for yet: state Z (or X, on its way out)
// in /proc/PID/stat, after the name in brackets (which may hold blanks and brackets itself).
bool zombie(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

// Running: there, possibly another user's (EPERM), and no zombie, which holds nothing any more.
bool alive(long pid) {
  return pid > 0 && pid <= INT_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) &&
         !zombie(pid);
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

// How old the file is, by its last change; none when it cannot be told or lies in the future.
std::optional<std::chrono::seconds> age_of(const std::string& path) {
  struct stat st {};
  timespec now{};
  if (::lstat(path.c_str(), &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  if (now.tv_sec < st.st_mtim.tv_sec) return std::nullopt;
  return std::chrono::seconds{now.tv_sec - st.st_mtim.tv_sec};
}

// ---- the list of this process's lock files, for a signal's handler ----

// An entry is written while it is not active and then made active; the handler reads only active
// entries. The program changes the list only with the stop signals held back (HeldStops).
struct Listed {
  std::atomic<int> active{0};
  pid_t owner = 0;
  char path[PATH_MAX]{};
};
// A program holds one port's two lock files, the fleet's commands many more: those beyond the list are
// released as ever, but not by a handler (the commands end on a signal by letting their ports go).
constexpr int kListed = 64;
Listed g_listed[kListed];
bool g_used[kListed];  // the program's own record of the places taken, never read by a handler

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the list without locks");

int enlist(const std::string& path, pid_t owner) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kListed; ++i) {
    if (g_used[i]) continue;
    g_used[i] = true;
    g_listed[i].owner = owner;
    std::memcpy(g_listed[i].path, path.c_str(), path.size() + 1);
    g_listed[i].active.store(1, std::memory_order_release);
    return i;
  }
  return -1;
}

void delist(int i) {
  if (i < 0) return;
  g_listed[i].active.store(0, std::memory_order_release);
  g_used[i] = false;
}

// Async-signal-safe: whether the lock file at path holds the number pid in the classic form.
bool names_process(const char* path, pid_t pid) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char data[32];
  ssize_t n = 0;
  do {
    n = ::read(fd, data, sizeof data);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  long found = 0;
  ssize_t i = 0;
  while (i < n && data[i] == ' ') ++i;
  const ssize_t digits = i;
  for (; i < n && data[i] >= '0' && data[i] <= '9' && i - digits < 10; ++i)
    found = found * 10 + (data[i] - '0');
  return i > digits && found == pid;
}

// The stop signals held back in this thread while the object lives, so that a handler never meets a
// lock file taken but not yet on the list, or removed but still on it.
class HeldStops {
 public:
  HeldStops() {
    const sigset_t stops = sigchain::stop_set();
    ::pthread_sigmask(SIG_BLOCK, &stops, &old_);
  }
  ~HeldStops() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;

 private:
  sigset_t old_{};
};

// ---- the notes of locks taken over ----

bool g_keep_notes = false;
std::vector<std::string> g_notes;

void note(const std::string& text) {
  if (g_keep_notes)
    g_notes.push_back(text);
  else
    std::cerr << text << "\n";
}

std::string lock_name(std::string device) {
  if (device.compare(0, 5, "/dev/") == 0) device.erase(0, 5);
  for (char& c : device)
    if (c == '/') c = '_';
  return "LCK.." + device;
}

}  // namespace

std::string uucp_lock_folder() {
  const char* env = std::getenv("KD714_LOCK_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(kDefaultFolder);
}

std::string uucp_lock_path(const std::string& device, const std::string& folder) {
  return uucp_lock_paths(device, folder).front();
}

std::vector<std::string> uucp_lock_paths(const std::string& device, const std::string& folder,
                                         const std::string& resolved_given) {
  char buffer[PATH_MAX];
  const std::string resolved = !resolved_given.empty()                         ? resolved_given
                               : ::realpath(device.c_str(), buffer) != nullptr ? std::string(buffer)
                                                                               : device;
  const std::string base = without_trailing_slashes(folder) + "/";
  std::vector<std::string> paths{base + lock_name(resolved)};
  // Under the link's own name only for a link: any other spelling of the path is the device's own name.
  struct stat st {};
  if (::lstat(device.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (const std::string given = base + lock_name(device); given != paths.front()) paths.push_back(given);
  }
  return paths;
}

std::string uucp_lock_text(long pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

UucpLockFile read_uucp_lock(const std::string& path) {
  UucpLockFile file;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    file.exists = errno != ENOENT;
    file.readable = false;
    return file;
  }
  file.exists = true;
  if (!S_ISREG(st.st_mode)) {
    file.kind = kind_of(st.st_mode);
    return file;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    file.exists = errno != ENOENT;
    file.readable = false;
    return file;
  }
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

UucpLockFile judge_uucp_lock(const std::string& path, const std::string& device, long owner) {
  UucpLockFile file = read_uucp_lock(path);
  if (!file.exists)
    file.state = LockState::kAbsent;
  else if (!file.kind.empty())
    file.state = LockState::kNotAFile;
  else if (!file.readable)
    file.state = LockState::kUnreadable;
  else if (file.pid == 0)
    file.state = LockState::kNoProcess;
  else if (file.pid == owner || !file.live)
    file.state = LockState::kStale;
  else if (process_has_device(file.pid, device) != HasDevice::kNo)
    file.state = LockState::kLive;
  else if (const auto age = age_of(path); age && *age >= kReusedAge)
    file.state = LockState::kReused;
  else
    file.state = LockState::kYoung;
  return file;
}

bool stale(LockState state) { return state == LockState::kStale || state == LockState::kReused; }

std::string uucp_lock_holds(const std::string& path, const UucpLockFile& file) {
  const std::string remove = "remove it if no program uses the device";
  switch (file.state) {
    case LockState::kNotAFile:
      return "the lock file " + path + " is a " + file.kind + ", not a lock file (" + remove + ")";
    case LockState::kUnreadable:
      return "held by another program (lock file " + path + ", which this user may not read)";
    case LockState::kNoProcess:
      return "held by another program (lock file " + path + ", which names no process; " + remove + ")";
    case LockState::kYoung:
      return "held by " + process_text(file.pid) + ", lock file " + path +
             ", though that process does not have the device open (the lock is taken over once it is " +
             std::to_string(kReusedAge.count()) + " s old)";
    case LockState::kLive:
    case LockState::kAbsent:
    case LockState::kStale:
    case LockState::kReused:
      break;
  }
  return "held by " + process_text(file.pid) + ", lock file " + path;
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

void remove_lock_files_now() {
  const int saved_errno = errno;
  const pid_t self = ::getpid();
  for (Listed& l : g_listed) {
    if (l.active.load(std::memory_order_acquire) == 0 || l.owner != self) continue;
    if (names_process(l.path, self)) ::unlink(l.path);
  }
  errno = saved_errno;
}

void keep_lock_notes(bool keep) { g_keep_notes = keep; }

std::vector<std::string> take_lock_notes() { return std::exchange(g_notes, {}); }

UucpLock::Outcome UucpLock::take(const std::string& device, const std::string& folder_given,
                                 const std::string& resolved) {
  release();
  const HeldStops held;
  const std::string folder = without_trailing_slashes(folder_given);
  const std::vector<std::string> paths = uucp_lock_paths(device, folder, resolved);
  path_ = paths.front();
  why_.clear();
  found_ = {};
  owner_ = ::getpid();
  Outcome outcome = Outcome::kTaken;
  for (const std::string& path : paths) {
    outcome = take_one(device, folder, path);
    if (outcome != Outcome::kTaken) {
      release();  // the ones taken before it
      path_ = path;
      break;
    }
    taken_.push_back(path);
    listed_.push_back(enlist(path, static_cast<pid_t>(owner_)));
  }
  return outcome;
}

UucpLock::Outcome UucpLock::take_one(const std::string& device, const std::string& folder,
                                     const std::string& path) {
  // The lock is written whole before it gets its name, each lock a file of its own (not one file under
  // two names, which a program that rewrites a lock in place would change both of): a file without a
  // name in the folder where the file system makes one (O_TMPFILE), which nothing can leave behind, else
  // a file under a temporary name of its own.
  std::string temp;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    why_ = folder_problem(folder, errno);
    return Outcome::kNotTaken;
  }
  // It is linked through /proc/self/fd; without /proc, the temporary name.
  struct stat st {};
  if (fd >= 0 && ::lstat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &st) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    temp = folder + "/LTMP.XXXXXX";
    fd = ::mkstemp(temp.data());
    if (fd < 0) {
      why_ = folder_problem(folder, errno);
      return Outcome::kNotTaken;
    }
  }
  bool written = (temp.empty() || ::fchmod(fd, 0644) == 0) && write_all(fd, uucp_lock_text(owner_));
  int error = errno;
  // The file without a name is linked through its descriptor, so it stays open until then.
  const std::string source = temp.empty() ? "/proc/self/fd/" + std::to_string(fd) : temp;
  if (!temp.empty() && ::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  Outcome outcome = Outcome::kNotTaken;
  if (!written)
    why_ = "cannot write a lock file in " + folder + ": " + lowered(error);
  else
    outcome = link_lock(device, source, path);
  if (temp.empty())
    ::close(fd);
  else
    ::unlink(temp.c_str());
  return outcome;
}

UucpLock::Outcome UucpLock::link_lock(const std::string& device, const std::string& temp,
                                      const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::linkat(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return Outcome::kTaken;
    if (errno != EEXIST) {
      why_ = "cannot make the lock file " + path + ": " + lowered(errno);
      return Outcome::kNotTaken;
    }
    const UucpLockFile found = judge_uucp_lock(path, device, owner_);
    if (found.state == LockState::kAbsent) continue;  // removed meanwhile
    if (!stale(found.state)) {
      found_ = found;
      return Outcome::kHeld;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      why_ = "cannot remove the stale lock file " + path + " of process " + std::to_string(found.pid) + ": " +
             lowered(errno);
      return Outcome::kNotTaken;
    }
    if (found.state == LockState::kReused)
      note(device + ": took over the lock file " + path + " of " + process_text(found.pid) +
           ", which does not have the device open (the lock's owner has ended, and its number is another "
           "process's now)");
  }
  why_ = "the lock file " + path + " kept changing while it was looked at";
  return Outcome::kNotTaken;
}

void UucpLock::release() {
  if (taken_.empty()) return;
  const HeldStops held;
  // Not in a child after fork(): the lock is its parent's.
  if (owner_ == ::getpid()) {
    for (const std::string& path : taken_)
      if (names_process(path.c_str(), static_cast<pid_t>(owner_))) ::unlink(path.c_str());
  }
  for (const int i : listed_) delist(i);
  listed_.clear();
  taken_.clear();
}

}  // namespace kd714
