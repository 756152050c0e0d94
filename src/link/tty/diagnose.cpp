// The checks of a serial device before an exchange, and the list of the serial devices present; see
// diagnose.hpp.
#include "link/tty/diagnose.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "link/tty/holders.hpp"
#include "link/tty/uucp_lock.hpp"

namespace kd714 {

namespace {

// The text is spliced in after a colon or alone in the middle of a message, so "Permission denied"
// becomes "permission denied". The cast to unsigned char is needed because tolower is undefined
// for a negative char.
std::string lower_error(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A file that can't be opened gives an empty string, just as an empty one does;
// list_serial_devices relies on this to keep devices that have no type file.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The numbers come from st_rdev, the device the node stands for; st_dev would be the file system
// that holds the node, which is what flock_holder compares.
std::string file_kind(const struct stat& st) {
  if (S_ISCHR(st.st_mode))
    return "character device " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
  if (S_ISBLK(st.st_mode)) return "block device";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISREG(st.st_mode)) return "regular file";
  if (S_ISFIFO(st.st_mode)) return "named pipe";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "special file";
}

// The mask starts at 0400 (owner read) and moves right one bit per letter, so a character device
// with mode 0660 gives "crw-rw----".
std::string mode_text(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : "-";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) != 0 ? letters[bit] : '-';
  return text;
}

// A uid with no account entry is shown as its number, so the owner text is never left blank.
std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// This asks about the groups of the running process, not the group database: a user added to a
// group since login doesn't count as a member yet. The effective group is tested apart because
// getgroups need not include it.
bool member_of(gid_t gid) {
  if (::getegid() == gid) return true;
  // A size of 0 asks only how many groups there are, so that the vector can be sized for the
  // second call.
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The process that holds an flock on the file, where /proc/locks shows it: 0 when none is shown.
long flock_holder(const struct stat& st) {
  // A line reads like "1: FLOCK ADVISORY WRITE 1234 00:06:312 0 EOF": the process, then the file's
  // device numbers in hexadecimal and its inode in decimal. That one matches a file with st_dev
  // 0,6 and st_ino 312, and gives 1234.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, advisory, access, place;
    long pid = 0;
    fields >> id >> kind;
    if (kind == "->") continue;  // a process waiting for the lock, not holding it
    fields >> advisory >> access >> pid >> place;
    // POSIX record locks are listed here too but don't conflict with the flock that try_open
    // attempts; a line without a positive process number can't name a holder.
    if (kind != "FLOCK" || pid <= 0) continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(place.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
    if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino) return pid;
  }
  return 0;
}

// The device's UUCP lock files: whose one is, or what an exchange will do with them (judged as an
// exchange judges them); one that holds the device makes it busy.
void look_at_lock_file(PortReport& r) {
  // The first lock file that is neither absent nor stale settles the report and ends the search. A
  // stale one is only remembered, since a later path may still hold the device.
  const std::string folder = uucp_lock_folder();
  const std::vector<std::string> paths = uucp_lock_paths(r.path, folder);
  std::string stale_text;
  for (const std::string& path : paths) {
    const UucpLockFile file = judge_uucp_lock(path, r.path, ::getpid());
    if (file.state == LockState::kAbsent) continue;
    if (!stale(file.state)) {
      r.lock_file = path;
      switch (file.state) {
        case LockState::kNotAFile:
          r.lock_state = "a " + file.kind + ", not a lock file; remove it if no program uses the device";
          break;
        case LockState::kUnreadable:
          r.lock_state = "there, but this user may not read it";
          break;
        case LockState::kNoProcess:
          r.lock_state = "names no process; remove it if no program uses the device";
          break;
        case LockState::kYoung:
          r.lock_state = "of " + process_text(file.pid) +
                         ", which does not have the device open; an exchange "
                         "takes it over once it is " +
                         std::to_string(kReusedAge.count()) + " s old";
          break;
        default:
          r.lock_state = "of " + process_text(file.pid);
          break;
      }
      // A holder already found through flock keeps its place, and lock_reason then stays empty, so
      // problem() words its message from holder. The lock file and its state are reported either
      // way.
      if (r.holder.empty()) {
        // The holder as the report names it ("process 1234 (minicom), lock file ..."), the reason whole.
        r.held = true;
        r.lock_reason = uucp_lock_holds(path, file);
        const std::string held_by = "held by ";
        // problem() puts its own "busy: held by " before a process holder, so the prefix is cut
        // here: "held by process 1234" is stored as "process 1234". A reason worded otherwise is
        // kept whole.
        r.holder = r.lock_reason.compare(0, held_by.size(), held_by) == 0
                       ? r.lock_reason.substr(held_by.size())
                       : r.lock_reason;
      }
      return;
    }
    if (stale_text.empty()) {
      r.lock_file = path;
      stale_text =
          file.state == LockState::kReused
              ? "stale: process " + std::to_string(file.pid) +
                    " does not have the device open (its number is another process's now); an exchange "
                    "takes it over"
              : "stale: process " + std::to_string(file.pid) + " has ended; an exchange takes it over";
    }
  }
  // The folder matters only now that no lock file holds the device: its problem says whether an
  // exchange could replace a stale file or make a new one.
  const std::string problem = uucp_lock_folder_problem(folder);
  if (!stale_text.empty()) {
    r.lock_state = stale_text + (problem.empty() ? "" : ", if it may (" + problem + ")");
    return;
  }
  // front() needs uucp_lock_paths to have given at least one path. With more than one, the first
  // and the last are named.
  r.lock_file = paths.front() + (paths.size() > 1 ? " and " + paths.back() : "");
  if (!problem.empty())
    r.lock_state = "none, and none can be made: " + problem + "; an exchange goes on without it";
  else
    r.lock_state =
        std::string("none; an exchange makes ") + (paths.size() > 1 ? "them" : "it") + " while it runs";
}

// When the request fails, modem_reported stays false, which tells lines that are unknown from
// lines that are off.
void read_modem_lines(int fd, PortReport& r) {
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) != 0) return;  // a pseudo-terminal has none: not reported
  r.modem_reported = true;
  r.dsr = (lines & TIOCM_DSR) != 0;
  r.cts = (lines & TIOCM_CTS) != 0;
  r.dcd = (lines & TIOCM_CAR) != 0;
  r.ri = (lines & TIOCM_RNG) != 0;
}

// Tries the device as an exchange would open it, without changing its settings; fills in what it finds.
void try_open(PortReport& r, const struct stat& st) {
  // O_NONBLOCK keeps the open from waiting for carrier on a line that has none, and O_NOCTTY keeps
  // the device from becoming this process's controlling terminal.
  const int fd = ::open(r.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied at once because the user and group lookups below may change it.
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      r.kind = PortReport::Kind::kRefused;
      r.group = group_name(st.st_gid);
      r.in_group = member_of(st.st_gid);
      // Both bits are needed, since an exchange reads and writes: mode 0640 leaves group_may
      // false, and problem() then doesn't suggest joining the group.
      r.group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
      r.owner = "owner " + user_name(st.st_uid) + ", group " + r.group + ", " + mode_text(st.st_mode);
      r.why = lower_error(error);
    } else if (error == ENXIO || error == ENODEV || error == EIO) {
      r.kind = PortReport::Kind::kNotSerial;
      r.why = "no hardware behind it: " + lower_error(error);
    } else if (error == EBUSY) {
      r.kind = PortReport::Kind::kBusy;
      r.held = true;
      if (r.holder.empty()) r.holder = "the device is in use";
    } else {
      r.kind = PortReport::Kind::kOther;
      r.why = lower_error(error);
    }
    return;
  }
  r.may_open = true;
  termios t{};
  // Reading the settings is the test for a terminal: /dev/null opens but fails here, and so does a
  // port with no hardware behind it, which answers EIO.
  if (::tcgetattr(fd, &t) != 0) {
    const int error = errno;
    r.kind = PortReport::Kind::kNotSerial;
    r.why = error == EIO ? "no hardware behind it: " + lower_error(error) : "not a terminal device";
    ::close(fd);
    return;
  }
  r.serial = true;
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for it. The kind is left
  // alone here; diagnose_port turns a usable device that is held into a busy one.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    r.held = true;
    if (r.holder.empty()) r.holder = "locked; the system does not show by which process";
  }
  read_modem_lines(fd, r);
  ::close(fd);  // lets the lock go, if we took it
}

// Natural order: ttyS2 before ttyS10.
bool natural_less(const std::string& a, const std::string& b) {
  // Runs of digits are compared by value, other characters one by one: "ttyS" matches in both
  // names, then 2 < 10 decides. Equal values, such as 02 and 2, let the comparison go on behind
  // both runs.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const unsigned long long x = std::strtoull(a.substr(i, ei - i).c_str(), nullptr, 10);
      const unsigned long long y = std::strtoull(b.substr(j, ej - j).c_str(), nullptr, 10);
      if (x != y) return x < y;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // At least one name is used up here, so the one with less left comes first: "ttyS" before
  // "ttyS1". Nothing left in either means neither is less, as std::sort requires of equals.
  return a.size() - i < b.size() - j;
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that isn't there counts as empty; /dev/serial/by-id is missing when no device has a
  // stable name.
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), natural_less);
  return names;
}

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// The driver entry in /sys is a link, and the last part of what it resolves to is the driver's
// name: ".../drivers/ftdi_sio" gives "ftdi_sio". A link that doesn't resolve gives an empty
// string.
std::string link_base(const std::string& path) {
  const std::string target = real_path(path);
  return target.empty() ? "" : target.substr(target.find_last_of('/') + 1);
}

}  // namespace

// The searches for a holder go from flock to lock file to open device, and each names one only if
// none is named yet. try_open comes last because it opens and locks the device itself, which the
// earlier searches could otherwise report as a holder.
PortReport diagnose_port(const std::string& path) {
  PortReport r;
  r.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    // stat follows links and so fails on one that points to nothing; lstat looks at the link
    // itself and tells that case from a path that doesn't exist.
    struct stat link {};
    char target[PATH_MAX];
    const ssize_t n = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
                          ? ::readlink(path.c_str(), target, sizeof target - 1)
                          : -1;
    if (n > 0) {
      // readlink writes no terminator, which is why it was given one byte less than the buffer
      // holds.
      target[n] = '\0';
      r.resolved = target;
      r.why = "a link to " + r.resolved + ", which is not there";
    } else {
      r.why = lower_error(error);
    }
    r.kind = error == ENOENT || error == ENOTDIR ? PortReport::Kind::kMissing : PortReport::Kind::kOther;
    return r;
  }
  r.exists = true;
  r.resolved = real_path(path);
  if (r.resolved.empty()) r.resolved = path;
  r.device = file_kind(st);
  if (!S_ISCHR(st.st_mode)) {
    r.kind = PortReport::Kind::kNotSerial;
    return r;
  }
  if (const long pid = flock_holder(st); pid > 0) {
    r.held = true;
    r.holder = process_text(pid);
  }
  look_at_lock_file(r);
  // The scan of open devices runs only when neither lock named a holder, so unseen stays 0 in the
  // other cases.
  if (r.holder.empty()) {
    const HolderScan scan = find_holders(path);
    r.unseen = scan.unseen;
    if (!scan.holders.empty()) {
      r.held = true;
      r.holder = holders_text(scan.holders);
    }
  }
  // try_open changes the kind only on failure, so it must start as usable.
  r.kind = PortReport::Kind::kUsable;
  try_open(r, st);
  // A device that was refused or is no terminal keeps that kind even when held, as waiting for the
  // holder wouldn't cure it.
  if (r.kind == PortReport::Kind::kUsable && r.held) r.kind = PortReport::Kind::kBusy;
  return r;
}

std::string PortReport::problem() const {
  switch (kind) {
    case Kind::kUsable:
      return "";
    case Kind::kMissing:
      return "missing: " + (resolved.empty() ? std::string("no such device") : why);
    case Kind::kNotSerial:
      // For /dev/null this gives "not a serial device (character device 1,3: not a terminal
      // device)"; a regular file has no why, so only its kind stands in the brackets.
      return "not a serial device (" + device + (why.empty() ? "" : ": " + why) + ")";
    case Kind::kRefused:
      // Tested before membership, because belonging to the group doesn't help when its mode bits
      // don't allow reading and writing.
      if (!group_may) return "refused: only its owner may open it (" + owner + ")";
      if (in_group)
        return "refused: this user may not open it (" + owner + "), although a member of group " + group +
               " (a new login may be needed)";
      return "refused: this user may not open it (" + owner + "); joining the group " + group +
             " is the usual cure (sudo usermod -aG " + group + " $USER, then log in again)";
    case Kind::kBusy:
      // "busy: held by process 1234 (ser2net)"; a holder that no process number names, in brackets.
      if (!lock_reason.empty()) return "busy: " + lock_reason;
      if (holder.compare(0, 8, "process ") == 0) return "busy: held by " + holder;
      return "busy: held by another program (" + holder + ")";
    case Kind::kOther:
      return "cannot be opened: " + why;
  }
  return "";
}

// An adapter with a stable name is listed twice, once under that name with its target and once as
// its /dev name with an empty target.
std::vector<SerialDevice> list_serial_devices() {
  std::vector<SerialDevice> devices;
  const std::string by_id = "/dev/serial/by-id/";
  for (const std::string& name : folder_entries(by_id)) {
    SerialDevice d;
    d.path = by_id + name;
    d.target = real_path(d.path);
    // A target of /dev/ttyUSB0 leads to /sys/class/tty/ttyUSB0/device/driver.
    d.driver =
        link_base("/sys/class/tty/" + d.target.substr(d.target.find_last_of('/') + 1) + "/device/driver");
    devices.push_back(d);
  }
  const std::string sys = "/sys/class/tty/";
  for (const std::string& name : folder_entries(sys)) {
    struct stat st {};
    if (::stat((sys + name + "/device").c_str(), &st) != 0) continue;  // virtual: consoles, pty, ...
    // A serial port that the system reserved but found no UART for has type 0.
    const std::string type = first_line(sys + name + "/type");
    if (type == "0") continue;
    // A name the kernel knows but that has no node in /dev can't be opened by path, so it is left
    // out.
    if (::stat(("/dev/" + name).c_str(), &st) != 0) continue;
    devices.push_back({"/dev/" + name, "", link_base(sys + name + "/device/driver")});
  }
  return devices;
}

}  // namespace kd714
