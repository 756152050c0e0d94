// A line to the unit through a network serial server: a TCP connection, with the telnet layer and the
// COM-PORT-OPTION for rfc2217:// (telnet.hpp), the bytes as they are for socket://.
//
// Opening is a small machine for a poll loop, so that several ports open at once and a wait never
// blocks the keyboard or a stop signal: start() resolves the name and begins a non-blocking connect to
// each address in turn; events()/deadline()/advance() take it on until opened() or failed(). It fails
// when the name does not resolve, the server refuses or cannot be reached, the time-out passes, the
// server closes the connection at once (one that serves another client says so and closes), it refuses
// the COM-PORT-OPTION, or it takes other settings than 4800 bit/s 8N1 without flow control. For
// socket://, where nothing is negotiated, the line counts as open once the server has kept the connection
// for a short while, so that a busy server's words are not taken for the unit's.
//
// Open, it is the exchanges' ByteStream. The modem lines are the server's last notification; they are
// shown, and a send does not wait for them: the server drives its own port and holds what it is sent.
// A name is looked up in a thread of its own, so that a slow resolver is waited for like the rest, within
// the time-out; an address is taken at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/net/telnet.hpp"
#include "link/net/url.hpp"
#include "link/port/byte_stream.hpp"

struct addrinfo;

namespace kd714::net {

using Clock = std::chrono::steady_clock;

// One character on the line at 4800 bit/s, ten bits a character.
inline constexpr std::chrono::nanoseconds kLineCharTime{10'000'000'000LL / telnet::kBaud};

class NetLine final : public ByteStream {
 public:
  enum class Failure { kNone, kUnresolved, kRefused, kUnreachable, kTimedOut, kBusy, kClosed, kSettings };

  NetLine(PortName name, std::chrono::milliseconds timeout);
  ~NetLine() override { close(); }
  NetLine(const NetLine&) = delete;
  NetLine& operator=(const NetLine&) = delete;

  void start(Clock::time_point now);
  short events() const;
  std::optional<Clock::time_point> deadline() const;
  void advance(Clock::time_point now, short revents);
  // Gives up the opening ("interrupted").
  void stop();
  // Runs the opening to its end in a loop of its own, waiting on the socket and, when not -1, on
  // wake_fd too: true once open; false when it failed or wake_fd became readable (then still opening).
  bool open_waiting(int wake_fd);

  bool opening() const {
    return phase_ != Phase::kOpen && phase_ != Phase::kFailed && phase_ != Phase::kIdle;
  }
  bool opened() const { return phase_ == Phase::kOpen; }
  bool failed() const { return phase_ == Phase::kFailed; }
  Failure failure() const { return failure_; }
  // Why it failed, for the outcome line: "not on line: the server refused the connection
  // (127.0.0.1 port 2217)", "busy: the server serves another client ...", "refused: the server set
  // 9600 bit/s".
  const std::string& why() const { return why_; }

  const PortName& name() const { return name_; }
  // The addresses the name resolved to ("127.0.0.1, ::1"); empty before or when it did not resolve.
  const std::string& resolved() const { return resolved_; }
  // Whether the TCP connection was made (also when the opening failed after it), and to which address.
  bool connected() const { return connected_; }
  const std::string& peer() const { return peer_; }
  const TelnetCodec& codec() const { return codec_; }
  bool telnet() const { return name_.kind == PortName::Kind::kRfc2217; }
  // The server's last notification of its modem lines (0x80 DCD, 0x40 RI, 0x20 DSR, 0x10 CTS).
  std::optional<std::uint8_t> modem() const { return telnet() ? codec_.answers().modem : std::nullopt; }

  // The descriptor to poll for events(): the socket, or while the name is looked up the resolver's.
  int poll_fd() const;

  // ByteStream.
  int fd() const override { return opened() ? fd_ : -1; }
  short own_events() const override;
  void service(short revents) override;
  long read(std::uint8_t* data, std::size_t n) override;
  long write(const std::uint8_t* data, std::size_t n) override;
  void discard_input() override;
  // rfc2217://: true, the server being asked with PURGE-DATA to throw away what it still holds;
  // socket://: false, what the server holds goes out.
  bool discard_output() override;
  std::optional<std::size_t> output_queued() const override { return line_queued(Clock::now()); }
  bool ready_lines(int&) override { return false; }
  std::string gone_reason() const override { return gone_; }

  // How many of the characters handed over the line cannot have carried yet, reckoned at 4800 bit/s
  // from when each was handed over: at most what the connection, the server and its device still hold
  // (the line starts later than the reckoning, by the network's delay, never earlier).
  std::size_t line_queued(Clock::time_point now) const;

  // Waits up to ms for the socket to take what this side holds, or for input: for the screens' port.
  bool wait(short events, int ms);
  void close();

 private:
  enum class Phase { kIdle, kResolving, kConnecting, kNegotiating, kSettling, kOpen, kFailed };
  struct Lookup;

  void resolved(addrinfo* found, Clock::time_point now);
  void connect_next(Clock::time_point now);
  void fail(Failure failure, std::string why);
  void pump_in(Clock::time_point now);
  bool flush();
  void queue(const std::vector<std::uint8_t>& bytes);
  void negotiated(Clock::time_point now);
  void closed_while_opening(const std::string& reason);

  PortName name_;
  std::chrono::milliseconds timeout_;
  TelnetCodec codec_;
  Phase phase_ = Phase::kIdle;
  std::shared_ptr<Lookup> lookup_;  // while the name is looked up
  Failure failure_ = Failure::kNone;
  std::string why_;
  std::string resolved_, peer_;
  std::vector<std::vector<std::uint8_t>> addresses_;  // sockaddr bytes, in the resolver's order
  std::vector<int> families_;
  std::size_t next_address_ = 0;
  std::string last_error_;  // the last address's connect error
  int fd_ = -1;
  bool connected_ = false;
  Clock::time_point until_{};         // the opening's time-out
  Clock::time_point settled_by_{};    // socket://: open once the server has kept quiet until then
  std::vector<std::uint8_t> out_;     // what the socket has not taken yet
  Clock::time_point line_free_at_{};  // when the line can have carried all handed over
  std::string early_;                 // the line's bytes while opening: a busy server's words
  std::string gone_;
};

}  // namespace kd714::net
