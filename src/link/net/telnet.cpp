/*
 * Speaks the client's side of telnet and the COM-PORT-OPTION on byte buffers alone, without a
 * socket. The constructor queues the opening requests, so there is output to take before anything
 * is received. feed() separates line data from commands, and the commands change the option
 * states, record the server's answers and add replies to out_ for take_output(). The server's
 * first DO for the COM-PORT-OPTION sends the settings, after which settings_answered() and
 * problem() judge what came back.
 */
#include "link/net/telnet.hpp"

namespace kd714::net {

// The protocol's own names (IAC, WILL, the COM-PORT-OPTION's commands) stand bare throughout.
using namespace telnet;  // NOLINT(google-build-using-namespace)

namespace {

// Bounds what an unclosed subnegotiation can hold in sb_; one that runs past it is ignored whole,
// not cut short.
constexpr std::size_t kMaxSubnegotiation = 64;  // more than any COM-PORT-OPTION answer needs

const char* option_name(std::uint8_t option) {
  switch (option) {
    case kBinary:
      return "BINARY";
    case kSuppressGoAhead:
      return "SUPPRESS-GO-AHEAD";
    case kComPort:
      return "COM-PORT-OPTION";
    default:
      return "?";
  }
}

// An unknown value keeps its number, so 9 gives "parity 9" in the message built by problem().
std::string parity_name(std::uint8_t p) {
  switch (p) {
    case 1:
      return "no parity";
    case 2:
      return "odd parity";
    case 3:
      return "even parity";
    case 4:
      return "mark parity";
    case 5:
      return "space parity";
    default:
      return "parity " + std::to_string(p);
  }
}

std::string stop_name(std::uint8_t s) {
  switch (s) {
    case 1:
      return "1 stop bit";
    case 2:
      return "2 stop bits";
    case 3:
      return "1.5 stop bits";
    default:
      return "stop size " + std::to_string(s);
  }
}

std::string flow_control_name(std::uint8_t c) {
  switch (c) {
    case 1:
      return "no flow control";
    case 2:
      return "XON/XOFF flow control";
    case 3:
      return "hardware (RTS/CTS) flow control";
    default:
      return "flow control " + std::to_string(c);
  }
}

}  // namespace

// Telnet agrees on each direction separately, hence a WILL and a DO for the same option. The
// COM-PORT-OPTION is offered from this side only.
TelnetCodec::TelnetCodec(bool com_port) : com_port_(com_port) {
  request_local(kBinary);
  request_remote(kBinary);
  request_local(kSuppressGoAhead);
  request_remote(kSuppressGoAhead);
  if (com_port_) request_local(kComPort);
}

bool TelnetCodec::accept_local(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead || (option == kComPort && com_port_);
}

// The COM-PORT-OPTION is missing here on purpose of direction: this side is its client, so a
// server's WILL for it is answered with DONT.
bool TelnetCodec::accept_remote(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead;
}

void TelnetCodec::command(std::uint8_t verb, std::uint8_t option) {
  out_.push_back(kIAC);
  out_.push_back(verb);
  out_.push_back(option);
}

// asked marks a request still unanswered. negotiate() needs it to tell an agreement, which gets no
// reply, from a new request, which does.
void TelnetCodec::request_local(std::uint8_t option) {
  local_[option].asked = true;
  command(kWILL, option);
}

void TelnetCodec::request_remote(std::uint8_t option) {
  remote_[option].asked = true;
  command(kDO, option);
}

// Replies only where the state changes or an option is turned down, so that two sides do not
// answer each other without end. After our WILL BINARY, the server's DO finds asked set: nothing
// is sent and the option is on. A DO for an accepted option that was neither asked nor on gets a
// WILL, and the same DO repeated gets nothing.
void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option) {
  switch (verb) {
    case kWILL: {  // the server offers, or agrees to our DO
      Option& o = remote_[option];
      if (accept_remote(option)) {
        if (!o.on && !o.asked) command(kDO, option);
        o.on = true;
      } else if (!o.asked || o.on) {
        command(kDONT, option);  // said once to each offer; a sound server does not offer again
      }
      o.asked = false;
      break;
    }
    case kWONT: {
      Option& o = remote_[option];
      if (o.on) command(kDONT, option);
      // Must come before on and asked are cleared: a WONT for something neither requested nor in
      // force is no refusal.
      if (option == kBinary && (o.on || o.asked)) binary_refused_ = true;
      o.on = false;
      o.asked = false;
      break;
    }
    case kDO: {  // the server asks us, or agrees to our WILL
      Option& o = local_[option];
      if (accept_local(option)) {
        if (!o.on && !o.asked) command(kWILL, option);
        o.on = true;
      } else {
        command(kWONT, option);
      }
      o.asked = false;
      // on is already set here, as subnegotiation() requires before it accepts answers.
      // settings_sent_ keeps a repeated DO from sending the settings again.
      if (option == kComPort && com_port_ && !settings_sent_) send_settings();
      break;
    }
    case kDONT: {
      Option& o = local_[option];
      if (o.on) command(kWONT, option);
      // Counts as a refusal even when the option had been agreed before.
      if (option == kComPort && com_port_) com_port_refused_ = true;
      if (option == kBinary && (o.on || o.asked)) binary_refused_ = true;
      o.on = false;
      o.asked = false;
      break;
    }
    default:
      break;
  }
}

// The value goes through encode() because a bare 0xFF in it would be read as the start of a
// command: the modem mask 0xFF leaves as FF FF.
void TelnetCodec::sb(std::uint8_t cmd, const std::vector<std::uint8_t>& value) {
  out_.push_back(kIAC);
  out_.push_back(kSB);
  out_.push_back(kComPort);
  out_.push_back(cmd);
  encode(value.data(), value.size(), out_);
  out_.push_back(kIAC);
  out_.push_back(kSE);
}

void TelnetCodec::send_settings() {
  // The rate goes out as four bytes, highest first: 4800 is 00 00 12 C0.
  settings_sent_ = true;
  sb(kSetBaudrate, {static_cast<std::uint8_t>(kBaud >> 24), static_cast<std::uint8_t>(kBaud >> 16),
                    static_cast<std::uint8_t>(kBaud >> 8), static_cast<std::uint8_t>(kBaud)});
  sb(kSetDatasize, {kDatasize8});
  sb(kSetParity, {kParityNone});
  sb(kSetStopsize, {kStopsize1});
  sb(kSetControl, {kControlNoFlow});
  // Every modem line, and no line-state events: this side only shows the lines.
  sb(kSetModemstateMask, {0xFF});
  sb(kSetLinestateMask, {0x00});
}

// Sends nothing until the option is agreed, since the server could not be expected to understand
// the command.
void TelnetCodec::purge(std::uint8_t which) {
  if (com_port_ && local_[kComPort].on) sb(kPurgeData, {which});
}

void TelnetCodec::subnegotiation() {
  // sb_ holds the option, the command and then the value. The test for two bytes also keeps the
  // subtraction below from wrapping round.
  if (sb_overflow_ || sb_.size() < 2 || sb_[0] != kComPort || !com_port_) return;
  const std::uint8_t cmd = sb_[1];
  const std::size_t n = sb_.size() - 2;
  const std::uint8_t* v = sb_.data() + 2;
  if (cmd < kServerOffset) return;  // a client's command: not for this side
  // Answers count only once the option is agreed and the settings have gone out: what a server says
  // before is no answer to them.
  if (!local_[kComPort].on || !settings_sent_) {
    unasked_answers_ = true;
    return;
  }
  switch (cmd - kServerOffset) {
    case kSetBaudrate:
      // A value of the wrong length is passed over, leaving the answer unset, so
      // settings_answered() stays false unless a proper one follows.
      if (n == 4)
        answers_.baud = (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) |
                        (std::uint32_t{v[2]} << 8) | std::uint32_t{v[3]};
      break;
    case kSetDatasize:
      if (n == 1) answers_.datasize = v[0];
      break;
    case kSetParity:
      if (n == 1) answers_.parity = v[0];
      break;
    case kSetStopsize:
      if (n == 1) answers_.stopsize = v[0];
      break;
    case kSetControl:
      // Only the answer to the outbound flow control that was asked for; a server may also tell others.
      if (n == 1 && v[0] <= 3) answers_.control = v[0];
      break;
    case kNotifyModemstate:
      if (n == 1) answers_.modem = v[0];
      break;
    case kNotifyLinestate:
      if (n == 1) answers_.line = v[0];
      break;
    case kPurgeData:
      // Counted whatever its value, so a caller can see that another answer has come by comparing
      // the count with an earlier one.
      ++answers_.purges;
      break;
    default:
      break;
  }
}

// state_, verb_, sb_ and cr_ outlive the call, so a command may be split anywhere between two
// reads. The bytes 41 FF FF 42 add 41 FF 42 to data; 41 FF F1 42, with a NOP inside, add 41 42.
void TelnetCodec::feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = in[i];
    switch (state_) {
      case State::kData:
        if (c == kIAC) {
          state_ = State::kIac;
        } else if (cr_ && c == 0 && !remote_[kBinary].on) {
          cr_ = false;  // CR NUL: a bare CR
        } else {
          // Remembers a CR for the next data byte. Commands in between leave cr_ alone, so the NUL
          // of a CR NUL pair is still dropped when one comes between the two.
          cr_ = c == '\r';
          data.push_back(c);
        }
        break;
      case State::kIac:
        if (c == kIAC) {
          cr_ = false;
          data.push_back(kIAC);
          state_ = State::kData;
        } else if (c >= kWILL && c <= kDONT) {
          verb_ = c;
          state_ = State::kVerb;
        } else if (c == kSB) {
          sb_.clear();
          sb_overflow_ = false;
          state_ = State::kSb;
        } else {
          state_ = State::kData;  // NOP, GA, DM, BRK, ...: a command, no data
        }
        break;
      case State::kVerb:
        negotiate(verb_, c);
        state_ = State::kData;
        break;
      case State::kSb:
        if (c == kIAC) {
          state_ = State::kSbIac;
        } else if (sb_.size() < kMaxSubnegotiation) {
          sb_.push_back(c);
        } else {
          sb_overflow_ = true;
        }
        break;
      case State::kSbIac:
        // A doubled IAC is one value byte and counts once towards the limit.
        if (c == kIAC) {
          if (sb_.size() < kMaxSubnegotiation)
            sb_.push_back(kIAC);
          else
            sb_overflow_ = true;
          state_ = State::kSb;
        } else if (c == kSE) {
          subnegotiation();
          state_ = State::kData;
        } else {
          // A command inside a subnegotiation that does not close it: the subnegotiation is broken off.
          state_ = State::kData;
        }
        break;
    }
  }
}

// Doubles 0xFF, and adds NUL after a CR while this side's BINARY is off: 0D 41 becomes 0D 00 41,
// but stays 0D 41 once it is on. The sending direction's state decides here, the receiving one's
// in feed().
void TelnetCodec::encode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out) const {
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIAC)
      out.push_back(kIAC);
    else if (data[i] == '\r' && !local_[kBinary].on)
      out.push_back(0);
  }
}

// The swap leaves out_ empty, so each answer is handed over once.
std::vector<std::uint8_t> TelnetCodec::take_output() {
  std::vector<std::uint8_t> out;
  out.swap(out_);
  return out;
}

void TelnetCodec::take_output(std::vector<std::uint8_t>& into) {
  into.insert(into.end(), out_.begin(), out_.end());
  out_.clear();
}

// Waits for all five settings, whatever their values. Modem and line notifications are no part of
// it, as a server may send none.
bool TelnetCodec::settings_answered() const {
  return settings_sent_ && answers_.baud && answers_.datasize && answers_.parity && answers_.stopsize &&
         answers_.control;
}

// Reports the first setting that differs, in the order tested. Unanswered ones are skipped, so an
// empty result means agreement only together with settings_answered().
std::string TelnetCodec::problem() const {
  const ComPortAnswers& a = answers_;
  if (a.baud && *a.baud != kBaud) return "the server set " + std::to_string(*a.baud) + " bit/s";
  if (a.datasize && *a.datasize != kDatasize8)
    return "the server set " + std::to_string(*a.datasize) + " data bits";
  if (a.parity && *a.parity != kParityNone) return "the server set " + parity_name(*a.parity);
  if (a.stopsize && *a.stopsize != kStopsize1) return "the server set " + stop_name(*a.stopsize);
  if (a.control && *a.control != kControlNoFlow) return "the server set " + flow_control_name(*a.control);
  return {};
}

// With BINARY on for sending only and the other two agreed, the text is "BINARY (to the server
// only), SUPPRESS-GO-AHEAD and COM-PORT-OPTION".
std::string TelnetCodec::agreed() const {
  std::vector<std::string> names;
  for (std::uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
    // The COM-PORT-OPTION is judged by the local side alone, because accept_remote() never lets
    // the server's side turn on.
    const bool both = option == kComPort ? local_[option].on : local_[option].on && remote_[option].on;
    if (both)
      names.emplace_back(option_name(option));
    else if (option != kComPort && (local_[option].on || remote_[option].on))
      names.push_back(std::string(option_name(option)) +
                      (local_[option].on ? " (to the server only)" : " (from the server only)"));
  }
  if (names.empty()) return "none";
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace kd714::net
