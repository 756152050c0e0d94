// A terminal device as a raw serial line; see tty.hpp.
#include "link/tty/tty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "link/tty/holders.hpp"
#include "platform/sigchain/sigchain.hpp"

namespace kd714 {

namespace {

std::string reason(int error) { return std::strerror(error); }

tcflag_t size_flag(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

// The character format and line bits of the control flags that set_raw() decides.
constexpr tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD
#ifdef CMSPAR
                                 | CMSPAR  // mark or space parity instead of odd or even
#endif
    ;

tcflag_t format_flags(const LineSettings& line) {
  tcflag_t flags = size_flag(line.data_bits) | CLOCAL | CREAD;
  if (line.parity != LineSettings::Parity::kNone) flags |= PARENB;
  if (line.parity == LineSettings::Parity::kOdd) flags |= PARODD;
  if (line.stop_bits == 2) flags |= CSTOPB;
  return flags;
}

// The bits that must be off for every byte to pass unchanged and nothing to be held back or added.
constexpr tcflag_t kRawInputOff =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
constexpr tcflag_t kRawOutputOff = OPOST;
constexpr tcflag_t kRawLocalOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

bool took(const termios& t, const LineSettings& line, speed_t speed) {
  return cfgetispeed(&t) == speed && cfgetospeed(&t) == speed &&
         (t.c_cflag & kFormatBits) == format_flags(line) && (t.c_iflag & kRawInputOff) == 0 &&
         (t.c_oflag & kRawOutputOff) == 0 && (t.c_lflag & kRawLocalOff) == 0 && t.c_cc[VMIN] == 1 &&
         t.c_cc[VTIME] == 0;
}

// The settings of the open ttys, for a signal's handler: written by the program only while the slot is
// not armed, read by the handler only while it is. The lock files taken with them are on the lock
// files' own list (uucp_lock.hpp), which the handler walks too.
struct Kept {
  std::atomic<int> armed{0};
  int fd = -1;
  termios modes{};
};
constexpr int kKeptSlots = 8;
Kept g_kept[kKeptSlots];
bool g_kept_used[kKeptSlots];  // the program's own record of the slots taken, never read by a handler

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots without locks");

int keep(int fd, const termios& modes) {
  for (int i = 0; i < kKeptSlots; ++i) {
    if (g_kept_used[i]) continue;
    g_kept_used[i] = true;
    g_kept[i].fd = fd;
    g_kept[i].modes = modes;
    g_kept[i].armed.store(1, std::memory_order_release);
    return i;
  }
  return -1;  // more ttys open than slots: this one is put back by its close() only
}

void forget(int slot) {
  if (slot < 0) return;
  g_kept[slot].armed.store(0, std::memory_order_release);
  g_kept_used[slot] = false;
}

extern "C" void restore_ttys(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  for (Kept& k : g_kept)
    if (k.armed.load(std::memory_order_acquire) != 0) ::tcsetattr(k.fd, TCSANOW, &k.modes);
  // The program ends by the signal without closing the device: its lock files go now, so that other
  // programs do not find the device locked by a process that is gone.
  remove_lock_files_now();
  errno = saved_errno;
  // On to the handler that was in force before (the terminal's, which gives the terminal back and lets
  // the signal end the program).
  sigchain::pass_on(sig, info, context);
}

}  // namespace

TtySignalRestore::TtySignalRestore() { sigchain::push_all(sigchain::kStopSignals, restore_ttys); }

TtySignalRestore::~TtySignalRestore() { sigchain::pop_all(sigchain::kStopSignals); }

std::optional<speed_t> termios_speed(long bits_per_second) {
  struct Rate {
    speed_t code;
    long bits;
  };
  static constexpr Rate kRates[] = {
      {B50, 50},     {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},      {B200, 200},
      {B300, 300},   {B600, 600},     {B1200, 1200},   {B1800, 1800},   {B2400, 2400},    {B4800, 4800},
      {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
  for (const Rate& r : kRates)
    if (r.bits == bits_per_second) return r.code;
  return std::nullopt;
}

bool Tty::open(const std::string& path, Lock lock, std::string& error) {
  close();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT)
      error = "no such device";
    else if (e == EACCES)
      error = "permission denied (is the user in the dialout group?)";
    else if (e == EBUSY)
      error = "busy, another program holds it";
    else
      error = reason(e);
    return false;
  }
  if (!::isatty(fd)) {
    error = "not a serial device";
    ::close(fd);
    return false;
  }
  if (lock != Lock::kNone) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? "busy, another program holds it" : "cannot lock it: " + reason(errno);
      ::close(fd);
      return false;
    }
    if (lock == Lock::kSole && !claim_device(path, uucp_, error)) {
      ::close(fd);  // lets the flock go
      return false;
    }
    locked_ = true;
  }
  have_saved_ = ::tcgetattr(fd, &saved_) == 0;
  if (have_saved_) slot_ = keep(fd, saved_);
  hang_up_at_close_ = false;
  fd_ = fd;
  return true;
}

bool Tty::set_raw(const TtyMode& mode, std::string& error) {
  const std::optional<speed_t> speed = termios_speed(mode.line.bits_per_second);
  if (!speed) {
    error = "no such rate: " + describe(mode.line);
    return false;
  }
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) {
    error = "cannot read its settings: " + reason(fd_ < 0 ? EBADF : errno);
    return false;
  }
  ::cfmakeraw(&t);
  t.c_iflag &= ~kRawInputOff;
  t.c_cflag &= ~kFormatBits;
  t.c_cflag |= format_flags(mode.line);
  if (mode.hang_up_at_close) t.c_cflag |= HUPCL;
  t.c_cc[VMIN] = 1;  // so that a read of 0 bytes can only mean the line has gone
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, *speed);
  ::cfsetospeed(&t, *speed);
  hang_up_at_close_ = mode.hang_up_at_close;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    error = "cannot set it raw at " + describe(mode.line) + ": " + reason(errno);
    return false;
  }
  // tcsetattr succeeds when the driver took any of the settings: only reading them back tells.
  termios check{};
  if (::tcgetattr(fd_, &check) != 0 || !took(check, mode.line, *speed)) {
    error = "the driver did not take raw mode at " + describe(mode.line);
    return false;
  }
  return true;
}

void Tty::close() {
  if (fd_ < 0) return;
  // A signal at any moment of the closing finds what is still to be put back: the settings until they
  // are back, the lock files until they are gone (their list is the lock's), and never a descriptor that
  // is closed already.
  if (have_saved_) {
    termios old = saved_;
    if (hang_up_at_close_) old.c_cflag |= HUPCL;
    // Once what was written has gone out, so that its end does not go at the old rate; a signal cuts the
    // wait short, and the settings then change at once.
    if (::tcsetattr(fd_, TCSADRAIN, &old) != 0 && errno == EINTR) ::tcsetattr(fd_, TCSANOW, &old);
  }
  forget(slot_);
  slot_ = -1;
  uucp_.release();
  if (locked_) ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  locked_ = false;
  have_saved_ = false;
  hang_up_at_close_ = false;
}

}  // namespace kd714
