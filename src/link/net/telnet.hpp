// The telnet layer of a network serial port: the bytes of the line between the commands of the telnet
// protocol, and the COM-PORT-OPTION that sets the serial port at the server's end.
//
// Decoding: IAC IAC is one data byte 0xFF; every other command (option negotiation, subnegotiation, NOP,
// GA, DM, ...) is taken out of the stream, never passed on as data. A subnegotiation of the COM-PORT-OPTION
// from the server is read as its answer; others are dropped. Without the server's BINARY, its CR NUL is
// CR, as telnet sends a bare CR.
// Encoding: 0xFF is doubled; without the agreed BINARY, a CR is followed by NUL.
//
// Options: this side asks for BINARY and SUPPRESS-GO-AHEAD in both directions and, for an RFC 2217 port,
// offers COM-PORT-OPTION; it agrees to nothing else (an offer of ECHO or anything else is answered DONT,
// a request WONT). Answers follow the rule that an option already in the asked state is not answered
// again, so that two sides never loop.
//
// COM-PORT-OPTION: once the server agrees to it, this side asks for 4800 bit/s, 8 data bits, no parity,
// 1 stop bit and no flow control, and for notifications of every modem line. The server answers each
// setting with the value it took; problem() compares them with what was asked.
//
//   TelnetCodec codec(true);
//   send(codec.take_output());              // the option requests
//   codec.feed(received, n, data);          // data: the line's bytes
//   send(codec.take_output());              // answers to the server's requests, the settings
//   if (codec.settings_answered()) ... codec.problem() ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/port/line_settings.hpp"

namespace kd714::net {

namespace telnet {
inline constexpr std::uint8_t kIAC = 255;
inline constexpr std::uint8_t kDONT = 254;
inline constexpr std::uint8_t kDO = 253;
inline constexpr std::uint8_t kWONT = 252;
inline constexpr std::uint8_t kWILL = 251;
inline constexpr std::uint8_t kSB = 250;
inline constexpr std::uint8_t kSE = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// COM-PORT-OPTION commands, as the client sends them; the server answers with the command + 100.
inline constexpr std::uint8_t kSetBaudrate = 1;
inline constexpr std::uint8_t kSetDatasize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopsize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLinestate = 6;
inline constexpr std::uint8_t kNotifyModemstate = 7;
inline constexpr std::uint8_t kSetLinestateMask = 10;
inline constexpr std::uint8_t kSetModemstateMask = 11;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// The COM-PORT-OPTION's values of a line's settings.
constexpr std::uint32_t baud_value(const LineSettings& line) {
  return static_cast<std::uint32_t>(line.bits_per_second);
}
constexpr std::uint8_t datasize_value(const LineSettings& line) {
  return static_cast<std::uint8_t>(line.data_bits);
}
constexpr std::uint8_t parity_value(const LineSettings& line) {
  switch (line.parity) {
    case LineSettings::Parity::kOdd:
      return 2;
    case LineSettings::Parity::kEven:
      return 3;
    case LineSettings::Parity::kNone:
      break;
  }
  return 1;
}
constexpr std::uint8_t stopsize_value(const LineSettings& line) {
  return static_cast<std::uint8_t>(line.stop_bits);
}

// Values of the settings this side asks for: those of the line to the unit (kLine), no flow control.
inline constexpr std::uint32_t kBaud = baud_value(kLine);
inline constexpr std::uint8_t kDatasize8 = datasize_value(kLine);
inline constexpr std::uint8_t kParityNone = parity_value(kLine);
inline constexpr std::uint8_t kStopsize1 = stopsize_value(kLine);
inline constexpr std::uint8_t kControlNoFlow = 1;

// PURGE-DATA: what the server throws away.
inline constexpr std::uint8_t kPurgeReceived = 1;  // what came from the device, not yet sent to this side
inline constexpr std::uint8_t kPurgeToSend = 2;    // what came from this side, not yet out on the device
}  // namespace telnet

// What the server answered to the settings, and what it tells of its line.
struct ComPortAnswers {
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> datasize, parity, stopsize, control;
  std::optional<std::uint8_t> modem;  // the last NOTIFY-MODEMSTATE: 0x80 DCD, 0x40 RI, 0x20 DSR, 0x10 CTS
  std::optional<std::uint8_t> line;   // the last NOTIFY-LINESTATE
  int purges = 0;                     // PURGE-DATA answers
};

class TelnetCodec {
 public:
  // com_port: offer COM-PORT-OPTION and set the line through it (rfc2217://).
  explicit TelnetCodec(bool com_port);

  // Decodes n received bytes: the line's bytes are appended to data, at most n of them.
  void feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data);
  // The line's bytes as they go to the server.
  void encode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out) const;
  // Asks the server to throw away what it holds (telnet::kPurgeReceived, kPurgeToSend, or both, 3).
  void purge(std::uint8_t which);
  // The commands waiting to go to the server: requests, answers, settings. Emptied by the call.
  std::vector<std::uint8_t> take_output();
  // The same appended to into, without a new buffer; how many bytes wait; throwing them away.
  void take_output(std::vector<std::uint8_t>& into);
  std::size_t output_size() const { return out_.size(); }
  void drop_output() { out_.clear(); }

  // Whether an option is on: this side's (local: WILL agreed by the server's DO) or the server's.
  bool local(std::uint8_t option) const { return local_[option].on; }
  bool remote(std::uint8_t option) const { return remote_[option].on; }
  // The server said DONT COM-PORT-OPTION, or WONT/DONT to BINARY.
  bool com_port_refused() const { return com_port_refused_; }
  bool binary_refused() const { return binary_refused_; }
  // Every setting asked for has been answered (only answers after the option was agreed and the
  // settings went out count).
  bool settings_answered() const;
  // The settings went out (the server agreed to the COM-PORT-OPTION).
  bool settings_sent() const { return settings_sent_; }
  // The server sent COM-PORT-OPTION answers before it agreed to the option or before the settings went
  // out; they were not taken.
  bool unasked_answers() const { return unasked_answers_; }
  const ComPortAnswers& answers() const { return answers_; }
  // What in the answers differs from what was asked: "the server set 9600 bit/s"; empty when nothing
  // does (or not all have been answered yet).
  std::string problem() const;
  // "BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION": what both sides agreed to, for a report.
  std::string agreed() const;

 private:
  struct Option {
    bool on = false;
    bool asked = false;  // a request of ours awaits its answer
  };
  enum class State { kData, kIac, kVerb, kSb, kSbIac };

  void request_local(std::uint8_t option);
  void request_remote(std::uint8_t option);
  void negotiate(std::uint8_t verb, std::uint8_t option);
  void subnegotiation();
  void send_settings();
  void command(std::uint8_t verb, std::uint8_t option);
  void sb(std::uint8_t cmd, const std::vector<std::uint8_t>& value);
  bool accept_local(std::uint8_t option) const;
  bool accept_remote(std::uint8_t option) const;

  bool com_port_;
  std::array<Option, 256> local_{}, remote_{};
  bool com_port_refused_ = false;
  bool binary_refused_ = false;
  bool settings_sent_ = false;
  bool unasked_answers_ = false;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  bool cr_ = false;  // the last data byte was a CR (for CR NUL without BINARY)
  std::vector<std::uint8_t> sb_;
  bool sb_overflow_ = false;
  std::vector<std::uint8_t> out_;
  ComPortAnswers answers_;
};

}  // namespace kd714::net
