// A line to the unit through a network serial server: a TCP connection, with the telnet layer and the
// COM-PORT-OPTION for rfc2217:// (telnet.hpp), the bytes as they are for socket://.
//
// Opening is the stream's small machine (byte_stream.hpp), so that several ports open at once and a
// wait never blocks the keyboard or a stop signal: start() resolves the name and begins a non-blocking
// connect to each address in turn; events()/deadline()/advance() take it on until opened() or failed().
// It fails when the name does not resolve, the server refuses or cannot be reached, the time-out passes,
// the server closes the connection at once (one that serves another client says so and closes), it
// refuses the COM-PORT-OPTION, it takes other settings than 4800 bit/s 8N1 without flow control, or it
// answers settings that were never asked for. For socket://, where nothing is negotiated, the line counts
// as open once the server has kept the connection for a short while, so that a busy server's words are
// not taken for the unit's; a server that opens with telnet negotiation there is refused with the hint
// to use rfc2217://. socket:// sends the exchange's bytes and nothing else.
//
// Bounds, whatever a server sends: every pass takes at most kIntakePerPass bytes from the socket, so
// that a server that never stops sending cannot hold a loop past its deadline; what waits to go out to
// the server is at most kOutCap bytes (while the line opens, nothing more is read until the server takes
// some; once open, a send is not taken and answers to further commands are dropped), so a server that
// never reads is a line that does not take the send; what a server says while the line opens is kept to
// 200 bytes. A server that sends nothing but telnet commands until the time-out is told as such.
//
// Open, it is the exchanges' ByteStream. The modem lines are the server's last notification; they are
// shown, and a send does not wait for them: the server drives its own port and holds what it is sent.
// A name is looked up in a thread of its own, so that a slow resolver is waited for like the rest, within
// the time-out; an address is taken at once. Every time is the clock's (link_clock.hpp).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/net/telnet.hpp"
#include "link/net/url.hpp"
#include "link/port/byte_stream.hpp"
#include "link/port/link_clock.hpp"

struct addrinfo;

namespace kd714::net {

using Clock = LinkClock::time_point::clock;

// One character on the line (kLine: 4800 bit/s, ten bits a character).
inline constexpr std::chrono::nanoseconds kLineCharTime = kLine.char_time();

// The most bytes taken from the socket in one pass, and the most held to go out to the server.
inline constexpr std::size_t kIntakePerPass = 16 * 1024;
inline constexpr std::size_t kOutCap = 64 * 1024;
// More telnet commands than any negotiation needs: a server that sent this much and no COM-PORT-OPTION
// agreement by the time-out has sent nothing but options.
inline constexpr std::size_t kOptionFlood = 4096;

class NetLine final : public ByteStream {
 public:
  enum class Failure { kNone, kUnresolved, kRefused, kUnreachable, kTimedOut, kBusy, kClosed, kSettings };

  NetLine(PortName name, std::chrono::milliseconds timeout, LinkClock& clock = system_link_clock());
  ~NetLine() override { close(); }
  NetLine(const NetLine&) = delete;
  NetLine& operator=(const NetLine&) = delete;

  // ByteStream: the opening.
  void start(Clock::time_point now) override;
  bool opening() const override {
    return phase_ != Phase::kOpen && phase_ != Phase::kFailed && phase_ != Phase::kIdle;
  }
  // The descriptor to poll for events(): the socket, or while the name is looked up the resolver's.
  int poll_fd() const override;
  short events() const override;
  std::optional<Clock::time_point> deadline() const override;
  void advance(Clock::time_point now, short revents) override;
  // Gives up the opening ("interrupted").
  void stop() override;
  bool opened() const override { return phase_ == Phase::kOpen; }
  // Why it failed, for the outcome line: "not on line: the server refused the connection
  // (127.0.0.1 port 2217)", "busy: the server serves another client ...", "refused: the server set
  // 9600 bit/s".
  const std::string& why() const override { return why_; }
  // The line stands and line is what it runs at (the settings are set at the opening).
  bool set_up(const LineSettings& line) override;
  void close() override;
  std::string label() const override { return name_.text; }

  // The opening on a socket that is connected already (a test's socketpair): negotiation or the settling
  // of socket:// from now. The line owns the descriptor.
  void start_connected(int fd, Clock::time_point now);
  // Runs the opening to its end on the clock, waiting on the socket and, when not -1, on wake_fd too:
  // true once open; false when it failed, or when wake_fd became readable (then given up:
  // "interrupted").
  bool open_waiting(int wake_fd);

  bool failed() const { return phase_ == Phase::kFailed; }
  Failure failure() const { return failure_; }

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

  // ByteStream: the open line.
  int fd() const override { return opened() ? fd_ : -1; }
  short own_events() const override;
  void service(short revents) override;
  long read(std::uint8_t* data, std::size_t n) override;
  long write(const std::uint8_t* data, std::size_t n) override;
  void discard_input() override;
  // rfc2217://: true, the server being asked with PURGE-DATA to throw away what it still holds;
  // socket://: false, what the server holds goes out.
  bool discard_output() override;
  std::optional<std::size_t> output_queued() const override { return line_queued(clock_.now()); }
  bool ready_lines(int&) override { return false; }
  std::optional<std::uint8_t> modem_status() override { return modem(); }
  std::string gone_reason() const override { return gone_; }

  // How many of the characters handed over the line cannot have carried yet, reckoned at 4800 bit/s
  // from when each was handed over: at most what the connection, the server and its device still hold
  // (the line starts later than the reckoning, by the network's delay, never earlier).
  std::size_t line_queued(Clock::time_point now) const;
  // What waits to go out to the server (telnet answers, a send): at most about kOutCap.
  std::size_t pending_out() const { return out_.size() - out_from_; }

 private:
  enum class Phase { kIdle, kResolving, kConnecting, kNegotiating, kSettling, kOpen, kFailed };
  struct Lookup;

  void reset();
  void resolved(addrinfo* found);
  void connect_next();
  void connected_now(Clock::time_point now);
  void fail(Failure failure, std::string why);
  void pump_in();
  bool flush();
  // Queues the codec's answers, within kOutCap; false when some were dropped.
  bool queue_answers();
  void negotiated();
  void closed_while_opening(const std::string& reason);
  void negotiation_timed_out();

  PortName name_;
  std::chrono::milliseconds timeout_;
  LinkClock& clock_;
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
  Clock::time_point until_{};       // the opening's time-out
  Clock::time_point settled_by_{};  // socket://: open once the server has kept quiet until then
  std::vector<std::uint8_t> out_;   // what the socket has not taken yet: out_[out_from_...]
  std::size_t out_from_ = 0;
  bool out_dropped_ = false;          // answers were dropped, the server not reading
  bool out_full_ = false;             // and it has taken nothing since
  Clock::time_point line_free_at_{};  // when the line can have carried all handed over
  std::string early_;                 // the line's bytes while opening: a busy server's words
  std::size_t commands_in_ = 0;       // bytes of telnet commands received while negotiating
  std::string gone_;
};

}  // namespace kd714::net
