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

// A failure's result, with the system's reason for it (errno as the failing call left it) in error.
WriteResult failed(WriteResult result, int& error) {
  error = errno != 0 ? errno : EIO;
  return result;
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
      if (ready == 0) errno = EAGAIN;  // stalled: the device took nothing for kStallMs
      if (ready <= 0) return false;
      continue;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writing into a device or FIFO where it stands, as opening it for writing would. With DeviceWait::Never
// it never waits for a reader: a FIFO that no one reads refuses the open at once (ENXIO), and a device
// that takes no bytes fails the write after a short stall.
WriteResult write_in_place(const std::string& target, const std::uint8_t* data, std::size_t size,
                           DeviceWait wait, int& error) {
  const int nonblock = wait == DeviceWait::Never ? O_NONBLOCK : 0;
  const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | nonblock | O_CLOEXEC);
  if (fd < 0) return failed(WriteResult::CannotOpen, error);
  if (!write_all(fd, data, size)) {
    const WriteResult result = failed(WriteResult::CannotWrite, error);
    close(fd);
    return result;
  }
  if (close(fd) != 0) return failed(WriteResult::CannotWrite, error);
  return WriteResult::Ok;
}

// The temporary files are named kTempPrefix and six characters, hidden in the target's folder.
constexpr const char* kTempPrefix = ".kd714-";
constexpr std::size_t kTempSuffixLength = 6;
constexpr std::size_t kTempNameLength = 13;

// Creates a temporary file of a new name in folder, as open() creates any file: 0666 less the umask,
// which the system applies, so that the mask is never changed to be read (it is the whole process's,
// and another thread's file made meanwhile would get the wrong mode). -1 with errno when it cannot.
int create_temp(const std::string& folder, std::string& temp) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kTempSuffixLength];
    if (getentropy(random, sizeof random) != 0) return -1;
    temp = folder + "/" + kTempPrefix;
    for (const unsigned char r : random) temp += kLetters[r % (sizeof kLetters - 1)];
    const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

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
                         std::size_t size, int& error) {
  if (old != nullptr) {
    // The rename would replace a file that we may not write: refuse as opening it would.
    const int probe = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return failed(WriteResult::CannotOpen, error);
    close(probe);
  }

  const std::string folder = folder_of(target);
  clear_stale_temps(folder);

  TempFileGuard guard;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    guard.block();
    fd = create_temp(folder, temp);
    if (fd < 0) {
      const WriteResult result = failed(WriteResult::CannotOpen, error);
      guard.unblock();
      return result;
    }
    if (!guard.arm(temp.c_str())) {
      close(fd);
      unlink(temp.c_str());
      error = ENAMETOOLONG;
      return WriteResult::CannotOpen;
    }
    if (!hold_as_ours(fd, temp)) {
      // Another save's sweep took it for a leftover between its creation and our lock; it removes it.
      guard.disarm();
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    error = EBUSY;  // every name made was taken for a leftover by another save's sweep
    return WriteResult::CannotOpen;
  }
  if (g_before_write_hook != nullptr) g_before_write_hook(temp.c_str());

  auto fail = [&](bool opened) {
    const WriteResult result = failed(WriteResult::CannotWrite, error);
    if (opened) close(fd);
    unlink(temp.c_str());
    guard.disarm();
    return result;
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
  }

  if (!write_all(fd, data, size)) return fail(true);
  if (fsync(fd) != 0) return fail(true);
  // The lock is held through the rename, so no sweep can take the file for a leftover before it is in
  // place; the bytes are on disc already, so closing afterwards has nothing left to fail on.
  guard.block();
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int rename_error = errno;
    guard.unblock();
    errno = rename_error;
    return fail(true);
  }
  guard.disarm();
  close(fd);

  // Make the rename itself durable. A file system that cannot flush a folder says EINVAL. The file is in
  // place whatever happens here: a folder that cannot be opened (writable but not readable) or flushed
  // leaves it there, but not confirmed on disc.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed(WriteResult::NotConfirmed, error);
  const bool synced = fsync(dir) == 0 || errno == EINVAL;
  const int sync_error = errno;
  close(dir);
  errno = sync_error;
  return synced ? WriteResult::Ok : failed(WriteResult::NotConfirmed, error);
}

// The save, with the system's reason for a failure in reason.
WriteResult write_safely(const char* path, const std::uint8_t* data, std::size_t size, DeviceWait wait,
                         int& reason) {
  if (path == nullptr || *path == '\0') {
    reason = ENOENT;  // as open("") says
    return WriteResult::CannotOpen;
  }
  IgnoreFileSizeSignal ignore_sigxfsz;

  std::string target;
  errno = 0;
  if (!resolve_links(path, target)) {
    if (errno == 0) errno = ELOOP;
    return failed(WriteResult::CannotOpen, reason);
  }

  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return failed(WriteResult::CannotOpen, reason);
    return replace_file(target, nullptr, data, size, reason);
  }
  if (S_ISREG(st.st_mode)) return replace_file(target, &st, data, size, reason);
  return write_in_place(target, data, size, wait, reason);  // a folder is refused by open()
}

}  // namespace

WriteResult write_file_safely(const char* path, const std::uint8_t* data, std::size_t size, DeviceWait wait,
                              int* error) {
  int reason = 0;
  const WriteResult result = write_safely(path, data, size, wait, reason);
  if (error != nullptr) *error = result == WriteResult::Ok ? 0 : reason;
  return result;
}

void set_before_write_hook(void (*hook)(const char* temp_path)) { g_before_write_hook = hook; }

bool file_exists(const char* path) {
  struct stat st {};
  return path != nullptr && stat(path, &st) == 0;
}

}  // namespace kd714
