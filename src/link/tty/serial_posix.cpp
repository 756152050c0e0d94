// A terminal device as the line to the unit; see serial_posix.hpp.
#include "link/tty/serial_posix.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "link/port/serial_port.hpp"
#include "link/tty/diagnose.hpp"
#include "link/tty/holders.hpp"
#include "link/tty/pty_devices.hpp"

namespace kd714 {

namespace {

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

std::string configured_port(std::string* source) {
  const char* env = std::getenv("KD714_PORT");
  if (env != nullptr && *env != '\0') {
    if (source != nullptr) *source = "KD714_PORT";
    return env;
  }
  if (source != nullptr) *source = "the default";
  return "/dev/ttyS0";
}

std::string TtyStream::label() const {
  if (tty_.is_open()) return opened_;
  return path_.empty() ? configured_port() : path_;
}

void TtyStream::start(LinkClock::time_point) {
  if (adopted_ >= 0) return;
  const std::string path = label();
  std::string reason;
  // The device for this program alone: its flock, its UUCP lock file, and no other process holding it.
  if (tty_.open(path, Tty::Lock::kSole, reason)) {
    opened_ = path;
    why_.clear();
    fresh_ = true;
    return;
  }
  // What stands between this user and the device, as the diagnosis finds it.
  const PortReport report = diagnose_port(path);
  why_ = report.problem();
  if (report.kind == PortReport::Kind::kMissing) why_ += "; 'kd714 port' lists the serial devices there are";
  if (why_.empty()) why_ = reason;
}

bool TtyStream::set_up(const LineSettings& line) {
  if (adopted_ >= 0) return true;
  if (!tty_.is_open()) {
    why_ = "not open";
    return false;
  }
  // A device kept open since an earlier exchange (the screens keep theirs): another program may have
  // opened it since. One just opened was looked at as it was taken.
  if (!fresh_ && !no_other_holders(opened_, why_)) return false;
  fresh_ = false;
  TtyMode mode;
  mode.line = line;
  if (!tty_.set_raw(mode, why_)) return false;
  ::tcflush(fd(), TCIFLUSH);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd(), TIOCMBIS, &lines);  // a device without modem lines (a pseudo-terminal) refuses: no matter
  return true;
}

void TtyStream::close() {
  if (adopted_ >= 0) return;
  tty_.close();
}

long TtyStream::read(std::uint8_t* data, std::size_t n) {
  if (fd() < 0) return -1;
  const ssize_t got = ::read(fd(), data, n);
  if (got > 0) return got;
  if (got < 0 && would_block()) return 0;
  return -1;  // 0 bytes or an error: the far end has hung up or the adapter has gone
}

long TtyStream::write(const std::uint8_t* data, std::size_t n) {
  if (fd() < 0) return -1;
  const ssize_t put = ::write(fd(), data, n);
  if (put >= 0) return put;
  return would_block() ? 0 : -1;
}

void TtyStream::discard_input() {
  if (fd() >= 0) ::tcflush(fd(), TCIFLUSH);
}

bool TtyStream::discard_output() { return fd() >= 0 && ::tcflush(fd(), TCOFLUSH) == 0; }

std::optional<std::size_t> TtyStream::output_queued() const {
  int queued = 0;
  if (fd() < 0 || ::ioctl(fd(), TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

bool TtyStream::ready_lines(int& lines) { return fd() >= 0 && ::ioctl(fd(), TIOCMGET, &lines) == 0; }

bool TtyStream::line_time_known() const {
  struct stat st {};
  if (fd() < 0 || ::fstat(fd(), &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd())) return false;
  return !pty::is_slave(st.st_rdev);
}

std::optional<std::uint8_t> TtyStream::modem_status() {
  int lines = 0;
  if (!ready_lines(lines)) return std::nullopt;
  std::uint16_t word = 0;
  if ((lines & TIOCM_CTS) != 0) word |= kCTS;
  if ((lines & TIOCM_DSR) != 0) word |= kDSR;
  if ((lines & TIOCM_RNG) != 0) word |= kRI;
  if ((lines & TIOCM_CAR) != 0) word |= kDCD;
  return static_cast<std::uint8_t>(word);
}

}  // namespace kd714
