// The processes that hold a device open; see holders.hpp.
#include "link/tty/holders.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace kd714 {

namespace {

// The multiplexer that hands out pseudo-terminals (/dev/ptmx): each of its descriptors is a master side.
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;
// The slave sides of pseudo-terminals: 8 majors of 256 from 136.
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;

std::string proc_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The number of the pseudo-terminal whose slave side rdev is, or -1 for any other device.
long pty_index(dev_t rdev) {
  const unsigned maj = major(rdev);
  if (maj < kPtySlaveMajor || maj >= kPtySlaveMajor + kPtySlaveMajors) return -1;
  return static_cast<long>(maj - kPtySlaveMajor) * 256 + static_cast<long>(minor(rdev));
}

// The pseudo-terminal a master descriptor stands for ("tty-index:" of its fdinfo), or -1 when not shown.
long master_index(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  std::string line;
  const std::string key = "tty-index:";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    char* end = nullptr;
    const long index = std::strtol(line.c_str() + key.size(), &end, 10);
    return end != line.c_str() + key.size() ? index : -1;
  }
  return -1;
}

bool numeric(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// The file a descriptor's link names; empty, with denied set, when this user may not read it.
std::string link_target(const std::string& link, bool& denied) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0 && (errno == EACCES || errno == EPERM)) denied = true;
  if (n <= 0) return "";
  return std::string(buffer, static_cast<std::size_t>(n));
}

struct Device {
  dev_t rdev{};
  long pty = -1;  // the pseudo-terminal's number, for a slave side
  std::string path, resolved;
};

// "process 1234 (minicom)", or "process 1234" where its name is not known.
std::string named_process(long pid, const std::string& name) {
  std::string text = "process " + std::to_string(pid);
  if (!name.empty()) text += " (" + name + ")";
  return text;
}

enum class Looked { kHolds, kFarEnd, kNeither, kUnseen };

// What one process has of the device.
Looked look_at(const std::string& pid, const Device& device) {
  const std::string fd_folder = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(fd_folder.c_str());
  if (dir == nullptr) return errno == ENOENT ? Looked::kNeither : Looked::kUnseen;  // ENOENT: it has ended
  bool holds = false, far_end = false, denied = false;
  while (const dirent* e = ::readdir(dir)) {
    if (!numeric(e->d_name)) continue;
    const std::string link = fd_folder + "/" + e->d_name;
    const std::string target = link_target(link, denied);
    // Only what lies under /dev, or the device by its own names, is looked at more closely: a stat of
    // a file elsewhere could wait for a network file system that does not answer.
    if (target.compare(0, 5, "/dev/") != 0 && target != device.path && target != device.resolved) continue;
    struct stat st {};
    if (::stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    if (st.st_rdev == device.rdev) {
      holds = true;
    } else if (device.pty >= 0 && major(st.st_rdev) == kPtmxMajor && minor(st.st_rdev) == kPtmxMinor) {
      const long index = master_index("/proc/" + pid + "/fdinfo/" + e->d_name);
      if (index < 0 || index == device.pty) far_end = true;
    }
  }
  ::closedir(dir);
  if (!holds) return denied ? Looked::kUnseen : Looked::kNeither;
  return far_end ? Looked::kFarEnd : Looked::kHolds;
}

}  // namespace

std::string process_text(long pid) {
  return named_process(pid, proc_line("/proc/" + std::to_string(pid) + "/comm"));
}

HolderScan find_holders(const std::string& path) {
  HolderScan scan;
  Device device;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return scan;
  device.rdev = st.st_rdev;
  device.pty = pty_index(st.st_rdev);
  device.path = path;
  char resolved[PATH_MAX];
  device.resolved = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;

  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return scan;
  scan.looked = true;
  const std::string self = std::to_string(::getpid());
  std::vector<long> pids;
  while (const dirent* e = ::readdir(proc)) {
    if (!numeric(e->d_name) || e->d_name == self) continue;
    switch (look_at(e->d_name, device)) {
      case Looked::kHolds:
        pids.push_back(std::strtol(e->d_name, nullptr, 10));
        break;
      case Looked::kUnseen:
        ++scan.unseen;
        break;
      case Looked::kFarEnd:
      case Looked::kNeither:
        break;
    }
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  for (const long pid : pids)
    scan.holders.push_back({pid, proc_line("/proc/" + std::to_string(pid) + "/comm")});
  return scan;
}

bool claim_device(const std::string& path, UucpLock& lock, std::string& error) {
  if (lock.take(path, uucp_lock_folder()) == UucpLock::Outcome::kHeld) {
    const UucpLockFile& found = lock.found();
    error = "busy: held by " + (found.pid > 0
                                    ? process_text(found.pid) + ", lock file " + lock.path()
                                    : "another program (" + uucp_lock_trouble(lock.path(), found) + ")");
    return false;
  }
  if (!no_other_holders(path, error)) {
    lock.release();
    return false;
  }
  return true;
}

bool no_other_holders(const std::string& path, std::string& error) {
  const HolderScan scan = find_holders(path);
  if (scan.holders.empty()) return true;
  error = "busy: held by " + holders_text(scan.holders);
  return false;
}

std::string holders_text(const std::vector<DeviceHolder>& holders) {
  std::string text;
  for (const DeviceHolder& h : holders) {
    if (!text.empty()) text += ", ";
    text += named_process(h.pid, h.name);
  }
  return text;
}

}  // namespace kd714
