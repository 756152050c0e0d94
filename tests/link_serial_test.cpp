// The serial port service on a real pseudo-terminal: the program's side is the slave, named by
// KD714_PORT, and the test plays the unit on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "link/bioscom.hpp"
#include "link/codec/mapblock.hpp"
#include "link/port/line_port.hpp"
#include "link/port_events.hpp"
#include "link/transfer.hpp"
#include "link/tty/serial_posix.hpp"
#include "shell/map/program_tables.hpp"
#include "support/fake_link_clock.hpp"
#include "support/pty.hpp"
#include "support/scripted_backend.hpp"

namespace kd714 {
namespace {

using test::Pty;
using test::ScriptedConsole;

// True once the descriptor holds n characters to read, or false after a generous while: the far end's
// characters reach the near end of a pseudo-terminal a little later, not all at once.
bool arrived(int fd, int n) {
  for (int tries = 0; tries < 5000; ++tries) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= n) return true;
    ::poll(nullptr, 0, 1);
  }
  return false;
}

// The screens' port on the device KD714_PORT names (looked up at each opening), or on path.
std::unique_ptr<ByteStream> tty_line(const std::string& path = {}) {
  return std::make_unique<TtyStream>(path);
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty.slave().empty());
    const char* old = std::getenv("KD714_PORT");
    if (old != nullptr) old_port = old;
    ::setenv("KD714_PORT", pty.slave().c_str(), 1);
    set_serial_port(&port);
  }
  void TearDown() override {
    set_serial_port(nullptr);
    port.release();
    if (old_port) {
      ::setenv("KD714_PORT", old_port->c_str(), 1);
    } else {
      ::unsetenv("KD714_PORT");
    }
  }

  Pty pty;
  LinePort port{tty_line()};
  std::optional<std::string> old_port;
};

TEST_F(SerialTest, RawModePassesEveryByteUnchangedBothWays) {
  bioscom(kComInit, kLinkSettings, 0);
  ASSERT_GE(port.fd(), 0);
  // CR, NL, XON, XOFF, DEL, and the bytes a cooked line would take as signals, end of file or editing.
  const std::uint8_t bytes[] = {0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x03, 0x04, 0x1A, 0x1C,
                                0x08, 0x15, 0x17, 0x12, 0x16, 0x00, 0xFF, 0x80, 0x9B};
  for (const std::uint8_t b : bytes) {
    EXPECT_EQ(bioscom(kComSend, b, 0), b) << int(b);
    EXPECT_EQ(pty.read_bytes(1, 2000), std::vector<std::uint8_t>{b}) << int(b);
    pty.write_bytes({b});
    EXPECT_EQ(bioscom(kComReceive, 0, 0), b) << int(b);  // no error bits
  }
  // Nothing was added on the way out (no CR before NL) and nothing echoed back.
  const std::vector<std::uint8_t> extra = pty.read_bytes(16, 100);
  EXPECT_TRUE(extra.empty()) << extra.size() << " first " << (extra.empty() ? 0 : int(extra[0]));
  EXPECT_EQ(bioscom(kComStatus, 0, 0) & kDataReady, 0);
}

TEST_F(SerialTest, StatusTellsDataReadyWithoutWaiting) {
  // A pseudo-terminal has no modem lines: the low byte is 0, and raising DTR and RTS did no harm.
  EXPECT_EQ(bioscom(kComInit, kLinkSettings, 0), 0);
  EXPECT_EQ(bioscom(kComStatus, 0, 0), 0);
  pty.write_bytes({'Q', 'R'});
  pollfd p{port.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(bioscom(kComStatus, 0, 0), kDataReady);
  EXPECT_EQ(bioscom(kComReceive, 0, 0), 'Q');
  EXPECT_EQ(bioscom(kComStatus, 0, 0), kDataReady);
  EXPECT_EQ(bioscom(kComReceive, 0, 0), 'R');
  EXPECT_EQ(bioscom(kComStatus, 0, 0), 0);
}

TEST_F(SerialTest, InitialisingDiscardsWhatAnEarlierExchangeLeft) {
  bioscom(kComInit, kLinkSettings, 0);
  pty.write_bytes({'1', '2', '3'});
  ASSERT_TRUE(arrived(port.fd(), 3));
  bioscom(kComInit, kLinkSettings, 0);
  EXPECT_EQ(bioscom(kComStatus, 0, 0), 0);
  pty.write_bytes({0x05});
  EXPECT_EQ(bioscom(kComReceive, 0, 0), 0x05);
}

// On the test's clock a wait costs nothing, so what is checked is how far the clock moved.
TEST_F(SerialTest, ReceiveTimesOutAfterTwoSeconds) {
  test::FakeLinkClock clock;
  LinePort timed(tty_line(), clock);
  set_serial_port(&timed);
  bioscom(kComInit, kLinkSettings, 0);
  const auto t0 = clock.now();
  EXPECT_EQ(bioscom(kComReceive, 0, 0), kTimedOut);  // character 0 with the time-out bit
  EXPECT_EQ(clock.now() - t0, std::chrono::milliseconds(kSerialTimeoutMs));
}

TEST_F(SerialTest, AStalledLineHoldsOnlyOneSendForTheTimeOut) {
  test::FakeLinkClock clock;
  LinePort timed(tty_line(), clock);
  set_serial_port(&timed);
  bioscom(kComInit, kLinkSettings, 0);
  // The peer reads nothing: sooner or later the line is full and a send runs into the time-out, having
  // waited for it, on the clock, exactly once.
  long sent = 0;
  for (;; ++sent) {
    ASSERT_LT(sent, 10000000);
    const auto before = clock.now();
    if ((bioscom(kComSend, 'S', 0) & kTimedOut) == 0) continue;
    EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(kSerialTimeoutMs));
    break;
  }
  // The rest of a block then goes at once, each character reported as not sent, without the clock
  // moving: a port that waited the time-out for each would have moved it by 1000 of them.
  const auto stalled = clock.now();
  for (int i = 0; i < 1000; ++i) EXPECT_NE(bioscom(kComSend, 'T', 0) & kTimedOut, 0);
  EXPECT_EQ(clock.now() - stalled, std::chrono::nanoseconds{0});
  // Once the line moves again, sending works again.
  const std::vector<std::uint8_t> drained = pty.read_bytes(static_cast<std::size_t>(sent), 2000);
  EXPECT_EQ(drained.size(), static_cast<std::size_t>(sent));
  EXPECT_EQ(bioscom(kComSend, 'U', 0), 'U');
  EXPECT_EQ(pty.read_bytes(1, 2000), std::vector<std::uint8_t>{'U'});
}

TEST_F(SerialTest, ASecondOpenerIsRefusedAndSeesAnAbsentPort) {
  bioscom(kComInit, kLinkSettings, 0);
  ASSERT_GE(port.fd(), 0);
  LinePort second{tty_line()};
  EXPECT_EQ(second.init(kLinkSettings), 0);
  EXPECT_EQ(second.fd(), -1);
  EXPECT_NE(second.send('A') & kTimedOut, 0);
  EXPECT_EQ(second.receive(), kTimedOut);
  EXPECT_EQ(second.status(), 0);
  EXPECT_EQ(second.absent_reason(), second.error());  // why, for the operator at the end
  EXPECT_NE(second.absent_reason(), "");
  // The first one still works, and nothing of the second reached the line.
  EXPECT_EQ(bioscom(kComSend, 'B', 0), 'B');
  EXPECT_EQ(pty.read_bytes(2, 200), std::vector<std::uint8_t>{'B'});
  // Once released, the port can be taken.
  port.release();
  second.init(kLinkSettings);
  EXPECT_GE(second.fd(), 0);
  EXPECT_EQ(second.absent_reason(), "");
  EXPECT_EQ(second.send('C'), 'C');
  EXPECT_EQ(pty.read_bytes(1, 2000), std::vector<std::uint8_t>{'C'});
}

TEST_F(SerialTest, AHangUpOfThePeerGivesTheTimeOutBit) {
  // Whichever operation meets the hang-up first, the port is let go and every later one is absent.
  const int first_ops[] = {kComReceive, kComSend, kComStatus};
  for (const int op : first_ops) {
    SCOPED_TRACE(op);
    Pty local;
    ::setenv("KD714_PORT", local.slave().c_str(), 1);
    LinePort p{tty_line()};
    set_serial_port(&p);
    bioscom(kComInit, kLinkSettings, 0);
    ASSERT_GE(p.fd(), 0);
    local.hang_up();
    const std::uint16_t w = bioscom(op, 'x', 0);
    if (op == kComStatus) {
      EXPECT_EQ(w, 0);
    } else {
      EXPECT_NE(w & kTimedOut, 0);
    }
    EXPECT_EQ(p.fd(), -1);  // no descriptor left for a wait to spin on
    EXPECT_EQ(bioscom(kComReceive, 0, 0), kTimedOut);
    EXPECT_NE(bioscom(kComSend, 'y', 0) & kTimedOut, 0);
    EXPECT_EQ(bioscom(kComStatus, 0, 0), 0);
    // A local device's hang-up is not told: the screens' P awaits the reply as from a silent unit.
    EXPECT_EQ(p.absent_reason(), "");
    set_serial_port(&port);
  }
}

TEST_F(SerialTest, InitialisingAfterTheLineWentAwayBetweenExchangesFindsTheNewLine) {
  // The unit restarted while the program sat in the menu: the device held from the last exchange is dead
  // and the name now leads to a new line. The next exchange must work at its first try.
  bioscom(kComInit, kLinkSettings, 0);
  ASSERT_GE(port.fd(), 0);
  Pty next;
  ::setenv("KD714_PORT", next.slave().c_str(), 1);
  pty.hang_up();
  bioscom(kComInit, kLinkSettings, 0);
  EXPECT_EQ(bioscom(kComSend, 'K', 0), 'K');
  EXPECT_EQ(next.read_bytes(1, 2000), std::vector<std::uint8_t>{'K'});
}

// The slave side's settings as another program sees them, through a descriptor of its own.
termios settings_of(const std::string& path) {
  termios t{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    ::tcgetattr(fd, &t);
    ::close(fd);
  }
  return t;
}

// Settings no raw line would have: cooked, echoing, with flow control, 1200 bit/s 7O2.
termios odd_settings(const std::string& path) {
  termios t{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return t;
  ::tcgetattr(fd, &t);
  t.c_iflag = ICRNL | IXON | IXOFF;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CREAD | CRTSCTS;
  t.c_cc[VMIN] = 5;
  t.c_cc[VTIME] = 3;
  ::cfsetispeed(&t, B1200);
  ::cfsetospeed(&t, B1200);
  ::tcsetattr(fd, TCSANOW, &t);
  ::tcgetattr(fd, &t);
  ::close(fd);
  return t;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST_F(SerialTest, TheSettingsByteIsWhatTheDeviceRunsAt) {
  // A pseudo-terminal takes any rate and stop bits, but only 8 data bits without parity.
  struct Case {
    std::uint8_t settings;
    speed_t speed;
    bool two_stop_bits;
  };
  const Case cases[] = {
      {0xC3, B4800, false},  // the link's own: 4800 bit/s 8N1
      {0xE7, B9600, true},   // 9600 bit/s 8N2
      {0x17, B110, true},    // 110 bit/s 8N2: bit 4 without bit 3 is no parity
      {0x83, B1200, false},  // 1200 bit/s 8N1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.settings));
    odd_settings(pty.slave());
    bioscom(kComInit, c.settings, 0);
    ASSERT_GE(port.fd(), 0) << port.error();
    const termios t = settings_of(pty.slave());
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD), CS8);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    port.release();
  }
}

TEST_F(SerialTest, TheDeviceGetsItsOldSettingsBackWhenThePortLetsItGo) {
  // Released by the program, or by the port's end; initialised more than once in between, so that the
  // settings put back are those from before the first opening, not the port's own.
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "released");
    const termios before = odd_settings(pty.slave());
    ASSERT_EQ(cfgetospeed(&before), B1200);
    {
      LinePort own(tty_line(pty.slave()));
      LinePort& p = destroy ? own : port;
      p.init(kLinkSettings);
      ASSERT_GE(p.fd(), 0) << p.error();
      p.init(kLinkSettings);
      const termios held = settings_of(pty.slave());
      EXPECT_EQ(cfgetospeed(&held), B4800);
      EXPECT_EQ(held.c_lflag & ICANON, 0u);
      if (!destroy) port.release();
    }
    EXPECT_TRUE(same_settings(settings_of(pty.slave()), before));
  }
}

TEST_F(SerialTest, ADriverThatRefusesTheSettingsIsAnAbsentPort) {
  // A pseudo-terminal's driver takes these, but keeps 8 data bits without parity, so that the line would
  // not run as asked: the port is absent, and nothing of the attempt stays on the device.
  struct Case {
    std::uint8_t settings;
    const char* what;
  };
  const Case cases[] = {
      {0x1A, "110 bit/s 7E1"}, {0x0D, "110 bit/s 6O2"}, {0xE0, "9600 bit/s 5N1"}, {0xDB, "4800 bit/s 8E1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const termios before = odd_settings(pty.slave());
    EXPECT_EQ(bioscom(kComInit, c.settings, 0), 0);
    EXPECT_EQ(port.fd(), -1);
    EXPECT_EQ(port.error(), pty.slave() + ": the driver did not take raw mode at " + c.what);
    EXPECT_NE(bioscom(kComSend, 'A', 0) & kTimedOut, 0);
    EXPECT_EQ(bioscom(kComReceive, 0, 0), kTimedOut);
    EXPECT_TRUE(same_settings(settings_of(pty.slave()), before));
  }
  EXPECT_TRUE(pty.read_bytes(1, 100).empty());
}

TEST_F(SerialTest, AHeldDeviceWhoseDriverNowKeepsItsOwnRateIsLetGo) {
  // A device held from an earlier exchange whose driver now keeps its own rate (here its rate and word
  // length locked, which needs privilege): let go, and absent.
  bioscom(kComInit, kLinkSettings, 0);
  ASSERT_GE(port.fd(), 0);
  const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios held = settings_of(pty.slave());
  ::cfsetospeed(&held, B1200);
  ::cfsetispeed(&held, B1200);
  ::tcsetattr(fd, TCSANOW, &held);
  termios lock{};
  lock.c_cflag = CBAUD | CSIZE;
  if (::ioctl(fd, TIOCSLCKTRMIOS, &lock) != 0) {
    ::close(fd);
    GTEST_SKIP() << "cannot lock a terminal's settings here: " << std::strerror(errno);
  }
  EXPECT_EQ(bioscom(kComInit, kLinkSettings, 0), 0);
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.error(), pty.slave() + ": the driver did not take raw mode at 4800 bit/s 8N1");
  // Once the driver takes them, the port is there again.
  termios unlock{};
  ASSERT_EQ(::ioctl(fd, TIOCSLCKTRMIOS, &unlock), 0);
  ::close(fd);
  bioscom(kComInit, kLinkSettings, 0);
  EXPECT_GE(port.fd(), 0);
  EXPECT_EQ(port.error(), "");
  EXPECT_EQ(bioscom(kComSend, 'B', 0), 'B');
  EXPECT_EQ(pty.read_bytes(1, 2000), std::vector<std::uint8_t>{'B'});
}

TEST_F(SerialTest, AMissingOrUnsuitableDeviceIsAnAbsentPort) {
  const char* devices[] = {"/nonexistent/kd714-port", "/dev/null"};
  for (const char* device : devices) {
    SCOPED_TRACE(device);
    ::setenv("KD714_PORT", device, 1);
    LinePort p{tty_line()};
    set_serial_port(&p);
    EXPECT_EQ(bioscom(kComInit, kLinkSettings, 0), 0);
    EXPECT_EQ(p.fd(), -1);
    EXPECT_EQ(bioscom(kComSend, 'A', 0) & kTimedOut, kTimedOut);
    EXPECT_EQ(bioscom(kComReceive, 0, 0), kTimedOut);
    EXPECT_EQ(bioscom(kComStatus, 0, 0), 0);
    EXPECT_EQ(p.absent_reason().rfind(std::string(device) + ": ", 0), 0u) << p.absent_reason();
  }
  set_serial_port(&port);
  // Only port 0 is cabled.
  ::setenv("KD714_PORT", pty.slave().c_str(), 1);
  bioscom(kComInit, kLinkSettings, 0);
  EXPECT_EQ(bioscom(kComSend, 'A', 1), kTimedOut);
  EXPECT_EQ(bioscom(kComReceive, 0, 1), kTimedOut);
  EXPECT_TRUE(pty.read_bytes(1, 100).empty());
}

TEST_F(SerialTest, APortOpensTheDeviceKD714PortNames) {
  LinePort named{tty_line()};
  set_serial_port(&named);
  bioscom(kComInit, kLinkSettings, 0);
  EXPECT_EQ(bioscom(kComSend, 'Z', 0), 'Z');
  EXPECT_EQ(pty.read_bytes(1, 2000), std::vector<std::uint8_t>{'Z'});
  // A hang-up releases the device.
  pty.hang_up();
  EXPECT_EQ(bioscom(kComReceive, 0, 0), kTimedOut);
  EXPECT_EQ(serial_port().fd(), -1);
  set_serial_port(nullptr);
}

TEST_F(SerialTest, WithNoPortInstalledTheServiceIsAbsent) {
  set_serial_port(nullptr);
  EXPECT_EQ(bioscom(kComInit, kLinkSettings, 0), 0);
  EXPECT_EQ(bioscom(kComSend, 'Z', 0), kTimedOut);
  EXPECT_EQ(bioscom(kComReceive, 0, 0), kTimedOut);
  EXPECT_EQ(bioscom(kComStatus, 0, 0), 0);
  EXPECT_TRUE(pty.read_bytes(1, 100).empty());
}

// ---- the port's own waits, on a line that tells its modem lines and how much it holds

// A line as a USB adapter is one: DSR and CTS up from `ready_at`, kSendLead characters held until
// `drained_at`, on the test's clock; it takes every character handed to it. (A pseudo-terminal tells
// neither, so the port's waits for them are tried here.)
class TellingLine final : public ByteStream {
 public:
  TellingLine(LinkClock& clock, LinkClock::time_point ready_at, LinkClock::time_point drained_at)
      : clock_(clock), ready_at_(ready_at), drained_at_(drained_at) {}
  ~TellingLine() override { ::close(fd_[0]), ::close(fd_[1]); }
  void start(LinkClock::time_point) override { open_ = true; }
  bool opened() const override { return open_; }
  const std::string& why() const override { return why_; }
  bool set_up(const LineSettings&) override { return true; }
  void close() override { open_ = false; }
  std::string label() const override { return "telling"; }
  int fd() const override { return open_ ? fd_[0] : -1; }
  long read(std::uint8_t*, std::size_t) override { return 0; }
  long write(const std::uint8_t* data, std::size_t n) override {
    sent_.append(reinterpret_cast<const char*>(data), n);
    return static_cast<long>(n);
  }
  void discard_input() override {}
  bool discard_output() override { return false; }
  std::optional<std::size_t> output_queued() const override {
    return clock_.now() < drained_at_ ? kSendLead : 0;
  }
  bool ready_lines(int& lines) override {
    lines = clock_.now() >= ready_at_ ? TIOCM_DSR | TIOCM_CTS : 0;
    return true;
  }
  const std::string& sent() const { return sent_; }

 private:
  LinkClock& clock_;
  LinkClock::time_point ready_at_, drained_at_;
  int fd_[2]{-1, -1};
  bool pipe_ = ::pipe(fd_) == 0;
  bool open_ = false;
  std::string why_, sent_;
};

TEST(LinePortWaits, ASendWaitsForDsrAndCtsAndForTheLeadWithinTheTimeOut) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    milliseconds ready, drained;  // from the send's start
    bool sent;
    milliseconds took_at_least, took_less_than;
  };
  const milliseconds lead = std::chrono::ceil<milliseconds>(lead_pause(kSendLead, kSendLead));
  const Case cases[] = {
      {"ready at once", milliseconds{0}, milliseconds{0}, true, milliseconds{0}, milliseconds{1}},
      // Looked at again every kModemRecheck: the character goes at the first look after they rise.
      {"DSR and CTS up after 0.5 s", milliseconds{500}, milliseconds{0}, true, milliseconds{500},
       milliseconds{500} + kModemRecheck + milliseconds{1}},
      {"DSR and CTS never up", milliseconds{100000}, milliseconds{0}, false, milliseconds{kSerialTimeoutMs},
       milliseconds{kSerialTimeoutMs} + milliseconds{1}},
      // Asked again when about half the lead can have gone out.
      {"the lead held for 0.1 s", milliseconds{0}, milliseconds{100}, true, milliseconds{100},
       milliseconds{100} + lead + milliseconds{1}},
      {"the lead held for good", milliseconds{0}, milliseconds{100000}, false, milliseconds{kSerialTimeoutMs},
       milliseconds{kSerialTimeoutMs} + milliseconds{1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeLinkClock clock;
    const auto start = clock.now();
    auto owned = std::make_unique<TellingLine>(clock, start + c.ready, start + c.drained);
    const TellingLine& line = *owned;
    LinePort port(std::move(owned), clock);
    ASSERT_EQ(port.init(kLinkSettings) & kTimedOut, 0);
    const std::uint16_t word = port.send('A');
    const auto took = clock.now() - start;
    EXPECT_EQ((word & kTimedOut) == 0, c.sent);
    EXPECT_EQ(line.sent(), c.sent ? "A" : "");
    EXPECT_GE(took, c.took_at_least);
    EXPECT_LT(took, c.took_less_than);
    if (!c.sent) {
      // Stalled: the next send looks once and does not wait.
      const auto stalled = clock.now();
      EXPECT_NE(port.send('B') & kTimedOut, 0);
      EXPECT_EQ(clock.now() - stalled, std::chrono::nanoseconds{0});
    }
  }
}

// ---- both exchanges, byte for byte, against a unit played on the master side

SwitchMap unit_map() {
  SwitchMap m{};
  for (int a = 0; a < kAddresses; ++a) {
    m.card[a] = static_cast<std::uint16_t>((a * 11) & 0xFF);
    m.slot[a] = static_cast<std::uint16_t>((a * 3) & 0x1F);
  }
  for (int g = 0; g < kGroups; ++g)
    for (int k = 0; k < kSlots; ++k)
      m.groups[g][k] = k < g ? static_cast<std::uint16_t>(g * 4 + k) : kEmptySlot;
  return m;
}

class ExchangeTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    sc.console().add_event_source(port_events);  // as the program does with the port it installs
    window(1, 1, 80, 25);
    textattr(14);
  }
  ScriptedConsole sc;
  PortEvents port_events{port};
};

TEST_F(ExchangeTest, SendingTheMap) {
  install_map(unit_map());
  std::vector<std::uint8_t> received;
  std::thread unit([&] {
    received = pty.read_bytes(1 + kMapBlockLength, 5000);
    pty.write_bytes({kEOT});
  });
  sc.keys().at(60000).key('x');
  EXPECT_TRUE(sc.run([] { download(); }));
  unit.join();
  const MapBlock block = encode_mapblock(unit_map());
  std::vector<std::uint8_t> expected{kSTX};
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(received, expected);
  EXPECT_EQ(sc.text(1, 7, 21), "Map successfully sent");
  EXPECT_EQ(TEMP, 0x0004);
}

TEST_F(ExchangeTest, ReadingTheMap) {
  setdefault();
  std::strcpy(name, "old.map");
  std::vector<std::uint8_t> requests;
  std::thread unit([&] {
    requests = pty.read_bytes(1, 5000);
    pty.write_bytes({kENQ});
    const std::vector<std::uint8_t> ht = pty.read_bytes(1, 5000);
    requests.insert(requests.end(), ht.begin(), ht.end());
    const MapBlock block = encode_mapblock(unit_map());
    std::vector<std::uint8_t> out{kSTX};
    out.insert(out.end(), block.begin(), block.end());
    pty.write_bytes(out);
  });
  int result = -1;
  EXPECT_TRUE(sc.run([&] { result = upload(); }));
  unit.join();
  EXPECT_EQ(requests, (std::vector<std::uint8_t>{kENQ, kHT}));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(current_map() == unit_map());
  EXPECT_STREQ(name, "");
}

// The unit on the master side, played in the test's thread as a peer of a test's link clock: once
// `after` characters have arrived in all, it writes `answer`; it answers nothing else.
class PlayedUnit final : public test::ClockPeer {
 public:
  struct Answer {
    std::size_t after;
    std::vector<std::uint8_t> answer;
    bool hang_up = false;  // and then the far end goes
  };
  PlayedUnit(Pty& pty, std::vector<Answer> answers) : pty_(pty), answers_(std::move(answers)) {
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
  }
  void act(LinkClock::time_point) override {
    // A hang-up comes at the first look after its answer: the port has found nothing more to read, so
    // it has had the whole answer.
    if (hang_up_) pty_.hang_up();
    hang_up_ = false;
    std::uint8_t c = 0;
    while (pty_.master() >= 0 && ::read(pty_.master(), &c, 1) == 1) {
      ++received_;
      if (next_ < answers_.size() && received_ == answers_[next_].after) {
        pty_.write_bytes(answers_[next_].answer);
        hang_up_ = answers_[next_++].hang_up;
      }
    }
  }
  std::size_t received() const { return received_; }

 private:
  Pty& pty_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::size_t received_ = 0;
  bool hang_up_ = false;
};

// The screens on a port of their own whose unit is played on a test's clock: the port and the console
// wait on the clock, and the unit acts whenever the console has nothing else to do. The port is
// installed while this lives; `after` is installed again when it goes.
struct OnTheUnitsClock {
  OnTheUnitsClock(PlayedUnit& unit, SerialPort& after) : after_(after) {
    clock.add_peer(unit);
    set_serial_port(&port);
    screens.console().add_event_source(events);
    screens.backend().on_idle([this] { clock.let_peers_act(); });
    window(1, 1, 80, 25);
    textattr(14);
  }
  ~OnTheUnitsClock() { set_serial_port(&after_); }
  OnTheUnitsClock(const OnTheUnitsClock&) = delete;
  OnTheUnitsClock& operator=(const OnTheUnitsClock&) = delete;

  test::FakeLinkClock clock;
  LinePort port{tty_line(), clock};
  PortEvents events{port};
  ScriptedConsole screens;

 private:
  SerialPort& after_;
};

// The unit sends part of the block and its line goes: the read fails, and the map and the file name stay
// as they were. The unit is played on the test's clock, as PlayedUnit.
TEST_F(ExchangeTest, AReadThatLosesTheLineKeepsTheMap) {
  install_map(unit_map());
  std::strcpy(name, "work.map");
  const MapBlock block = encode_mapblock(default_map());
  std::vector<std::uint8_t> out{kSTX};
  out.insert(out.end(), block.begin(), block.begin() + 3000);
  PlayedUnit unit(pty, {{1, {kENQ}}, {2, out, true}});
  OnTheUnitsClock played(unit, port);
  ScriptedConsole& local = played.screens;
  local.keys().at(60000).key('x');
  int result = -1;
  EXPECT_TRUE(local.run([&] { result = upload(); }));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(local.text(28, 9, 12), "Upload error");
  EXPECT_EQ(played.port.fd(), -1);  // the port let the line go
  EXPECT_TRUE(current_map() == unit_map());
  EXPECT_STREQ(name, "work.map");
}

// Waiting for the unit's reply, and for a checksum character, lasts until a key ends it. (That the wait
// sleeps in the kernel, its CPU time, is measured by the benchmark.) The unit is played on the test's
// clocks, so the wait passes in virtual time.
TEST_F(ExchangeTest, WaitingForTheUnitLastsUntilAKey) {
  struct Case {
    const char* what;
    bool read;
  };
  const Case cases[] = {{"the reply to a send", false}, {"a checksum character", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PlayedUnit::Answer> answers;
    if (c.read) {
      const MapBlock block = encode_mapblock(default_map());
      std::vector<std::uint8_t> out{kSTX};
      out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(kChecksumOffset));
      answers = {{1, {kENQ}}, {2, out}};
    }  // else it takes the map and never answers
    PlayedUnit unit(pty, answers);
    OnTheUnitsClock played(unit, port);
    ScriptedConsole& local = played.screens;
    setdefault();
    // The key comes three seconds into the wait (the read's pause is on the test's clock).
    local.keys().at(c.read ? 4000 : 3000).key('x');
    const long long t0 = local.backend().now_ms();
    EXPECT_TRUE(local.run([&] { c.read ? upload() : download(); }));
    const long long waited = local.backend().now_ms() - t0;
    played.clock.let_peers_act();
    EXPECT_GE(waited, 2900);
    if (c.read) {
      EXPECT_EQ(local.text(28, 9, 12), "Upload error");
    } else {
      EXPECT_EQ(unit.received(), 1 + kMapBlockLength);
    }
  }
}

}  // namespace
}  // namespace kd714
