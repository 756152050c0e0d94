// The port URLs and the telnet layer of network serial ports: parsing, the codec's escaping and command
// handling both ways, option negotiation, and the COM-PORT-OPTION's settings and their answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/net/telnet.hpp"
#include "link/net/url.hpp"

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

}  // namespace
}  // namespace kd714::net
