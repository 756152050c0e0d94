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
// Every wait of the opening has the whole time-out: the name's lookup, the connection, and from then
// the negotiation; once the settings have gone out, their answer is awaited the whole time-out from
// then, so that a server slowed by its load is not refused for the time that connecting took. A reset
// of the connection (ECONNRESET) is the server closing it, whether the reset or the close came first.
//
// Open, it is the exchanges' ByteStream. The modem lines are the server's last notification; they are
// shown, and a send does not wait for them: the server drives its own port and holds what it is sent.
// A name is looked up in a thread of its own, so that a slow resolver is waited for like the rest, within
// the time-out; an address is taken at once. A thread that cannot be started fails the opening (the name
// cannot be looked up), as a resolver that fails does. Every time is the clock's (link_clock.hpp).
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
  // Why an opening failed. Each kind's word leads its message (failure_word()): "not on line: ...",
  // "busy: ...", "refused: ...", "interrupted".
  enum class Failure {
    kNone,
    kUnresolved,   // not on line: the name does not resolve, or cannot be looked up
    kRefused,      // not on line: nothing listens there
    kUnreachable,  // not on line: the host cannot be reached
    kTimedOut,     // not on line: no connection, or no agreement, within the time-out
    kClosed,       // not on line: the server closed the connection while the line opened
    kBusy,         // busy: the server serves another client, or its device is held
    kSettings,     // refused: the server does not take, or did not answer, the line's settings
    kStopped,      // interrupted: given up by the caller
  };
  // The word of a failure: "not on line", "busy", "refused", "interrupted"; "" for kNone.
  static const char* failure_word(Failure failure);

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
  const std::string& why() const override { return attempt_.why; }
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
  Failure failure() const { return attempt_.failure; }

  const PortName& name() const { return name_; }
  // The addresses the name resolved to ("127.0.0.1, ::1"); empty before or when it did not resolve.
  const std::string& resolved() const { return attempt_.resolved; }
  // Whether the TCP connection was made (also when the opening failed after it), and to which address.
  bool connected() const { return attempt_.connected; }
  const std::string& peer() const { return attempt_.peer; }
  const TelnetCodec& codec() const { return attempt_.codec; }
  bool telnet() const { return name_.kind == PortName::Kind::kRfc2217; }
  // The server's last notification of its modem lines (0x80 DCD, 0x40 RI, 0x20 DSR, 0x10 CTS).
  std::optional<std::uint8_t> modem() const {
    return telnet() ? attempt_.codec.answers().modem : std::nullopt;
  }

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
  std::string gone_reason() const override { return attempt_.gone; }

  // How many of the characters handed over the line cannot have carried yet, reckoned at 4800 bit/s
  // from when each was handed over: at most what the connection, the server and its device still hold
  // (the line starts later than the reckoning, by the network's delay, never earlier).
  std::size_t line_queued(Clock::time_point now) const;
  // What waits to go out to the server (telnet answers, a send): at most about kOutCap.
  std::size_t pending_out() const { return attempt_.out.size() - attempt_.out_from; }

 private:
  enum class Phase { kIdle, kResolving, kConnecting, kNegotiating, kSettling, kOpen, kFailed };
  struct Lookup;

  // What one opening, and the line it opens, hold: made afresh by each start().
  struct Attempt {
    explicit Attempt(bool telnet = false) : codec(telnet) {}

    TelnetCodec codec;
    std::shared_ptr<Lookup> lookup;  // while the name is looked up
    Failure failure = Failure::kNone;
    std::string why;
    std::string resolved, peer;
    std::vector<std::vector<std::uint8_t>> addresses;  // sockaddr bytes, in the resolver's order
    std::vector<int> families;
    std::size_t next_address = 0;
    int connect_errno = 0;  // the last address's connect error
    bool connected = false;
    Clock::time_point until{};       // the time-out of the opening's present wait
    bool settings_out = false;       // the settings went out, and until was set from then
    Clock::time_point settled_by{};  // socket://: open once the server has kept quiet until then
    std::vector<std::uint8_t> out;   // what the socket has not taken yet: out[out_from...]
    std::size_t out_from = 0;
    bool out_dropped = false;          // answers were dropped, the server not reading
    bool out_full = false;             // and it has taken nothing since
    Clock::time_point line_free_at{};  // when the line can have carried all handed over
    std::string early;                 // the line's bytes while opening: a busy server's words
    std::size_t commands_in = 0;       // bytes of telnet commands received while negotiating
    std::string gone;                  // why the connection went, once it has
  };

  void reset();
  void resolved(addrinfo* found);
  void connect_next();
  void connected_now(Clock::time_point now);
  // Fails the opening: why() becomes the failure's word, ": " and reason (the word alone without one).
  void fail(Failure failure, const std::string& reason = {});
  // Keeps why the connection went, from a recv() or send() that gave n with errno: a close and a reset
  // are the server closing it.
  void went(long n, int error);
  void pump_in();
  bool flush();
  // Queues the codec's answers, within kOutCap; false when some were dropped.
  bool queue_answers();
  void negotiated();
  void closed_while_opening();
  void negotiation_timed_out();

  PortName name_;
  std::chrono::milliseconds timeout_;
  LinkClock& clock_;
  Phase phase_ = Phase::kIdle;
  int fd_ = -1;
  Attempt attempt_;
};

}  // namespace kd714::net
