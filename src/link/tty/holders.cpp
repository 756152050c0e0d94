// The processes that hold a device open; see holders.hpp.
#include "link/tty/holders.hpp"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "link/tty/pty_devices.hpp"

namespace kd714 {

namespace {

std::string proc_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The pseudo-terminal a master descriptor stands for ("tty-index:" of its fdinfo): -1 when not shown, -2
// when the descriptor is closed by now.
long master_index(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  if (!in) return -2;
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

// A character device that a process has open.
struct OpenDevice {
  dev_t rdev{};
  int fd = -1;  // its descriptor, whose fdinfo tells which pseudo-terminal a master side is
};

// What one process has open of the devices looked at.
struct Process {
  long pid = 0;
  bool hidden = false;  // some or all of its descriptors may not be read
  std::vector<OpenDevice> devices;
};

// The device asked about.
struct Device {
  dev_t rdev{};
  pty::Slave slave;  // which pseudo-terminal, for a slave side
  std::string path, resolved;
};

// The device at path, when it is a character device. resolved: its path with the links resolved, when
// the caller has it already.
std::optional<Device> device_at(const std::string& path, const std::string& resolved = {}) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  Device device;
  device.rdev = st.st_rdev;
  device.slave = pty::slave_of(st.st_rdev);
  device.path = path;
  char buffer[PATH_MAX];
  device.resolved = !resolved.empty()                             ? resolved
                    : ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer)
                                                                  : path;
  return device;
}

// The character devices that process pid has open, among the files under /dev and those named in also
// (only these are looked at more closely: a stat of a file elsewhere could wait for a network file
// system that does not answer). False when the process has ended.
bool read_process(const std::string& pid, const std::vector<std::string>& also, Process& p) {
  p.pid = std::strtol(pid.c_str(), nullptr, 10);
  const std::string fd_folder = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(fd_folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return false;  // it has ended
    p.hidden = true;
    return true;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (!numeric(e->d_name)) continue;
    const std::string link = fd_folder + "/" + e->d_name;
    const std::string target = link_target(link, p.hidden);
    if (target.compare(0, 5, "/dev/") != 0 && std::find(also.begin(), also.end(), target) == also.end())
      continue;
    struct stat st {};
    if (::stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    p.devices.push_back({st.st_rdev, static_cast<int>(std::strtol(e->d_name, nullptr, 10))});
  }
  ::closedir(dir);
  return true;
}

// How many threads read the processes' descriptors, and from how many processes on: /proc answers each
// process's few calls in microseconds, and a machine of a thousand processes takes tens of milliseconds
// in one thread, which every opening of a port pays.
constexpr std::size_t kReaders = 4;
constexpr std::size_t kProcessesPerReader = 128;

// Every process but this one, in the order of their numbers; none, with looked false, when /proc cannot
// be read.
std::vector<Process> read_processes(const std::vector<std::string>& also, bool& looked) {
  std::vector<std::string> pids;
  DIR* proc = ::opendir("/proc");
  looked = proc != nullptr;
  if (proc == nullptr) return {};
  const std::string self = std::to_string(::getpid());
  while (const dirent* e = ::readdir(proc))
    if (numeric(e->d_name) && e->d_name != self) pids.emplace_back(e->d_name);
  ::closedir(proc);
  // Each reader takes every n-th process; the readers take no signal (they are the program's, in the
  // thread that waits for them), and one that cannot start leaves its share to this thread.
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t n =
      std::clamp<std::size_t>(pids.size() / kProcessesPerReader, 1, std::min(kReaders, hardware));
  std::vector<std::vector<Process>> parts(n);
  auto read_part = [&](std::size_t part) {
    for (std::size_t i = part; i < pids.size(); i += n) {
      Process p;
      if (read_process(pids[i], also, p)) parts[part].push_back(std::move(p));
    }
  };
  std::vector<std::thread> readers;
  std::vector<bool> started(n, false);
  {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    for (std::size_t part = 1; part < n; ++part) {
      try {
        readers.emplace_back(read_part, part);
        started[part] = true;
      } catch (const std::system_error&) {
        break;
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  read_part(0);
  for (std::size_t part = 1; part < n; ++part)
    if (!started[part]) read_part(part);
  for (std::thread& t : readers) t.join();
  std::vector<Process> processes;
  processes.reserve(pids.size());
  for (std::vector<Process>& part : parts)
    for (Process& p : part) processes.push_back(std::move(p));
  std::sort(processes.begin(), processes.end(),
            [](const Process& a, const Process& b) { return a.pid < b.pid; });
  return processes;
}

bool holds(const Process& p, const Device& device) {
  return std::any_of(p.devices.begin(), p.devices.end(),
                     [&](const OpenDevice& d) { return d.rdev == device.rdev; });
}

// Whether p holds the master side of the pseudo-terminal that device is the slave side of. Which one a
// master descriptor is, its fdinfo tells, read only here: of the few processes that hold the device.
bool far_end(const Process& p, const Device& device) {
  using Kind = pty::Slave::Kind;
  return std::any_of(p.devices.begin(), p.devices.end(), [&](const OpenDevice& d) {
    if (device.slave.kind == Kind::kUnix98 && pty::is_multiplexer(d.rdev)) {
      const long index = master_index("/proc/" + std::to_string(p.pid) + "/fdinfo/" + std::to_string(d.fd));
      return index == -1 || index == device.slave.number;
    }
    return pty::is_bsd_master_of(d.rdev, device.slave);
  });
}

// The run's one look (OneHolderLook), once it has been taken.
struct SharedLook {
  bool taken = false;
  bool looked = false;
  std::vector<Process> processes;
};
SharedLook* g_shared = nullptr;

// Whether the run's one look, when there is one, sees device: a device outside /dev is known only by its
// own names, which that look did not ask for.
bool shared_sees(const Device& device) {
  return g_shared != nullptr && device.resolved.compare(0, 5, "/dev/") == 0;
}

// The look for device: the run's one look when it sees the device, else a look of its own.
const std::vector<Process>& look_for(const Device& device, std::vector<Process>& own, bool& looked) {
  if (shared_sees(device)) {
    if (!g_shared->taken) {
      g_shared->processes = read_processes({}, g_shared->looked);
      g_shared->taken = true;
    }
    looked = g_shared->looked;
    return g_shared->processes;
  }
  own = read_processes({device.path, device.resolved}, looked);
  return own;
}

// "process 1234 (minicom)", or "process 1234" where its name is not known.
std::string named_process(long pid, const std::string& name) {
  std::string text = "process " + std::to_string(pid);
  if (!name.empty()) text += " (" + name + ")";
  return text;
}

HolderScan holders_of(const std::optional<Device>& device) {
  HolderScan scan;
  if (!device) return scan;
  std::vector<Process> own;
  const std::vector<Process>& processes = look_for(*device, own, scan.looked);
  for (const Process& p : processes) {
    if (!holds(p, *device)) {
      if (p.hidden) ++scan.unseen;
      continue;
    }
    if (device->slave.kind != pty::Slave::Kind::kNone && far_end(p, *device)) continue;
    scan.holders.push_back({p.pid, proc_line("/proc/" + std::to_string(p.pid) + "/comm")});
  }
  return scan;
}

// The look of no_other_holders(), for a device whose resolved path the caller has.
bool none_but_this(const std::string& path, const std::string& resolved, std::string& error) {
  const HolderScan scan = holders_of(device_at(path, resolved));
  if (scan.holders.empty()) return true;
  error = "busy: held by " + holders_text(scan.holders);
  return false;
}

}  // namespace

OneHolderLook::OneHolderLook() : owner_(g_shared == nullptr) {
  if (owner_) g_shared = new SharedLook;
}

OneHolderLook::~OneHolderLook() {
  if (!owner_) return;  // one made inside another: the outer one's look goes on
  delete g_shared;
  g_shared = nullptr;
}

std::string process_text(long pid) {
  return named_process(pid, proc_line("/proc/" + std::to_string(pid) + "/comm"));
}

HolderScan find_holders(const std::string& path) { return holders_of(device_at(path)); }

HasDevice process_has_device(long pid, const std::string& path) {
  const std::optional<Device> device = device_at(path);
  if (!device || pid <= 0) return HasDevice::kUnknown;
  Process alone;
  const Process* p = nullptr;
  if (shared_sees(*device) && g_shared->taken) {
    const auto& all = g_shared->processes;
    const auto it =
        std::lower_bound(all.begin(), all.end(), pid, [](const Process& q, long n) { return q.pid < n; });
    if (it != all.end() && it->pid == pid) p = &*it;
  }
  // A process that the run's look did not meet (one that started since) is looked at now.
  if (p == nullptr) {
    if (!read_process(std::to_string(pid), {device->path, device->resolved}, alone)) return HasDevice::kNo;
    p = &alone;
  }
  if (holds(*p, *device)) return HasDevice::kYes;
  return p->hidden ? HasDevice::kUnknown : HasDevice::kNo;
}

bool claim_device(const std::string& path, UucpLock& lock, std::string& error) {
  char buffer[PATH_MAX];
  const std::string resolved = ::realpath(path.c_str(), buffer) != nullptr ? buffer : path;
  if (lock.take(path, uucp_lock_folder(), resolved) == UucpLock::Outcome::kHeld) {
    error = "busy: " + uucp_lock_holds(lock.path(), lock.found());
    return false;
  }
  if (!none_but_this(path, resolved, error)) {
    lock.release();
    return false;
  }
  return true;
}

bool no_other_holders(const std::string& path, std::string& error) { return none_but_this(path, {}, error); }

std::string holders_text(const std::vector<DeviceHolder>& holders) {
  std::string text;
  for (const DeviceHolder& h : holders) {
    if (!text.empty()) text += ", ";
    text += named_process(h.pid, h.name);
  }
  return text;
}

}  // namespace kd714
