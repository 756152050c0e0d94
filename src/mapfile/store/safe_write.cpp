#include "mapfile/store/safe_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "mapfile/store/temp_guard.hpp"

namespace kd714 {

namespace {

// Ignores SIGXFSZ for the lifetime of the object, so that exceeding a file-size limit makes write()
// fail with EFBIG instead of ending the program. A signal generated while it is ignored is discarded,
// so restoring the old action afterwards is safe.
class IgnoreFileSizeSignal {
 public:
  IgnoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    restore_ = sigaction(SIGXFSZ, &ignore, &old_) == 0;
  }
  ~IgnoreFileSizeSignal() {
    if (restore_) sigaction(SIGXFSZ, &old_, nullptr);
  }
  IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
  IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;

 private:
  struct sigaction old_ {};
  bool restore_ = false;
};

// The folder part of a path, "." when there is none.
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows the path link by link to the name that is finally written: the first component that is not
// a symbolic link, whether it exists or not. False when the links loop or cannot be read.
bool resolve_links(const char* path, std::string& out) {
  std::string target = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = target;
      return true;
    }
    char buf[PATH_MAX];
    const ssize_t n = readlink(target.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
    const std::string dest(buf, static_cast<std::size_t>(n));
    if (dest.empty()) return false;
    target = dest.front() == '/' ? dest : folder_of(target) + "/" + dest;
  }
  return false;
}

// How long a device or FIFO opened without blocking may refuse bytes before the write counts as failed.
constexpr int kStallMs = 2000;

// Writes all bytes. A descriptor opened without blocking that is full is waited for in poll(), but never
// longer than kStallMs at a time; a blocking one waits in write() as any writer does.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{fd, POLLOUT, 0};
      const int ready = poll(&p, 1, kStallMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      continue;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Writing into a device or FIFO where it stands, as opening it for writing would. With DeviceWait::Never
// it never waits for a reader: a FIFO that no one reads refuses the open at once (ENXIO), and a device
// that takes no bytes fails the write after a short stall.
WriteResult write_in_place(const std::string& target, const std::uint8_t* data, std::size_t size,
                           DeviceWait wait) {
  const int nonblock = wait == DeviceWait::Never ? O_NONBLOCK : 0;
  const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | nonblock | O_CLOEXEC);
  if (fd < 0) return WriteResult::CannotOpen;
  const bool written = write_all(fd, data, size);
  const bool closed = close(fd) == 0;
  return written && closed ? WriteResult::Ok : WriteResult::CannotWrite;
}

// The temporary files are named kTempPrefix and six characters, hidden in the target's folder.
constexpr const char* kTempPrefix = ".kd714-";
constexpr std::size_t kTempNameLength = 13;

void (*g_before_write_hook)(const char*) = nullptr;

// Locks a freshly made temporary file for as long as it is being written, and checks that its name
// still leads to it. A save holds that lock until its file is renamed into place, so a temporary file
// that can be locked by someone else is one whose save has died.
bool hold_as_ours(int fd, const std::string& temp) {
  struct stat by_fd {};
  struct stat by_name {};
  return flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &by_fd) == 0 && lstat(temp.c_str(), &by_name) == 0 &&
         by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

// Removes the temporary files in the folder that a save killed outright (SIGKILL, a power cut) left
// behind: those no live save holds locked. Nothing else is touched.
void clear_stale_temps(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dfd = dirfd(dir);
  const std::size_t prefix = std::strlen(kTempPrefix);
  while (const dirent* entry = readdir(dir)) {
    const char* file = entry->d_name;
    if (std::strlen(file) != kTempNameLength || std::strncmp(file, kTempPrefix, prefix) != 0) continue;
    const int fd = openat(dfd, file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat by_fd {};
    struct stat by_name {};
    if (fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dfd, file, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && by_fd.st_dev == by_name.st_dev &&
        by_fd.st_ino == by_name.st_ino)
      unlinkat(dfd, file, 0);
    close(fd);
  }
  closedir(dir);
}

// Writing a regular file, new or old, through a temporary file in its folder.
WriteResult replace_file(const std::string& target, const struct stat* old, const std::uint8_t* data,
                         std::size_t size) {
  if (old != nullptr) {
    // The rename would replace a file that we may not write: refuse as opening it would.
    const int probe = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return WriteResult::CannotOpen;
    close(probe);
  }

  const std::string folder = folder_of(target);
  clear_stale_temps(folder);

  TempFileGuard guard;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    temp = folder + "/" + kTempPrefix + "XXXXXX";
    guard.block();
    fd = mkstemp(temp.data());
    if (fd < 0) {
      guard.unblock();
      return WriteResult::CannotOpen;
    }
    if (!guard.arm(temp.c_str())) {
      close(fd);
      unlink(temp.c_str());
      return WriteResult::CannotOpen;
    }
    if (!hold_as_ours(fd, temp)) {
      // Another save's sweep took it for a leftover between its creation and our lock; it removes it.
      guard.disarm();
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return WriteResult::CannotOpen;
  if (g_before_write_hook != nullptr) g_before_write_hook(temp.c_str());

  auto fail = [&](bool opened) {
    if (opened) close(fd);
    unlink(temp.c_str());
    guard.disarm();
    return WriteResult::CannotWrite;
  };

  if (old != nullptr) {
    // Keep the owner where we may (only a privileged caller can give a file away); else at least the
    // group, which the owner of a file may give it when they are a member, so that a file in a shared
    // folder stays readable for its group. Then the permissions, after the owner, since a change of
    // owner clears the set-user and set-group bits.
    if (old->st_uid != geteuid() || old->st_gid != getegid()) {
      if (fchown(fd, old->st_uid, old->st_gid) != 0 && old->st_gid != getegid()) {
        if (fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
          // Not a member of the old group either: the new file has our own group.
        }
      }
    }
    if (fchmod(fd, old->st_mode & 07777) != 0) return fail(true);
  } else if (fchmod(fd, creation_mode()) != 0) {
    return fail(true);
  }

  if (!write_all(fd, data, size)) return fail(true);
  if (fsync(fd) != 0) return fail(true);
  // The lock is held through the rename, so no sweep can take the file for a leftover before it is in
  // place; the bytes are on disc already, so closing afterwards has nothing left to fail on.
  guard.block();
  if (rename(temp.c_str(), target.c_str()) != 0) {
    guard.unblock();
    return fail(true);
  }
  guard.disarm();
  close(fd);

  // Make the rename itself durable. A file system that cannot flush a folder says EINVAL. The file is in
  // place whatever happens here: a folder that cannot be opened (writable but not readable) or flushed
  // leaves it there, but not confirmed on disc.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return WriteResult::NotConfirmed;
  const bool synced = fsync(dir) == 0 || errno == EINVAL;
  close(dir);
  return synced ? WriteResult::Ok : WriteResult::NotConfirmed;
}

}  // namespace

WriteResult write_file_safely(const char* path, const std::uint8_t* data, std::size_t size, DeviceWait wait) {
  if (path == nullptr || *path == '\0') return WriteResult::CannotOpen;
  IgnoreFileSizeSignal ignore_sigxfsz;

  std::string target;
  if (!resolve_links(path, target)) return WriteResult::CannotOpen;

  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return WriteResult::CannotOpen;
    return replace_file(target, nullptr, data, size);
  }
  if (S_ISREG(st.st_mode)) return replace_file(target, &st, data, size);
  return write_in_place(target, data, size, wait);  // a folder is refused by open()
}

void set_before_write_hook(void (*hook)(const char* temp_path)) { g_before_write_hook = hook; }

bool file_exists(const char* path) {
  struct stat st {};
  return path != nullptr && stat(path, &st) == 0;
}

}  // namespace kd714
