// The termios device behind the serial port service; see serial_posix.hpp for its contract.
#include "link/tty/serial_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "link/tty/holders.hpp"

namespace kd714 {

namespace {

// How often a send looks at DSR and CTS again while the unit is not ready.
constexpr std::chrono::milliseconds kModemPoll{10};
// One character on the line at 4800 bit/s, ten bits, in microseconds (rounded up).
constexpr long long kCharUs = 2084;

// The settings byte in the PC service's layout: bits 7-5 rate, 4-3 parity (x0 none, 01 odd, 11 even),
// 2 stop bits (0: one, 1: two), 1-0 word length (5 to 8 bits).
TtyMode mode_of(std::uint8_t settings) {
  static constexpr speed_t kRates[] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
  TtyMode mode;
  mode.speed = kRates[(settings >> 5) & 7u];
  mode.data_bits = 5 + static_cast<int>(settings & 3u);
  if ((settings & 0x08u) != 0)
    mode.parity = (settings & 0x10u) != 0 ? TtyMode::Parity::kEven : TtyMode::Parity::kOdd;
  mode.stop_bits = (settings & 0x04u) != 0 ? 2 : 1;
  return mode;
}

constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;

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

bool PosixSerialPort::open_device() {
  const std::string path = path_.empty() ? configured_port() : path_;
  std::string why;
  if (!tty_.open(path, Tty::Lock::kSole, why)) {
    error_ = path + ": " + why;
    return false;
  }
  opened_ = path;
  return true;
}

bool PosixSerialPort::apply(std::uint8_t settings) {
  std::string why;
  if (!tty_.set_raw(mode_of(settings), why)) {
    error_ = opened_ + ": " + why;
    return false;
  }
  ::tcflush(fd(), TCIFLUSH);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd(), TIOCMBIS, &lines);  // a device without modem lines (a pseudo-terminal) refuses: no matter
  return true;
}

void PosixSerialPort::release() { tty_.close(); }

void PosixSerialPort::discard_input() {
  if (fd() >= 0) ::tcflush(fd(), TCIFLUSH);
}

bool PosixSerialPort::discard_output() { return fd() >= 0 && ::tcflush(fd(), TCOFLUSH) == 0; }

std::optional<std::size_t> PosixSerialPort::output_queued() const {
  int queued = 0;
  if (fd() < 0 || ::ioctl(fd(), TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

bool PosixSerialPort::modem_lines(int& lines) const { return ::ioctl(fd(), TIOCMGET, &lines) == 0; }

bool PosixSerialPort::due(LinkClock::time_point deadline) { return clock_->now() >= deadline; }

bool PosixSerialPort::wait_ready_to_send(LinkClock::time_point deadline) {
  int lines = 0;
  if (modem_lines(lines)) {
    while ((lines & (TIOCM_DSR | TIOCM_CTS)) != (TIOCM_DSR | TIOCM_CTS)) {
      if (due(deadline)) return false;
      clock_->wait({}, clock_->now() + kModemPoll);
      if (!modem_lines(lines)) break;
    }
  }
  // Until the device holds less than the lead, sleeping about the time half of it takes on the line.
  for (std::optional<std::size_t> queued = output_queued(); queued && *queued >= kSendLead;
       queued = output_queued()) {
    if (due(deadline)) return false;
    const std::chrono::milliseconds half_lead{
        static_cast<long long>(*queued - kSendLead / 2) * kCharUs / 1000 + 1};
    clock_->wait({}, std::min(clock_->now() + half_lead, deadline));
  }
  for (;;) {
    pollfd p{fd(), POLLOUT, 0};
    const int n = clock_->wait({&p, 1}, deadline);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p.revents & kGone) != 0) {
      hang_up();
      return false;
    }
    return n > 0;
  }
}

std::uint16_t PosixSerialPort::init(std::uint8_t settings) {
  stalled_ = false;
  if (fd() >= 0 && !apply(settings)) {
    // The device held from an earlier exchange has gone (a unit restarted, an adapter replugged): let it
    // go and open the device anew, so that this exchange finds the line that is there now.
    release();
  }
  // A device kept open since an earlier exchange: another program may have opened it since.
  if (std::string why; fd() >= 0 && !no_other_holders(opened_, why)) {
    error_ = opened_ + ": " + why;
    release();
    return 0;
  }
  if (fd() < 0 && (!open_device() || !apply(settings))) {
    release();
    return 0;
  }
  error_.clear();
  return status();
}

std::uint16_t PosixSerialPort::send(std::uint8_t c) {
  if (fd() < 0) return kTimedOut | c;
  // After a send that ran into the time-out the line is only looked at, not waited for (see the header).
  const LinkClock::time_point deadline =
      clock_->now() + std::chrono::milliseconds(stalled_ ? 0 : kSerialTimeoutMs);
  while (wait_ready_to_send(deadline)) {
    const ssize_t n = ::write(fd(), &c, 1);
    if (n == 1) {
      stalled_ = false;
      return c;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    hang_up();
    break;
  }
  stalled_ = fd() >= 0;
  return kTimedOut | c;
}

std::uint16_t PosixSerialPort::receive() {
  if (fd() < 0) return kTimedOut;
  const LinkClock::time_point deadline = clock_->now() + std::chrono::milliseconds(kSerialTimeoutMs);
  for (;;) {
    std::uint8_t c = 0;
    const ssize_t n = ::read(fd(), &c, 1);
    if (n == 1) return c;
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      hang_up();
      return kTimedOut;
    }
    if (due(deadline)) return kTimedOut;
    pollfd p{fd(), POLLIN, 0};
    const int ready = clock_->wait({&p, 1}, deadline);
    if ((ready < 0 && errno != EINTR) ||
        (ready > 0 && (p.revents & POLLIN) == 0 && (p.revents & kGone) != 0)) {
      hang_up();
      return kTimedOut;
    }
  }
}

std::uint16_t PosixSerialPort::status() {
  if (fd() < 0) return 0;
  int waiting = 0;
  const bool counted = ::ioctl(fd(), FIONREAD, &waiting) == 0;
  pollfd p{fd(), POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  if (n > 0 && (p.revents & kGone) != 0 && !(counted && waiting > 0)) {
    hang_up();
    return 0;
  }
  std::uint16_t word = 0;
  if ((counted && waiting > 0) || (n > 0 && (p.revents & POLLIN) != 0)) word |= kDataReady;
  int lines = 0;
  if (modem_lines(lines)) {
    if (lines & TIOCM_CTS) word |= kCTS;
    if (lines & TIOCM_DSR) word |= kDSR;
    if (lines & TIOCM_RNG) word |= kRI;
    if (lines & TIOCM_CAR) word |= kDCD;
  }
  return word;
}

}  // namespace kd714
