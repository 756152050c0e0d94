// Who else has the device: the processes that hold a pseudo-terminal open (found in /proc), the UUCP lock
// file in a folder of the test's own, and the program's port (Tty::Lock::kSole) that goes by both. The
// other processes are forked children that hold what a case gives them until the case lets them go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "link/port/line_port.hpp"
#include "link/port/serial_port.hpp"
#include "link/tty/holders.hpp"
#include "link/tty/serial_posix.hpp"
#include "link/tty/tty.hpp"
#include "link/tty/uucp_lock.hpp"
#include "platform/sigchain/sigchain.hpp"
#include "support/pty.hpp"

namespace kd714 {
namespace {

namespace fs = std::filesystem;

// The name the children go by, as /proc/PID/comm shows it.
constexpr const char* kChildName = "kd714-holder";

// A child process named kChildName that runs setup (which opens what the child is to hold and returns
// a line for the test, such as a path) and then holds everything open until the object goes. It starts
// with no descriptor of the parent's but its two pipes, so that it holds only what setup gives it.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<std::string()>& setup) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1] && fd != go[0]) ::close(fd);
      ::prctl(PR_SET_NAME, kChildName);
      const std::string line = setup() + "\n";
      if (::write(ready[1], line.data(), line.size()) < 0) ::_exit(1);
      char c = 0;
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    // The child's line, waited for in poll().
    char buffer[256];
    for (;;) {
      pollfd p{ready[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line_.append(buffer, static_cast<std::size_t>(n));
      if (!line_.empty() && line_.back() == '\n') break;
    }
    ::close(ready[0]);
    if (!line_.empty() && line_.back() == '\n') line_.pop_back();
  }
  ~HoldingChild() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  long pid() const { return pid_; }
  // What setup returned; empty when the child did not start.
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  std::string line_;
};

// Opens path in the child for reading and writing (the child keeps it); "ok" or why not.
std::string hold(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0 ? "ok" : std::strerror(errno);
}

// A child's own pseudo-terminal, both sides held as the simulated unit holds its line; its slave's path.
std::string hold_own_pty() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  char path[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, path, sizeof path) != 0)
    return "";
  return hold(path) == "ok" ? std::string(path) : std::string();
}

// A process number that no process has: a child that has ended and been waited for.
long ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A fresh folder of the test's own, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kd714-holders.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

  // The names in the folder, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(path_)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::string path_;
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The classic lock: the number right-aligned in ten characters, then a newline.
std::string classic(long pid) {
  const std::string digits = std::to_string(pid);
  return std::string(10 - digits.size(), ' ') + digits + "\n";
}

std::vector<long> pids_of(const HolderScan& scan) {
  std::vector<long> pids;
  for (const DeviceHolder& h : scan.holders) pids.push_back(h.pid);
  return pids;
}

// ---- the processes that hold a device ----

TEST(DeviceHolders, AChildThatHoldsAPseudoTerminalIsFoundWithItsNumberAndNameAndThisProcessIsNot) {
  test::Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  // This process holds the slave too, twice: its own descriptors are never counted.
  const int own = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int again = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  EXPECT_TRUE(find_holders(pty.slave()).holders.empty());

  HoldingChild child([&] { return hold(pty.slave()); });
  ASSERT_EQ(child.line(), "ok");
  TempFolder folder;
  const std::string link = folder.path() + "/port";
  ASSERT_EQ(::symlink(pty.slave().c_str(), link.c_str()), 0);
  for (const std::string& path : {pty.slave(), link}) {  // by the device's name, and through a link to it
    const HolderScan scan = find_holders(path);
    EXPECT_TRUE(scan.looked) << path;
    ASSERT_EQ(scan.holders.size(), 1u) << path;
    EXPECT_EQ(scan.holders[0].pid, child.pid()) << path;
    EXPECT_EQ(scan.holders[0].name, kChildName) << path;
    EXPECT_EQ(holders_text(scan.holders), "process " + std::to_string(child.pid()) + " (" + kChildName + ")");
  }
  ::close(own);
  ::close(again);
}

TEST(DeviceHolders, ThePseudoTerminalsFarEndIsNoHolderButEveryOtherProcessIs) {
  // Who holds what of the pseudo-terminal that the unit child makes, and whether that counts.
  HoldingChild unit(hold_own_pty);  // its master side and its slave side, as the simulated unit
  const std::string& slave = unit.line();
  ASSERT_FALSE(slave.empty());
  EXPECT_TRUE(find_holders(slave).holders.empty()) << "the far end counted as a holder";

  HoldingChild plain([&] { return hold(slave); });                             // the slave side alone
  HoldingChild other_end([&] { return hold_own_pty() + " " + hold(slave); });  // another line's far end
  ASSERT_EQ(plain.line(), "ok");
  ASSERT_NE(other_end.line().find(" ok"), std::string::npos) << other_end.line();
  std::vector<long> expected{plain.pid(), other_end.pid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pids_of(find_holders(slave)), expected);
}

TEST(DeviceHolders, ARunsOneLookAnswersForEveryDeviceAsItWasWhenFirstAsked) {
  test::Pty first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  {
    const OneHolderLook look;
    EXPECT_TRUE(find_holders(first.slave()).holders.empty());  // the look is taken here
    HoldingChild later([&] { return hold(first.slave()) + " " + hold(second.slave()); });
    ASSERT_EQ(later.line(), "ok ok");
    // Both devices are answered from that one look, which the child came after.
    EXPECT_TRUE(find_holders(first.slave()).holders.empty());
    EXPECT_TRUE(find_holders(second.slave()).holders.empty());
    // A process that the look did not meet is looked at by itself when a lock file names it.
    EXPECT_EQ(process_has_device(later.pid(), second.slave()), HasDevice::kYes);
  }
  HoldingChild holder([&] { return hold(second.slave()); });
  ASSERT_EQ(holder.line(), "ok");
  EXPECT_EQ(pids_of(find_holders(second.slave())), std::vector<long>{holder.pid()});  // a look of its own
}

TEST(DeviceHolders, OnlyACharacterDeviceIsLookedFor) {
  TempFolder folder;
  const std::string file = folder.path() + "/plain";
  write_file(file, "x");
  HoldingChild child([&] { return hold(file); });
  for (const std::string& path : {file, folder.path() + "/missing"}) {
    const HolderScan scan = find_holders(path);
    EXPECT_FALSE(scan.looked) << path;
    EXPECT_TRUE(scan.holders.empty()) << path;
  }
}

// ---- the UUCP lock file ----

TEST(UucpLockFile, TheNameIsTheResolvedPathUnderDevWithItsSlashesAsUnderscores) {
  TempFolder folder;
  test::Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  const std::string link = folder.path() + "/port";
  ASSERT_EQ(::symlink(pty.slave().c_str(), link.c_str()), 0);
  const std::string pts = "pts_" + pty.slave().substr(pty.slave().rfind('/') + 1);
  struct Case {
    std::string device, folder, lock;
  };
  const Case cases[] = {
      {"/dev/ttyKD714-none", "/var/lock", "/var/lock/LCK..ttyKD714-none"},
      {"/dev/usb/ttyKD714-none", "/run/lock/", "/run/lock/LCK..usb_ttyKD714-none"},
      {pty.slave(), "/l", "/l/LCK.." + pts},
      {link, "/l", "/l/LCK.." + pts},  // the link resolved: the same lock as the device's own name
      {"/srv/lines/kd0", "/l", "/l/LCK.._srv_lines_kd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(uucp_lock_path(c.device, c.folder), c.lock) << c.device;
  // A device named through a link has a lock under the link's own name too, as ser2net names it.
  std::string link_name = link;
  std::replace(link_name.begin(), link_name.end(), '/', '_');
  EXPECT_EQ(uucp_lock_paths(link, "/l"),
            (std::vector<std::string>{"/l/LCK.." + pts, "/l/LCK.." + link_name}));
  // Any other spelling of the device's own path is no link: no second lock, whatever the name would be.
  const std::string pts_folder = pty.slave().substr(0, pty.slave().rfind('/'));
  const std::string number = pty.slave().substr(pty.slave().rfind('/') + 1);
  for (const std::string& spelling :
       {pty.slave(), "/dev//pts/" + number, pts_folder + "/./" + number, pts_folder + "/../pts/" + number})
    EXPECT_EQ(uucp_lock_paths(spelling, "/l"), std::vector<std::string>{"/l/LCK.." + pts}) << spelling;
}

TEST(UucpLockFile, ADeviceNamedThroughALinkIsLockedUnderBothNames) {
  TempFolder folder, locks;
  test::Pty pty;
  const std::string link = folder.path() + "/port";
  ASSERT_EQ(::symlink(pty.slave().c_str(), link.c_str()), 0);
  const std::vector<std::string> files = uucp_lock_paths(link, locks.path());
  ASSERT_EQ(files.size(), 2u);
  {
    UucpLock lock;
    ASSERT_EQ(lock.take(link, locks.path()), UucpLock::Outcome::kTaken) << lock.why();
    for (const std::string& file : files) EXPECT_EQ(contents(file), classic(::getpid())) << file;
  }
  EXPECT_TRUE(locks.names().empty());
  // Either name held by another program holds the device, and nothing of this one's is left.
  HoldingChild other([] { return std::string("ok"); });
  for (const std::string& held : files) {
    write_file(held, classic(other.pid()));
    UucpLock lock;
    EXPECT_EQ(lock.take(link, locks.path()), UucpLock::Outcome::kHeld) << held;
    EXPECT_EQ(lock.path(), held);
    EXPECT_EQ(lock.found().pid, other.pid());
    EXPECT_EQ(locks.names(), std::vector<std::string>{fs::path(held).filename().string()});
    fs::remove(held);
  }
}

TEST(UucpLockFile, TakenInTheClassicFormAndRemovedWhenReleased) {
  TempFolder folder;
  test::Pty pty;
  const std::string file = uucp_lock_path(pty.slave(), folder.path());
  const std::string name = fs::path(file).filename().string();
  {
    UucpLock lock;
    ASSERT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kTaken) << lock.why();
    EXPECT_TRUE(lock.taken());
    EXPECT_EQ(lock.path(), file);
    EXPECT_EQ(contents(file), classic(::getpid()));
    EXPECT_EQ(folder.names(), std::vector<std::string>{name}) << "a file of the taking is left";
    const struct stat st = [&] {
      struct stat s {};
      ::stat(file.c_str(), &s);
      return s;
    }();
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    lock.release();
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kTaken);
  }  // and at destruction
  EXPECT_TRUE(folder.names().empty());
}

TEST(UucpLockFile, ALockOfALiveProcessOrOfNoneIsHeldAndLeftAsItIs) {
  TempFolder folder;
  test::Pty pty;
  HoldingChild live([&] { return hold(pty.slave()); });  // the device open, as the lock's owner has it
  ASSERT_EQ(live.line(), "ok");
  const std::string file = uucp_lock_path(pty.slave(), folder.path());
  const auto binary = [](long pid) {
    const auto n = static_cast<std::int32_t>(pid);
    return std::string(reinterpret_cast<const char*>(&n), sizeof n);
  };
  struct Case {
    const char* what;
    std::string text;
    long pid;  // what found() tells
  };
  const Case cases[] = {
      {"the classic form", classic(live.pid()), live.pid()},
      {"without blanks or newline", std::to_string(live.pid()), live.pid()},
      {"the four-byte binary form", binary(live.pid()), live.pid()},
      {"an empty file (one being written)", "", 0},
      {"no number", "locked\n", 0},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    UucpLock lock;
    EXPECT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kHeld) << c.what;
    EXPECT_FALSE(lock.taken()) << c.what;
    EXPECT_EQ(lock.found().pid, c.pid) << c.what;
    lock.release();
    EXPECT_EQ(contents(file), c.text) << c.what;
    EXPECT_EQ(folder.names().size(), 1u) << c.what << ": a file of the taking is left";
  }
}

TEST(UucpLockFile, AStaleLockIsTakenOver) {
  TempFolder folder;
  test::Pty pty;
  const std::string file = uucp_lock_path(pty.slave(), folder.path());
  const long ended = ended_pid();
  // A child that has ended and is not waited for yet: a zombie, which holds nothing any more.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_GT(zombie, 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"of a process that has ended", classic(ended)},
      {"of a process that has ended, without blanks", std::to_string(ended) + "\n"},
      {"of this process's number, left by an earlier one", classic(::getpid())},
      {"of a zombie, ended but not yet reaped", classic(zombie)},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    UucpLock lock;
    ASSERT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kTaken)
        << c.what << ": " << lock.why();
    EXPECT_EQ(contents(file), classic(::getpid())) << c.what;
    lock.release();
    EXPECT_FALSE(fs::exists(file)) << c.what;
  }
  ::waitpid(zombie, nullptr, 0);
}

// Sets the file's time of last change secs seconds back.
void make_older(const std::string& path, long secs) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= secs;
  const timespec times[2] = {now, now};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(UucpLockFile, ALiveProcessWithoutTheDeviceHoldsItsLockOnlyWhileTheLockIsYoung) {
  // The lock's owner ended, and its number went to a process that has nothing of the device: once the
  // file is a few seconds old the lock is taken over, and said so; a younger one may be a program's
  // between taking its lock and opening the device.
  TempFolder folder;
  test::Pty pty;
  HoldingChild other([] { return std::string("ok"); });  // alive, but without the device
  const std::string file = uucp_lock_path(pty.slave(), folder.path());
  const std::string who = "process " + std::to_string(other.pid()) + " (" + kChildName + ")";
  keep_lock_notes(true);
  write_file(file, classic(other.pid()));
  {
    UucpLock lock;
    ASSERT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kHeld);
    EXPECT_EQ(lock.found().state, LockState::kYoung);
    EXPECT_EQ(uucp_lock_holds(lock.path(), lock.found()),
              "held by " + who + ", lock file " + file +
                  ", though that process does not have the device open (the lock is taken over once it is 5 "
                  "s old)");
    EXPECT_EQ(contents(file), classic(other.pid()));
    EXPECT_TRUE(take_lock_notes().empty());
  }
  make_older(file, kReusedAge.count());
  {
    UucpLock lock;
    ASSERT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kTaken) << lock.why();
    EXPECT_EQ(contents(file), classic(::getpid()));
    EXPECT_EQ(take_lock_notes(),
              std::vector<std::string>{pty.slave() + ": took over the lock file " + file + " of " + who +
                                       ", which does not have the device open (the lock's owner "
                                       "has ended, and its number is another process's now)"});
  }
  // Once the process has the device open, its lock holds however old it is.
  HoldingChild holder([&] { return hold(pty.slave()); });
  ASSERT_EQ(holder.line(), "ok");
  write_file(file, classic(holder.pid()));
  make_older(file, 3600);
  UucpLock lock;
  EXPECT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kHeld);
  EXPECT_EQ(lock.found().state, LockState::kLive);
  EXPECT_EQ(process_has_device(holder.pid(), pty.slave()), HasDevice::kYes);
  EXPECT_EQ(process_has_device(other.pid(), pty.slave()), HasDevice::kNo);
  keep_lock_notes(false);
}

TEST(UucpLockFile, ALockThatIsNoPlainFileIsRefusedForWhatItIs) {
  TempFolder folder;
  test::Pty pty;
  HoldingChild holder([&] { return hold(pty.slave()); });
  const std::string file = uucp_lock_path(pty.slave(), folder.path());
  const std::string real_lock = folder.path() + "/elsewhere";
  write_file(real_lock, classic(holder.pid()));
  struct Case {
    const char* kind;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"folder", [&] { fs::create_directory(file); }},
      {"symbolic link",
       [&] { fs::create_symlink(real_lock, file); }},  // never followed, even to a sound lock
      {"named pipe", [&] { ::mkfifo(file.c_str(), 0644); }},
  };
  for (const Case& c : cases) {
    c.make();
    UucpLock lock;
    EXPECT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kHeld) << c.kind;
    EXPECT_EQ(lock.found().state, LockState::kNotAFile) << c.kind;
    EXPECT_EQ(uucp_lock_holds(lock.path(), lock.found()),
              "the lock file " + file + " is a " + c.kind +
                  ", not a lock file (remove it if no program uses the device)");
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << c.kind << ": removed";
    fs::remove(file);
  }
  EXPECT_EQ(contents(real_lock), classic(holder.pid()));
}

TEST(UucpLockFile, ReleaseLeavesALockThatNamesAnotherProcess) {
  TempFolder folder;
  test::Pty pty;
  HoldingChild other([] { return std::string("ok"); });
  UucpLock lock;
  ASSERT_EQ(lock.take(pty.slave(), folder.path()), UucpLock::Outcome::kTaken);
  write_file(lock.path(), classic(other.pid()));  // another program took it over, rightly or not
  lock.release();
  EXPECT_EQ(contents(lock.path()), classic(other.pid()));
}

TEST(UucpLockFile, AFolderThatCannotTakeItIsNoLockAndSaysWhy) {
  TempFolder folder;
  test::Pty pty;
  write_file(folder.path() + "/file", "");
  struct Case {
    std::string folder, why;
  };
  std::vector<Case> cases{
      {folder.path() + "/missing", "the lock folder " + folder.path() + "/missing is missing"},
      {folder.path() + "/file", "the lock folder " + folder.path() + "/file is no folder"},
  };
  if (::geteuid() != 0) {  // root writes to a folder whatever its mode
    fs::create_directory(folder.path() + "/closed");
    fs::permissions(folder.path() + "/closed", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back(
        {folder.path() + "/closed", "the lock folder " + folder.path() + "/closed may not be written"});
  }
  for (const Case& c : cases) {
    UucpLock lock;
    EXPECT_EQ(lock.take(pty.slave(), c.folder), UucpLock::Outcome::kNotTaken) << c.folder;
    EXPECT_FALSE(lock.taken());
    EXPECT_EQ(lock.why().substr(0, c.why.size()), c.why) << lock.why();
    EXPECT_EQ(uucp_lock_folder_problem(c.folder).substr(0, c.why.size()), c.why) << c.folder;
  }
  EXPECT_EQ(uucp_lock_folder_problem(folder.path()), "");
}

TEST(UucpLockFile, TheFolderIsKD714LockDirElseVarLock) {
  const char* before = std::getenv("KD714_LOCK_DIR");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("KD714_LOCK_DIR", "/somewhere/locks", 1);
  EXPECT_EQ(uucp_lock_folder(), "/somewhere/locks");
  ::setenv("KD714_LOCK_DIR", "", 1);
  EXPECT_EQ(uucp_lock_folder(), "/var/lock");
  ::unsetenv("KD714_LOCK_DIR");
  EXPECT_EQ(uucp_lock_folder(), "/var/lock");
  if (before != nullptr) ::setenv("KD714_LOCK_DIR", saved.c_str(), 1);
}

// ---- the program's port ----

// KD714_LOCK_DIR set to a folder of the test's own for the test's time.
class SoleTty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_FALSE(pty_.slave().empty());
    ::setenv("KD714_LOCK_DIR", folder_.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KD714_LOCK_DIR"); }
  std::string lock_file() const { return uucp_lock_path(pty_.slave(), folder_.path()); }

  TempFolder folder_;
  test::Pty pty_;
};

TEST_F(SoleTty, ThePortHoldsTheLockFileWhileOpen) {
  Tty tty;
  std::string error;
  ASSERT_TRUE(tty.open(pty_.slave(), Tty::Lock::kSole, error)) << error;
  EXPECT_EQ(contents(lock_file()), classic(::getpid()));
  tty.close();
  EXPECT_FALSE(fs::exists(lock_file()));
  ASSERT_TRUE(tty.open(pty_.slave(), Tty::Lock::kSole, error)) << error;
}  // and the destructor removes it: TempFolder's check is the next test's

TEST_F(SoleTty, AnotherHolderRefusesThePortButNotTheUnitsOwnOpen) {
  HoldingChild holder([&] { return hold(pty_.slave()); });
  ASSERT_EQ(holder.line(), "ok");
  Tty tty;
  std::string error;
  EXPECT_FALSE(tty.open(pty_.slave(), Tty::Lock::kSole, error));
  EXPECT_EQ(error, "busy: held by process " + std::to_string(holder.pid()) + " (" + kChildName + ")");
  EXPECT_FALSE(tty.is_open());
  EXPECT_TRUE(folder_.names().empty()) << "the refused port left its lock file";
  // The simulated unit's opens look for no holders: the device is its own line.
  for (const Tty::Lock lock : {Tty::Lock::kExclusive, Tty::Lock::kNone}) {
    EXPECT_TRUE(tty.open(pty_.slave(), lock, error)) << error;
    tty.close();
  }
}

TEST_F(SoleTty, ALiveLockFileRefusesThePortAndAStaleOneDoesNot) {
  Tty tty;
  std::string error;
  {
    HoldingChild other([&] { return hold(pty_.slave()); });
    write_file(lock_file(), classic(other.pid()));
    EXPECT_FALSE(tty.open(pty_.slave(), Tty::Lock::kSole, error));
    EXPECT_EQ(error, "busy: held by process " + std::to_string(other.pid()) + " (" + kChildName +
                         "), lock file " + lock_file());
    EXPECT_EQ(contents(lock_file()), classic(other.pid()));
  }

  write_file(lock_file(), classic(ended_pid()));
  ASSERT_TRUE(tty.open(pty_.slave(), Tty::Lock::kSole, error)) << error;
  EXPECT_EQ(contents(lock_file()), classic(::getpid()));
}

TEST_F(SoleTty, ALockFileThatIsAFolderRefusesThePortForThatReason) {
  fs::create_directory(lock_file());
  const std::string why = "busy: the lock file " + lock_file() +
                          " is a folder, not a lock file (remove it if no program uses the device)";
  Tty tty;
  std::string error;
  EXPECT_FALSE(tty.open(pty_.slave(), Tty::Lock::kSole, error));
  EXPECT_EQ(error, why);
  // The port's message is the diagnosis's, which says the same.
  LinePort port{std::make_unique<TtyStream>(pty_.slave())};
  port.init(kLinkSettings);
  EXPECT_LT(port.fd(), 0);
  EXPECT_EQ(port.error(), pty_.slave() + ": " + why);
  EXPECT_TRUE(fs::is_directory(lock_file()));
}

TEST_F(SoleTty, APortWhoseLockFolderCannotBeWrittenWorksWithoutTheFile) {
  ::setenv("KD714_LOCK_DIR", (folder_.path() + "/missing").c_str(), 1);
  Tty tty;
  std::string error;
  ASSERT_TRUE(tty.open(pty_.slave(), Tty::Lock::kSole, error)) << error;
  // Still the exclusive lock: a second opener is refused.
  Tty second;
  EXPECT_FALSE(second.open(pty_.slave(), Tty::Lock::kSole, error));
  EXPECT_EQ(error, "busy, another program holds it");
}

TEST_F(SoleTty, ASignalAtAnyMomentOfOpeningOrClosingLeavesNoLockFileAndTheSettingsAsTheyWere) {
  // A child opens, sets up and closes the port without end, with the signals' guard of the screens' port;
  // a stop signal ends it after a few rounds, wherever it is then. Nothing of its may be left.
  termios before{};
  ASSERT_EQ(::tcgetattr(pty_.master(), &before), 0);  // the slave side's settings, seen from the master
  int trial = 0;
  for (int round = 0; round < 10; ++round) {
    for (const int sig : sigchain::kStopSignals) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", " + strsignal(sig));
      int beats[2];
      ASSERT_EQ(::pipe(beats), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(beats[0]);
        const TtySignalRestore restore;
        for (;;) {
          Tty tty;
          std::string error;
          if (tty.open(pty_.slave(), Tty::Lock::kSole, error)) tty.set_raw({}, error);
          if (::write(beats[1], "x", 1) != 1) ::_exit(3);
        }
      }
      ::close(beats[1]);
      // After one to four rounds of the child's, so that the signal falls at other moments each time.
      char beat = 0;
      for (int n = 0; n < 1 + trial % 4; ++n) ASSERT_EQ(::read(beats[0], &beat, 1), 1);
      ::kill(child, sig);
      int status = 0;
      ::waitpid(child, &status, 0);
      ::close(beats[0]);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_TRUE(folder_.names().empty()) << "left: " << folder_.names().front();
      termios after{};
      ASSERT_EQ(::tcgetattr(pty_.master(), &after), 0);
      EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
      EXPECT_EQ(after.c_lflag, before.c_lflag);
      EXPECT_EQ(after.c_iflag, before.c_iflag);
      if (HasFailure()) return;
      ++trial;
    }
  }
}

TEST_F(SoleTty, TheSerialPortOfTheScreensAndTheCommandsGoesByBoth) {
  LinePort port{std::make_unique<TtyStream>(pty_.slave())};
  {
    HoldingChild holder([&] { return hold(pty_.slave()); });
    ASSERT_EQ(holder.line(), "ok");
    port.init(kLinkSettings);
    EXPECT_LT(port.fd(), 0);
    EXPECT_EQ(port.error(), pty_.slave() + ": busy: held by process " + std::to_string(holder.pid()) + " (" +
                                kChildName + ")");
  }
  port.init(kLinkSettings);
  ASSERT_GE(port.fd(), 0) << port.error();
  EXPECT_EQ(contents(lock_file()), classic(::getpid()));
  {
    // The screens keep the port open from one exchange to the next: a program that opens the device
    // meanwhile is found at the next initialisation, and the port lets the device go.
    HoldingChild later([&] { return hold(pty_.slave()); });
    port.init(kLinkSettings);
    EXPECT_LT(port.fd(), 0);
    EXPECT_EQ(port.error(), pty_.slave() + ": busy: held by process " + std::to_string(later.pid()) + " (" +
                                kChildName + ")");
    EXPECT_FALSE(fs::exists(lock_file()));
  }
  port.init(kLinkSettings);
  ASSERT_GE(port.fd(), 0) << port.error();
  port.release();
  EXPECT_FALSE(fs::exists(lock_file()));
}

}  // namespace
}  // namespace kd714
