// The processes that hold a device open; see holders.hpp.
#include "link/tty/holders.hpp"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "link/tty/links.hpp"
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

// One look at the processes, with each device's holders found once: a run that asks about 512 devices
// does not go through every process for each.
struct Look {
  Look() = default;
  Look(const Look&) = delete;  // its holders point into its processes
  Look& operator=(const Look&) = delete;

  bool looked = false;
  std::vector<Process> processes;                                  // in the order of their numbers
  std::unordered_map<dev_t, std::vector<const Process*>> holders;  // of each device, in that order
  int hidden = 0;  // processes some or all of whose descriptors may not be read

  void take(const std::vector<std::string>& also) {
    processes = read_processes(also, looked);
    holders.clear();
    hidden = 0;
    for (const Process& p : processes) {
      if (p.hidden) ++hidden;
      for (const OpenDevice& d : p.devices) {
        std::vector<const Process*>& of = holders[d.rdev];
        if (of.empty() || of.back() != &p) of.push_back(&p);
      }
    }
  }
};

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

// The run's one look (OneHolderLook): taken when first asked for, or ahead, by a thread of its own that
// sets ready and makes wake readable once it is there.
struct SharedLook {
  bool taken = false;  // the look is there for this thread (taken here, or the thread's joined)
  Look look;
  PathResolver resolve;  // the run's devices' paths, each folder once
  std::thread ahead;
  std::atomic<bool> ready{false};
  int wake = -1;  // an eventfd
};
SharedLook* g_shared = nullptr;

// Starts taking the look in a thread that takes no signal (they are the program's).
void take_ahead(SharedLook& shared) {
  shared.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared.wake < 0) return;
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    shared.ahead = std::thread([&shared] {
      shared.look.take({});
      shared.ready.store(true, std::memory_order_release);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(shared.wake, &one, sizeof one);
    });
  } catch (const std::system_error&) {
    ::close(shared.wake);
    shared.wake = -1;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The run's one look, waited for when it is being taken ahead, taken now when it has not been.
const Look& shared_look() {
  if (!g_shared->taken) {
    if (g_shared->ahead.joinable())
      g_shared->ahead.join();
    else
      g_shared->look.take({});
    g_shared->taken = true;
  }
  return g_shared->look;
}

// Whether the run's one look is there to be read without waiting.
bool shared_there() {
  return g_shared != nullptr && (g_shared->taken || g_shared->ready.load(std::memory_order_acquire));
}

// Whether the run's one look, when there is one, sees device: a device outside /dev is known only by its
// own names, which that look did not ask for.
bool shared_sees(const Device& device) {
  return g_shared != nullptr && device.resolved.compare(0, 5, "/dev/") == 0;
}

// The look for device: the run's one look when it sees the device, else a look of its own.
const Look& look_for(const Device& device, Look& own) {
  if (shared_sees(device)) return shared_look();
  own.take({device.path, device.resolved});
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
  Look own;
  const Look& look = look_for(*device, own);
  scan.looked = look.looked;
  // The processes that may hold it unseen: those whose descriptors may not all be read, but for the
  // ones seen to hold it.
  scan.unseen = look.hidden;
  const auto holding = look.holders.find(device->rdev);
  if (holding == look.holders.end()) return scan;
  for (const Process* p : holding->second) {
    if (p->hidden) --scan.unseen;
    if (device->slave.kind != pty::Slave::Kind::kNone && far_end(*p, *device)) continue;
    scan.holders.push_back({p->pid, proc_line("/proc/" + std::to_string(p->pid) + "/comm")});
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

OneHolderLook::OneHolderLook(When when) : owner_(g_shared == nullptr) {
  if (!owner_) return;
  g_shared = new SharedLook;
  if (when == When::kAhead) take_ahead(*g_shared);
}

OneHolderLook::~OneHolderLook() {
  if (!owner_) return;  // one made inside another: the outer one's look goes on
  if (g_shared->ahead.joinable()) g_shared->ahead.join();
  if (g_shared->wake >= 0) ::close(g_shared->wake);
  delete g_shared;
  g_shared = nullptr;
}

bool holder_look_pending() { return g_shared != nullptr && g_shared->wake >= 0 && !shared_there(); }

int holder_look_fd() { return g_shared != nullptr ? g_shared->wake : -1; }

void wait_holder_look() {
  if (holder_look_pending()) shared_look();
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
  if (shared_sees(*device) && shared_there()) {
    const auto& all = g_shared->look.processes;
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

bool claim_lock_file(const std::string& path, UucpLock& lock, std::string& resolved, std::string& error) {
  resolved = (g_shared != nullptr ? g_shared->resolve(path) : real_path(path)).value_or(path);
  if (lock.take(path, uucp_lock_folder(), resolved) == UucpLock::Outcome::kHeld) {
    error = "busy: " + uucp_lock_holds(lock.path(), lock.found());
    return false;
  }
  return true;
}

bool claim_holders(const std::string& path, const std::string& resolved, UucpLock& lock, std::string& error) {
  if (none_but_this(path, resolved, error)) return true;
  lock.release();
  return false;
}

bool claim_device(const std::string& path, UucpLock& lock, std::string& error) {
  std::string resolved;
  return claim_lock_file(path, lock, resolved, error) && claim_holders(path, resolved, lock, error);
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
