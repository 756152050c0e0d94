// The port URLs and the telnet layer of network serial ports: parsing, the codec's escaping and command
// handling both ways, option negotiation, and the COM-PORT-OPTION's settings and their answers. Then the
// network line itself on a socketpair whose far end the test plays as a server on the test's clock: its
// opening, its bounds against hostile servers, and the exchanges on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "link/engine/engine.hpp"
#include "link/net/socket/net_line.hpp"
#include "link/net/telnet.hpp"
#include "link/net/url.hpp"
#include "link/port/line_port.hpp"
#include "support/fake_link_clock.hpp"

namespace kd714::net {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace telnet;  // NOLINT(google-build-using-namespace): the protocol's own names

// ---- URLs --------------------------------------------------------------------------------------------

struct UrlCase {
  const char* text;
  PortName::Kind kind;
  const char* host;  // nullptr: refused
  std::uint16_t port;
  const char* error;  // part of the reason when refused
};

TEST(PortUrl, ParsesPathsAndUrlsAndRefusesTheRest) {
  const UrlCase cases[] = {
      {"/dev/ttyUSB0", PortName::Kind::kDevice, "", 0, nullptr},
      {"unit1", PortName::Kind::kDevice, "", 0, nullptr},
      {"rfc2217://127.0.0.1:2217", PortName::Kind::kRfc2217, "127.0.0.1", 2217, nullptr},
      {"RFC2217://rack-3.example:7001/", PortName::Kind::kRfc2217, "rack-3.example", 7001, nullptr},
      {"socket://localhost:4001", PortName::Kind::kSocket, "localhost", 4001, nullptr},
      {"socket://[::1]:4001", PortName::Kind::kSocket, "::1", 4001, nullptr},
      {"rfc2217://admin:secret@host:2217", PortName::Kind::kRfc2217, nullptr, 0, "no user name or password"},
      {"rfc2217://admin@host:2217", PortName::Kind::kRfc2217, nullptr, 0, "no user name or password"},
      {"telnet://host:23", PortName::Kind::kDevice, nullptr, 0, "rfc2217://HOST:PORT or socket://HOST:PORT"},
      {"rfc2217://host", PortName::Kind::kRfc2217, nullptr, 0, "names no TCP port"},
      {"rfc2217://:2217", PortName::Kind::kRfc2217, nullptr, 0, "names no host"},
      {"rfc2217://host:0", PortName::Kind::kRfc2217, nullptr, 0, "1 to 65535"},
      {"rfc2217://host:65536", PortName::Kind::kRfc2217, nullptr, 0, "1 to 65535"},
      {"rfc2217://host:22x", PortName::Kind::kRfc2217, nullptr, 0, "1 to 65535"},
      {"socket://::1:4001", PortName::Kind::kSocket, nullptr, 0, "in brackets"},
      {"socket://host:4001/path", PortName::Kind::kSocket, nullptr, 0, "no path"},
      {"socket://host:4001?baud=9600", PortName::Kind::kSocket, nullptr, 0, "no path, query"},
      // What was typed is kept as it is for the name's look-up, and shown escaped in a refusal.
      {"rfc2217://\x1b[31mred:1", PortName::Kind::kRfc2217, "\x1b[31mred", 1, nullptr},
      {"te\x1bnet://host:23", PortName::Kind::kDevice, nullptr, 0, "'te\\x1Bnet://' is no port URL"},
      {"rfc2217://host:1\x1b", PortName::Kind::kRfc2217, nullptr, 0, "not '1\\x1B'"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto name = parse_port_name(c.text, error);
    if (c.host == nullptr) {
      ASSERT_FALSE(name.has_value());
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char ch) { return ch >= 0 && ch < 0x20; }))
          << "a control character in the refusal: " << escaped(error);
      continue;
    }
    ASSERT_TRUE(name.has_value()) << error;
    EXPECT_EQ(name->kind, c.kind);
    EXPECT_EQ(name->host, c.host);
    EXPECT_EQ(name->port, c.port);
    EXPECT_EQ(name->text, c.text);
  }
}

// Outside text as the messages show it: every byte that is not printable ASCII as \xNN.
TEST(PortUrl, OutsideTextIsShownEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"rack-pc", "rack-pc"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"a\tb\r\n", "a\\x09b\\x0D\\x0A"},
      {"R\xc3\xa9gie", "R\\xC3\\xA9gie"},
      {std::string("\x7f\0", 2), "\\x7F\\x00"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escaped(text), shown);
}

// ---- the codec ---------------------------------------------------------------------------------------

Bytes decode(TelnetCodec& codec, const Bytes& in) {
  Bytes data;
  codec.feed(in.data(), in.size(), data);
  return data;
}

// A codec whose opening requests have been answered the way a server that agrees to everything does.
TelnetCodec agreed_codec(bool com_port) {
  TelnetCodec codec(com_port);
  codec.take_output();
  Bytes answers = {kIAC, kWILL, kBinary,          kIAC, kDO, kBinary,
                   kIAC, kWILL, kSuppressGoAhead, kIAC, kDO, kSuppressGoAhead};
  if (com_port) answers.insert(answers.end(), {kIAC, kDO, kComPort});
  decode(codec, answers);
  codec.take_output();
  return codec;
}

TEST(TelnetCodec, AsksForBinaryAndSuppressGoAheadBothWaysAndOffersComPortOnlyForRfc2217) {
  TelnetCodec plain(false);
  EXPECT_EQ(plain.take_output(), (Bytes{kIAC, kWILL, kBinary, kIAC, kDO, kBinary, kIAC, kWILL,
                                        kSuppressGoAhead, kIAC, kDO, kSuppressGoAhead}));
  TelnetCodec rfc(true);
  const Bytes out = rfc.take_output();
  ASSERT_EQ(out.size(), 15u);
  EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{kIAC, kWILL, kComPort}));
  EXPECT_TRUE(rfc.take_output().empty());  // taken once
}

TEST(TelnetCodec, DoublesIacOnTheWayOutAndUndoublesItOnTheWayIn) {
  TelnetCodec codec = agreed_codec(true);
  Bytes out;
  const Bytes data = {'A', 0xFF, 'F', 0xFF, 0xFF, '\r', 0};
  codec.encode(data.data(), data.size(), out);
  EXPECT_EQ(out, (Bytes{'A', 0xFF, 0xFF, 'F', 0xFF, 0xFF, 0xFF, 0xFF, '\r', 0}));
  EXPECT_EQ(decode(codec, out), data);
}

TEST(TelnetCodec, TakesCommandsOutOfTheStreamEvenWhenSplitAcrossReads) {
  TelnetCodec codec = agreed_codec(true);
  // NOP, GA, a modem notification, an unknown subnegotiation, an offer: none of it is data.
  const Bytes in = {'1', kIAC, 241, '2', kIAC, 249,  kIAC, kSB,  kComPort, 107,   0xB0, kIAC, kSE,  '3', kIAC,
                    kSB, 24,   1,   2,   3,    kIAC, kSE,  kIAC, kWILL,    kEcho, '4',  kIAC, kIAC, '5'};
  // Fed one byte at a time, as a socket may hand it over.
  Bytes data;
  for (std::uint8_t c : in) codec.feed(&c, 1, data);
  EXPECT_EQ(data, (Bytes{'1', '2', '3', '4', 0xFF, '5'}));
  EXPECT_EQ(codec.answers().modem, 0xB0);
  EXPECT_EQ(codec.take_output(), (Bytes{kIAC, kDONT, kEcho}));  // ECHO is refused
}

TEST(TelnetCodec, NeverGivesMoreDataThanItWasFed) {
  TelnetCodec codec = agreed_codec(false);
  const Bytes in(100, 0xFF);
  Bytes data;
  codec.feed(in.data(), 7, data);
  EXPECT_LE(data.size(), 7u);
  codec.feed(in.data() + 7, 93, data);
  EXPECT_EQ(data.size(), 50u);
}

TEST(TelnetCodec, AnswersRequestsOnceAndRefusesWhatItDoesNotSpeak) {
  TelnetCodec codec = agreed_codec(true);
  // Already on: no answer, so that two sides never loop.
  decode(codec, {kIAC, kDO, kBinary, kIAC, kWILL, kSuppressGoAhead});
  EXPECT_TRUE(codec.take_output().empty());
  // Asked for what it does not speak.
  decode(codec, {kIAC, kDO, kEcho, kIAC, kDO, 24});
  EXPECT_EQ(codec.take_output(), (Bytes{kIAC, kWONT, kEcho, kIAC, kWONT, 24}));
  // The server turns BINARY off: agreed, and CR NUL from it is a bare CR again.
  decode(codec, {kIAC, kWONT, kBinary});
  EXPECT_EQ(codec.take_output(), (Bytes{kIAC, kDONT, kBinary}));
  EXPECT_EQ(decode(codec, {'\r', 0, 'x', '\r', '\n'}), (Bytes{'\r', 'x', '\r', '\n'}));
  EXPECT_TRUE(codec.binary_refused());
}

TEST(TelnetCodec, WithoutComPortForSocketItRefusesTheServersRequest) {
  TelnetCodec codec = agreed_codec(false);
  decode(codec, {kIAC, kDO, kComPort});
  EXPECT_EQ(codec.take_output(), (Bytes{kIAC, kWONT, kComPort}));
}

// ---- the COM-PORT-OPTION -----------------------------------------------------------------------------

Bytes server_answer(std::uint8_t cmd, const Bytes& value) {
  Bytes b = {kIAC, kSB, kComPort, static_cast<std::uint8_t>(cmd + kServerOffset)};
  for (std::uint8_t v : value) {
    b.push_back(v);
    if (v == kIAC) b.push_back(kIAC);
  }
  b.insert(b.end(), {kIAC, kSE});
  return b;
}

Bytes answers(std::uint32_t baud, std::uint8_t data, std::uint8_t parity, std::uint8_t stop,
              std::uint8_t control) {
  Bytes b;
  for (const Bytes& part :
       {server_answer(kSetBaudrate,
                      {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                       static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)}),
        server_answer(kSetDatasize, {data}), server_answer(kSetParity, {parity}),
        server_answer(kSetStopsize, {stop}), server_answer(kSetControl, {control})})
    b.insert(b.end(), part.begin(), part.end());
  return b;
}

TEST(ComPortOption, SendsTheSettingsOnceTheServerAgrees) {
  TelnetCodec codec(true);
  codec.take_output();
  decode(codec, {kIAC, kDO, kComPort});
  const Bytes out = codec.take_output();
  const Bytes baud = {kIAC, kSB, kComPort, kSetBaudrate, 0x00, 0x00, 0x12, 0xC0, kIAC, kSE};
  const Bytes parity = {kIAC, kSB, kComPort, kSetParity, kParityNone, kIAC, kSE};
  const Bytes control = {kIAC, kSB, kComPort, kSetControl, kControlNoFlow, kIAC, kSE};
  for (const Bytes* part : {&baud, &parity, &control})
    EXPECT_NE(std::search(out.begin(), out.end(), part->begin(), part->end()), out.end());
  EXPECT_TRUE(codec.local(kComPort));
  decode(codec, {kIAC, kDO, kComPort});  // a repeat changes nothing and sends nothing
  EXPECT_TRUE(codec.take_output().empty());
}

TEST(ComPortOption, ChecksEachAnswerAgainstWhatWasAsked) {
  struct Case {
    std::uint32_t baud;
    std::uint8_t data, parity, stop, control;
    const char* problem;  // "" when the server took everything
  };
  const Case cases[] = {
      {4800, 8, 1, 1, 1, ""},
      {9600, 8, 1, 1, 1, "the server set 9600 bit/s"},
      {4800, 7, 1, 1, 1, "the server set 7 data bits"},
      {4800, 8, 3, 1, 1, "the server set even parity"},
      {4800, 8, 1, 2, 1, "the server set 2 stop bits"},
      {4800, 8, 1, 1, 3, "the server set hardware (RTS/CTS) flow control"},
      // 0xFF in a value arrives doubled.
      {0x0000FF00u | 0xFFu, 8, 1, 1, 1, "the server set 65535 bit/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    TelnetCodec codec = agreed_codec(true);
    const Bytes in = answers(c.baud, c.data, c.parity, c.stop, c.control);
    EXPECT_FALSE(codec.settings_answered());
    EXPECT_TRUE(decode(codec, in).empty());
    EXPECT_TRUE(codec.settings_answered());
    EXPECT_EQ(codec.problem(), c.problem);
  }
}

TEST(ComPortOption, TellsARefusalAndWhatWasAgreed) {
  TelnetCodec codec(true);
  codec.take_output();
  decode(codec, {kIAC, kDONT, kComPort, kIAC, kWILL, kBinary, kIAC, kDO, kBinary});
  EXPECT_TRUE(codec.com_port_refused());
  EXPECT_EQ(codec.agreed(), "BINARY");
  EXPECT_EQ(agreed_codec(true).agreed(), "BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION");
}

TEST(ComPortOption, PurgeIsSentOnlyOnceTheOptionIsAgreed) {
  TelnetCodec before(true);
  before.take_output();
  before.purge(kPurgeToSend);
  EXPECT_TRUE(before.take_output().empty());
  TelnetCodec codec = agreed_codec(true);
  codec.purge(kPurgeToSend);
  EXPECT_EQ(codec.take_output(), (Bytes{kIAC, kSB, kComPort, kPurgeData, kPurgeToSend, kIAC, kSE}));
}

TEST(ComPortOption, AnswersThatWereNeverAskedForDoNotCount) {
  // The server sends the answers for 4800 bit/s 8N1 without having agreed to the option: no settings
  // went out, so nothing was set.
  TelnetCodec codec(true);
  codec.take_output();
  EXPECT_TRUE(decode(codec, answers(4800, 8, 1, 1, 1)).empty());
  EXPECT_FALSE(codec.settings_answered());
  EXPECT_TRUE(codec.unasked_answers());
  EXPECT_FALSE(codec.answers().baud.has_value());
}

// ---- the network line on a socketpair ------------------------------------------------------------------

using namespace std::chrono_literals;

// The server's end of a socketpair, played in the test's thread as a peer of the test's clock. It reads
// what the line sends (unless it is deaf); once `after` bytes have come in all, it sends the step's
// bytes (one a millisecond when trickling) and may then close. A flood is sent over and over as fast as
// the socket takes it, each round taking `round` of the clock's time, as data on a real network does.
class Server final : public test::ClockPeer {
 public:
  // With `at`, the step's bytes go no sooner than that after the server was made.
  struct Step {
    std::size_t after;
    Bytes send;
    bool close = false;
    std::chrono::nanoseconds at{};
  };
  Server(int fd, test::FakeLinkClock& clock) : fd_(fd), clock_(clock), start_(clock.now()) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Server() override { close(); }

  // The steps, from the bytes received so far.
  Server& steps(std::vector<Step> steps) {
    steps_ = std::move(steps);
    next_ = 0;
    return *this;
  }
  Server& deaf() {
    reads_ = false;
    return *this;
  }
  Server& trickle() {
    trickle_ = true;
    return *this;
  }
  Server& flood(Bytes pattern, Bytes first = {}) {
    flood_ = std::move(pattern);
    queue_.insert(queue_.end(), first.begin(), first.end());
    return *this;
  }

  void act(LinkClock::time_point now) override {
    if (fd_ < 0) return;
    std::uint8_t buffer[4096];
    for (ssize_t n; reads_ && (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      received_.insert(received_.end(), buffer, buffer + n);
    while (next_ < steps_.size() && received_.size() >= steps_[next_].after &&
           now >= start_ + steps_[next_].at) {
      queue_.insert(queue_.end(), steps_[next_].send.begin(), steps_[next_].send.end());
      close_after_ = steps_[next_].close;
      ++next_;
    }
    if (trickle_) {
      if (!queue_.empty() && now >= next_at_ && ::write(fd_, &queue_.front(), 1) == 1) {
        queue_.pop_front();
        next_at_ = now + 1ms;
      }
    } else {
      put_queue();
    }
    if (!flood_.empty() && queue_.empty()) {
      bool sent = false;
      while (::write(fd_, flood_.data(), flood_.size()) > 0) sent = true;
      if (sent) clock_.advance(10ms);
    }
    if (close_after_ && queue_.empty()) close();
  }
  std::optional<LinkClock::time_point> next_act() const override {
    if (trickle_ && !queue_.empty()) return next_at_;
    if (next_ < steps_.size() && steps_[next_].at > std::chrono::nanoseconds{})
      return start_ + steps_[next_].at;
    return std::nullopt;
  }

  const Bytes& received() const { return received_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void put_queue() {
    while (!queue_.empty()) {
      const Bytes chunk(
          queue_.begin(),
          queue_.begin() + std::min<std::ptrdiff_t>(4096, static_cast<std::ptrdiff_t>(queue_.size())));
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n <= 0) return;
      queue_.erase(queue_.begin(), queue_.begin() + n);
    }
  }

  int fd_;
  test::FakeLinkClock& clock_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool reads_ = true, trickle_ = false, close_after_ = false;
  std::deque<std::uint8_t> queue_;
  Bytes flood_;
  Bytes received_;
  LinkClock::time_point next_at_{};
  LinkClock::time_point start_;
};

// What the line sends at once: BINARY and SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION offered.
constexpr std::size_t kRequests = 15;
// The settings the line sends once the server agrees to COM-PORT-OPTION.
std::size_t settings_length() {
  TelnetCodec with(true);
  with.take_output();
  decode(with, {kIAC, kDO, kComPort});
  return with.take_output().size();
}

// A server that agrees to everything and answers the settings as asked.
Bytes agreement() {
  return {kIAC, kDO,   kBinary,          kIAC, kWILL, kBinary, kIAC, kDO, kSuppressGoAhead,
          kIAC, kWILL, kSuppressGoAhead, kIAC, kDO,   kComPort};
}
Bytes good_server_answer() {
  Bytes b = agreement();
  const Bytes a = answers(4800, 8, 1, 1, 1);
  b.insert(b.end(), a.begin(), a.end());
  return b;
}

constexpr auto kTimeout = 5000ms;

struct Pair {
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      line = fds[0];
      server = fds[1];
    }
  }
  int line = -1, server = -1;
};

PortName rfc2217() { return {PortName::Kind::kRfc2217, "rfc2217://rack:2217", "rack", 2217}; }
PortName raw_socket() { return {PortName::Kind::kSocket, "socket://rack:4001", "rack", 4001}; }

// Opens line on the pair's end, on the clock; the clock's time it took.
std::chrono::nanoseconds open_on(NetLine& line, const Pair& pair, test::FakeLinkClock& clock) {
  const auto start = clock.now();
  line.start_connected(pair.line, start);
  ByteStream* const lines[] = {&line};
  open_streams(lines, clock);
  return clock.now() - start;
}

TEST(NetLine, OpensWhenTheNegotiationComesOneByteAtATime) {
  test::FakeLinkClock clock;
  Pair pair;
  Server server(pair.server, clock);
  server.trickle().steps({{kRequests, good_server_answer()}});
  clock.add_peer(server);
  NetLine line(rfc2217(), kTimeout, clock);
  open_on(line, pair, clock);
  ASSERT_TRUE(line.opened()) << line.why();
  EXPECT_EQ(line.codec().agreed(), "BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION");
  EXPECT_TRUE(line.set_up(kLine));
  // The settings went out, and nothing but the requests and the settings.
  EXPECT_EQ(server.received().size(), kRequests + settings_length());
  // The line's bytes, an IAC among them, come through.
  server.steps({{0, {'A', kIAC, kIAC, 'B'}}});
  std::uint8_t data[8];
  long got = 0;
  while (got < 3) {
    pollfd p{line.fd(), POLLIN, 0};
    ASSERT_EQ(clock.wait({&p, 1}, clock.now() + 1s), 1);
    const long n = line.read(data + got, sizeof data - static_cast<std::size_t>(got));
    ASSERT_GE(n, 0);
    got += n;
  }
  EXPECT_EQ(Bytes(data, data + got), (Bytes{'A', kIAC, 'B'}));
}

// A server that does not open the line: the outcome comes at the time-out, on the clock, with the reason,
// and what waits to go out to the server stays within its bound.
struct HostileCase {
  const char* name;
  std::vector<Server::Step> steps;
  Bytes flood;  // sent over and over, reading nothing
  Bytes flood_first;
  const char* why;
};

class NetLineOpening : public ::testing::TestWithParam<HostileCase> {};

TEST_P(NetLineOpening, EndsAtTheTimeOutWithTheReason) {
  const HostileCase& c = GetParam();
  test::FakeLinkClock clock;
  Pair pair;
  Server server(pair.server, clock);
  server.steps(c.steps);
  if (!c.flood.empty()) server.deaf().flood(c.flood, c.flood_first);
  clock.add_peer(server);
  NetLine line(rfc2217(), kTimeout, clock);
  const auto took = open_on(line, pair, clock);
  EXPECT_FALSE(line.opened());
  EXPECT_EQ(line.why(), c.why);
  // At the time-out, not after it: a pass that reads takes a bounded share, so the deadline is looked at
  // (the flood's rounds take 10 ms each).
  EXPECT_GE(took, kTimeout);
  EXPECT_LE(took, kTimeout + 10ms);
  EXPECT_LE(line.pending_out(), kOutCap);
}

const Bytes kOptionFloodPattern = [] {
  Bytes b;
  for (int i = 0; i < 256; ++i)
    b.insert(b.end(), {0xFF, 0xFD, 0x63, 0xFF, 0xFB, 0x62, 0xFF, 0xFE, 0x61, 0xFF, 0xFC, 0x60});
  return b;
}();

INSTANTIATE_TEST_SUITE_P(
    Servers, NetLineOpening,
    ::testing::Values(
        HostileCase{"Silent",
                    {},
                    {},
                    {},
                    "not on line: the server took up no COM-PORT-OPTION within 5 s (a telnet server with RFC "
                    "2217?)"},
        HostileCase{"AgreesButNeverAnswersTheSettings",
                    {{kRequests, agreement()}},
                    {},
                    {},
                    "refused: the server did not answer the settings within 5 s"},
        HostileCase{"AnswersSettingsNeverSent",
                    {{kRequests, answers(4800, 8, 1, 1, 1)}},
                    {},
                    {},
                    "refused: the server answered settings that were never sent, without taking up the "
                    "COM-PORT-OPTION, so the line's settings are not known"},
        HostileCase{"FloodsOptionsReadingNothing",
                    {},
                    kOptionFloodPattern,
                    {},
                    "not on line: the server sent nothing but telnet options for 5 s and took none of the "
                    "answers"},
        HostileCase{"SendsAnEndlessSubnegotiation",
                    {},
                    Bytes(4096, 'x'),
                    {kIAC, kSB, kComPort},
                    "not on line: the server sent nothing but telnet options for 5 s"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A server that answers, but not as the line needs: refused at once, with the reason.
TEST(NetLine, ARefusalComesAsSoonAsTheServerSaysIt) {
  struct Case {
    Bytes answer;
    const char* why;
  };
  Bytes rate_9600 = agreement();
  const Bytes a = answers(9600, 8, 1, 1, 1);
  rate_9600.insert(rate_9600.end(), a.begin(), a.end());
  const Case cases[] = {
      {rate_9600, "refused: the server set 9600 bit/s"},
      {{kIAC, kDONT, kComPort, kIAC, kWILL, kBinary, kIAC, kDO, kBinary},
       "refused: the server does not take the COM-PORT-OPTION, so the line's settings cannot be set "
       "(socket:// takes the bytes as they are)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::FakeLinkClock clock;
    Pair pair;
    Server server(pair.server, clock);
    server.steps({{kRequests, c.answer}});
    clock.add_peer(server);
    NetLine line(rfc2217(), kTimeout, clock);
    const auto took = open_on(line, pair, clock);
    EXPECT_FALSE(line.opened());
    EXPECT_EQ(line.why(), c.why);
    EXPECT_LT(took, kTimeout);
  }
}

// A server slowed by its load: it agrees to the COM-PORT-OPTION late in the time-out, and answers the
// settings late too. Each wait has the whole time-out: the settings' answer from when they went out.
TEST(NetLine, TheSettingsAnswerIsAwaitedTheWholeTimeOutFromWhenTheyWentOut) {
  struct Case {
    std::chrono::milliseconds answered;  // the settings' answer comes then, after the agreement at 4 s
    bool opens;
    std::chrono::milliseconds ends;
  };
  const Case cases[] = {
      {8000ms, true, 8000ms},
      {8999ms, true, 8999ms},
      {9001ms, false, 9000ms},  // the settings went out at 4 s: 4 + 5 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answered.count());
    test::FakeLinkClock clock;
    Pair pair;
    Server server(pair.server, clock);
    server.steps({{kRequests, agreement(), false, 4000ms},
                  {kRequests + settings_length(), answers(4800, 8, 1, 1, 1), false, c.answered}});
    clock.add_peer(server);
    NetLine line(rfc2217(), kTimeout, clock);
    const auto took = open_on(line, pair, clock);
    EXPECT_EQ(line.opened(), c.opens) << line.why();
    if (!c.opens) {
      EXPECT_EQ(line.why(), "refused: the server did not answer the settings within 5 s");
      EXPECT_EQ(line.failure(), NetLine::Failure::kSettings);
    }
    EXPECT_GE(took, c.ends);
    EXPECT_LT(took, c.ends + 10ms);
  }
}

// Each failure's message starts with its word, from the one table.
TEST(NetLine, EachFailureHasItsWord) {
  using F = NetLine::Failure;
  const struct {
    F failure;
    const char* word;
  } cases[] = {
      {F::kNone, ""},
      {F::kUnresolved, "not on line"},
      {F::kRefused, "not on line"},
      {F::kUnreachable, "not on line"},
      {F::kTimedOut, "not on line"},
      {F::kClosed, "not on line"},
      {F::kBusy, "busy"},
      {F::kSettings, "refused"},
      {F::kStopped, "interrupted"},
  };
  for (const auto& c : cases) EXPECT_STREQ(NetLine::failure_word(c.failure), c.word);
  // Given up while it negotiates: the word alone.
  test::FakeLinkClock clock;
  Pair pair;
  NetLine line(rfc2217(), kTimeout, clock);
  line.start_connected(pair.line, clock.now());
  ASSERT_TRUE(line.opening());
  line.stop();
  EXPECT_EQ(line.failure(), F::kStopped);
  EXPECT_EQ(line.why(), "interrupted");
  ::close(pair.server);
}

// A server that closes the connection once the line is open: with everything it was sent read (a close)
// or with some of it unread (a reset, ECONNRESET), the line is gone because the server closed it.
TEST(NetLine, AResetIsTheServerClosingTheConnection) {
  for (const bool unread : {false, true}) {
    SCOPED_TRACE(unread ? "reset" : "close");
    test::FakeLinkClock clock;
    Pair pair;
    Server server(pair.server, clock);
    server.steps({{kRequests, good_server_answer()}});
    clock.add_peer(server);
    NetLine line(rfc2217(), kTimeout, clock);
    open_on(line, pair, clock);
    ASSERT_TRUE(line.opened()) << line.why();
    if (unread) server.deaf();
    engine::Exchange x(line, engine::Task::kRead, {}, engine::Timeouts{});
    x.start(clock.now());
    x.advance(clock.now() + engine::kQuietLine, 0);  // the quiet line: ENQ goes out
    clock.let_peers_act();
    server.close();
    engine::run({&x}, -1, {}, 100ms, clock);
    EXPECT_EQ(x.outcome(), engine::Outcome::kLineGone);
    EXPECT_EQ(x.detail(), "line gone: the server closed the connection");
  }
}

// A server that has opened the line, then plays the unit: it answers a read's ENQ and HT, sends part of
// the block and drops the connection.
TEST(NetLine, AServerThatDropsMidBlockIsTheLineGone) {
  test::FakeLinkClock clock;
  Pair pair;
  Server server(pair.server, clock);
  const std::size_t opened = kRequests + settings_length();
  server.steps({{kRequests, good_server_answer()},
                {opened + 1, {kENQ}},
                {opened + 2, Bytes(1, kSTX)},
                {opened + 2, Bytes(1000, '0'), true}});
  clock.add_peer(server);
  NetLine line(rfc2217(), kTimeout, clock);
  open_on(line, pair, clock);
  ASSERT_TRUE(line.opened()) << line.why();
  engine::Exchange x(line, engine::Task::kRead, {}, engine::Timeouts{});
  engine::run({&x}, -1, {}, 100ms, clock);
  EXPECT_EQ(x.outcome(), engine::Outcome::kLineGone) << x.detail();
  EXPECT_NE(x.detail().find("the server closed the connection"), std::string::npos) << x.detail();
}

// A send stopped before its reply asks the server to throw away what it holds of the block.
TEST(NetLine, AStoppedSendAsksTheServerToPurgeWhatItHolds) {
  test::FakeLinkClock clock;
  Pair pair;
  Server server(pair.server, clock);
  server.steps({{kRequests, good_server_answer()}});
  clock.add_peer(server);
  NetLine line(rfc2217(), kTimeout, clock);
  open_on(line, pair, clock);
  ASSERT_TRUE(line.opened()) << line.why();
  engine::Exchange x(line, engine::Task::kSend, {}, engine::Timeouts{});
  const auto start = clock.now();
  x.start(start);
  x.stop(start + 1s);
  clock.let_peers_act();
  EXPECT_EQ(x.outcome(), engine::Outcome::kStopped);
  const Bytes purge = {kIAC, kSB, kComPort, kPurgeData, kPurgeToSend, kIAC, kSE};
  const Bytes& got = server.received();
  EXPECT_NE(std::search(got.begin(), got.end(), purge.begin(), purge.end()), got.end());
}

// socket:// carries the exchange's bytes and nothing else: no telnet requests, not even at the discard
// before an exchange.
TEST(NetLine, ARawSocketCarriesTheExchangesBytesAndNothingElse) {
  test::FakeLinkClock clock;
  Pair pair;
  Server server(pair.server, clock);
  clock.add_peer(server);
  NetLine line(raw_socket(), kTimeout, clock);
  const auto took = open_on(line, pair, clock);
  ASSERT_TRUE(line.opened()) << line.why();
  EXPECT_LT(took, kTimeout);
  EXPECT_TRUE(line.set_up(kLine));
  line.discard_input();
  const std::uint8_t enq = kENQ;
  EXPECT_EQ(line.write(&enq, 1), 1);
  clock.let_peers_act();
  EXPECT_EQ(server.received(), Bytes{kENQ});
}

TEST(NetLine, ARawSocketToATelnetServerIsRefusedWithTheHint) {
  test::FakeLinkClock clock;
  Pair pair;
  Server server(pair.server, clock);
  server.steps({{0, {kIAC, kDO, kBinary, kIAC, kWILL, kSuppressGoAhead}}});
  clock.add_peer(server);
  NetLine line(raw_socket(), kTimeout, clock);
  open_on(line, pair, clock);
  EXPECT_FALSE(line.opened());
  EXPECT_EQ(line.why(),
            "refused: the server speaks telnet (it opened with option negotiation); use "
            "rfc2217://rack:4001");
  EXPECT_TRUE(server.received().empty());
}

// The screens' port on a server that streams without end after a sound opening: every status and
// receive takes a bounded share of it, so each returns, and the port holds no more than its buffer.
TEST(NetLine, TheScreensPortTakesABoundedShareOfAServerThatNeverStops) {
  test::FakeLinkClock clock;
  Pair pair;
  Server server(pair.server, clock);
  server.steps({{kRequests, good_server_answer()}}).flood(Bytes(4096, 'D'));
  clock.add_peer(server);
  auto owned = std::make_unique<NetLine>(rfc2217(), kTimeout, clock);
  NetLine& line = *owned;
  open_on(line, pair, clock);
  ASSERT_TRUE(line.opened()) << line.why();
  LinePort port(std::move(owned), clock);
  EXPECT_EQ(port.init(kLinkSettings) & kDataReady, kDataReady);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(port.receive(), 'D');
  EXPECT_EQ(port.status() & kDataReady, kDataReady);
}

// The screens' port on a server that closes the connection once the line is open: the port is absent
// from then on, and says why the line went, for the operator at the end, until the next init.
TEST(NetLine, TheScreensPortKeepsWhyTheLineWent) {
  test::FakeLinkClock clock;
  Pair pair;
  Server server(pair.server, clock);
  const std::size_t opened = kRequests + settings_length();
  server.steps({{kRequests, good_server_answer()}, {opened + 1, Bytes(1, 'x'), true}});
  clock.add_peer(server);
  auto owned = std::make_unique<NetLine>(rfc2217(), kTimeout, clock);
  NetLine& line = *owned;
  open_on(line, pair, clock);
  ASSERT_TRUE(line.opened()) << line.why();
  LinePort port(std::move(owned), clock);
  port.init(kLinkSettings);
  EXPECT_EQ(port.absent_reason(), "");
  EXPECT_EQ(port.send(kENQ), kENQ);
  EXPECT_EQ(port.receive(), 'x');
  EXPECT_EQ(port.receive(), kTimedOut);
  EXPECT_EQ(port.absent_reason(), "rfc2217://rack:2217: line gone: the server closed the connection");
  EXPECT_EQ(port.status(), 0);
  EXPECT_EQ(port.absent_reason(), "rfc2217://rack:2217: line gone: the server closed the connection");
}

}  // namespace
}  // namespace kd714::net
