// A terminal device as a raw serial line; see tty.hpp.
#include "link/tty/tty.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/tty/holders.hpp"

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

tcflag_t format_flags(const TtyMode& mode) {
  tcflag_t flags = size_flag(mode.data_bits) | CLOCAL | CREAD;
  if (mode.parity != TtyMode::Parity::kNone) flags |= PARENB;
  if (mode.parity == TtyMode::Parity::kOdd) flags |= PARODD;
  if (mode.stop_bits == 2) flags |= CSTOPB;
  return flags;
}

// The bits that must be off for every byte to pass unchanged and nothing to be held back or added.
constexpr tcflag_t kRawInputOff =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
constexpr tcflag_t kRawOutputOff = OPOST;
constexpr tcflag_t kRawLocalOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

bool took(const termios& t, const TtyMode& mode) {
  return cfgetispeed(&t) == mode.speed && cfgetospeed(&t) == mode.speed &&
         (t.c_cflag & kFormatBits) == format_flags(mode) && (t.c_iflag & kRawInputOff) == 0 &&
         (t.c_oflag & kRawOutputOff) == 0 && (t.c_lflag & kRawLocalOff) == 0 && t.c_cc[VMIN] == 1 &&
         t.c_cc[VTIME] == 0;
}

long bits_per_second(speed_t speed) {
  struct Rate {
    speed_t code;
    long bits;
  };
  static constexpr Rate kRates[] = {
      {B50, 50},     {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},      {B200, 200},
      {B300, 300},   {B600, 600},     {B1200, 1200},   {B1800, 1800},   {B2400, 2400},    {B4800, 4800},
      {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
  for (const Rate& r : kRates)
    if (r.code == speed) return r.bits;
  return 0;
}

}  // namespace

std::string describe(const TtyMode& mode) {
  const long bits = bits_per_second(mode.speed);
  const char parity = mode.parity == TtyMode::Parity::kNone  ? 'N'
                      : mode.parity == TtyMode::Parity::kOdd ? 'O'
                                                             : 'E';
  return (bits > 0 ? std::to_string(bits) : std::string("?")) + " bit/s " + std::to_string(mode.data_bits) +
         parity + std::to_string(mode.stop_bits);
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
  hang_up_at_close_ = false;
  fd_ = fd;
  return true;
}

bool Tty::set_raw(const TtyMode& mode, std::string& error) {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) {
    error = "cannot read its settings: " + reason(fd_ < 0 ? EBADF : errno);
    return false;
  }
  ::cfmakeraw(&t);
  t.c_iflag &= ~kRawInputOff;
  t.c_cflag &= ~kFormatBits;
  t.c_cflag |= format_flags(mode);
  if (mode.hang_up_at_close) t.c_cflag |= HUPCL;
  t.c_cc[VMIN] = 1;  // so that a read of 0 bytes can only mean the line has gone
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, mode.speed);
  ::cfsetospeed(&t, mode.speed);
  hang_up_at_close_ = mode.hang_up_at_close;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    error = "cannot set it raw at " + describe(mode) + ": " + reason(errno);
    return false;
  }
  // tcsetattr succeeds when the driver took any of the settings: only reading them back tells.
  termios check{};
  if (::tcgetattr(fd_, &check) != 0 || !took(check, mode)) {
    error = "the driver did not take raw mode at " + describe(mode);
    return false;
  }
  return true;
}

void Tty::close() {
  if (fd_ < 0) return;
  if (have_saved_) {
    termios old = saved_;
    if (hang_up_at_close_) old.c_cflag |= HUPCL;
    // Once what was written has gone out, so that its end does not go at the old rate; a signal cuts the
    // wait short, and the settings then change at once.
    if (::tcsetattr(fd_, TCSADRAIN, &old) != 0 && errno == EINTR) ::tcsetattr(fd_, TCSANOW, &old);
  }
  uucp_.release();
  if (locked_) ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  locked_ = false;
  have_saved_ = false;
  hang_up_at_close_ = false;
}

}  // namespace kd714
