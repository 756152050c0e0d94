// The exchanges with the unit for the command-line tools: the same bytes and order as the screens' read
// and send, on open serial descriptors, any number of them at once in one poll loop, every wait bounded by
// a time-out and ended at once by a stop descriptor. No console, no output: each exchange reports its
// outcome, a line of text saying what happened, the map it read, and its progress.
//
//   read:    ENQ; a pause of 1000 ms; the unit's ENQ; HT; the unit's STX; the map block, every character an
//            upper-case hex digit, the checksum passing.
//   send:    STX, the map block; the unit's reply, EOT meaning accepted.
//   verify:  a send, then after its EOT a read, whose map the caller compares with the one sent.
//
//   engine::Exchange a(fd_a, engine::Task::kSend, map, timeouts), b(fd_b, ...);
//   engine::run({&a, &b}, stop_fd, [&] { draw(a.progress(now), ...); }, 100ms);
//   if (a.outcome() != engine::Outcome::kDone) std::cerr << port << ": " << a.detail() << "\n";
//
// A send is written to the descriptor as fast as it takes the characters; the kernel's driver paces them
// at the line's rate. Where the port tells how many characters it still holds (TIOCOUTQ on a serial
// device or USB adapter), no more than kSendLead of them are kept queued, so that a send given up leaves
// little that cannot be taken back. So that a time-out never runs while characters the driver holds are
// still going out, a send reckons with the line's rate (4800 bit/s, ten bits a character): the wait for
// room to write and the wait for the reply start from the moment the characters written so far can have
// left.
//
// Every exchange first waits for the line to be quiet (kQuietMs with nothing arriving), throwing away what
// comes, for at most kQuietMostMs: a unit goes on sending the rest of a block whose read was given up. That
// rest may pause for longer now and then, so the exchange's first answer (the unit's answer to ENQ, its reply
// to a send) is never a character of a block either: such characters are the rest of an earlier block, thrown
// away while the wait goes on (its time-out counted from the last of them), for at most kQuietMostMs from the
// start of the wait (EarlierBlock, mapblock.hpp); when the unit is still sending them after that, the
// exchange ends with kStillBusy, whose detail says what the unit may have done. A send throws input away
// again just before its last characters are handed over, so that its reply is only what arrives after the
// whole block: an earlier exchange's late answer is never taken for this one's. Where the stream knows the
// line's time (line_time_known(): a local serial device), a reply also counts only once the line can have
// carried the whole block, its line time from STX less kReplySlack; what comes sooner is thrown away. A block
// that the unit sends must be whole within kBlockDeadlineMs of its STX, however steadily its characters come.
// A send that ends before its reply (stopped, timed out, the line gone) throws away what the port still holds
// of the block, and its outcome says whether the unit can have had the whole block. Its elapsed time runs
// from its first character (STX) to its reply or its end.
//
// Where the device reports modem lines, a character goes out only while DSR and CTS are up, as on the PC:
// a unit that never raises them is not on line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/codec/mapblock.hpp"
#include "link/port/byte_stream.hpp"
#include "link/port/link_clock.hpp"
#include "link/port/serial_port.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::engine {

using Clock = LinkClock::time_point::clock;

// One character on the line, and the pause between the request and the unit's answer, as on the screens.
inline constexpr std::chrono::nanoseconds kCharTime{kCharTimeNs};
inline constexpr std::chrono::milliseconds kAnswerPause{kAnswerPauseMs};
// The quiet line before an exchange, and the longest wait for it (mapblock.hpp).
inline constexpr std::chrono::milliseconds kQuietLine{kQuietMs};
inline constexpr std::chrono::milliseconds kQuietMost{kQuietMostMs};
// The longest a block from the unit may take from its STX (mapblock.hpp).
inline constexpr std::chrono::milliseconds kBlockDeadline{kBlockDeadlineMs};
// How much sooner than the block's line time a reply may come on a line whose time is known: the
// program's clock and the device's start of the first character are a little apart.
inline constexpr std::chrono::nanoseconds kReplySlack{3 * kCharTimeNs};
// Characters on the line for a send: STX and the map block.
inline constexpr std::size_t kSendLength = 1 + kMapBlockLength;

struct Timeouts {
  std::chrono::milliseconds answer{
      5000};  // for the answer to ENQ and to HT, and for the first character to go
  std::chrono::milliseconds between{5000};  // between characters of a block, in both directions
  std::chrono::milliseconds reply{30000};   // for the unit's reply once a sent block is out
};

enum class Task { kRead, kSend, kSendVerify };

enum class Outcome {
  kRunning,
  kDone,         // read: the map arrived and its checksum passed; send: accepted (and read back, to verify)
  kNotOnLine,    // nothing could go out, or no answer to ENQ
  kBadAnswer,    // the answer to ENQ was not ENQ
  kNoStx,        // the answer to HT was not STX, or none came
  kNotHex,       // a character of the block outside the upper-case hex digits
  kBadChecksum,  // the block arrived whole but its checksum failed
  kBadReply,     // the reply to a send was not EOT
  kNoReply,      // no reply to a send within the time-out
  kStalled,      // a block stopped in the middle: no character within the time-out
  kLineGone,     // the line hung up or failed
  kStopped,      // the caller stopped it
  kStillBusy,    // the unit was still sending an earlier block when the first answer was awaited
};

// The outcome texts of a send that was stopped before its reply.
inline constexpr const char* kStoppedBefore =
    "interrupted before the whole map went out: the unit keeps the map it had";
inline constexpr const char* kStoppedAfter =
    "interrupted after the map went out: the unit may have taken it; `kd714 read` tells";
// The outcome texts of an exchange whose unit was still sending an earlier block after one block's line
// time: a send's block has gone out (the unit may have taken it), a read's request had no answer.
inline constexpr const char* kStillSendingSend =
    "the unit was still sending an earlier block; it may have taken the map: `kd714 read` tells";
inline constexpr const char* kStillSendingRead =
    "the unit was still sending an earlier block and gave no answer to ENQ; read again once it has finished";

// kClearing: the line was not quiet before the exchange, or the rest of an earlier block came where its
// first answer was awaited: what the unit still sends of that block is waited out.
enum class Phase { kClearing, kRequest, kReceiving, kSending, kReplying, kFinished };

struct Progress {
  Phase phase = Phase::kRequest;
  bool verifying = false;           // the read that follows a send
  std::size_t done = 0, total = 0;  // characters of the block in this phase
  Clock::duration left{};           // the time the rest takes at the line's rate
};

class Exchange {
 public:
  // stream: the line, a local device or a network port, open and set up (4800 bit/s); it outlives the
  // exchange. Its discard_input(), discard_output() and output_queued() are used as described above.
  // map: for a send, the map to send.
  Exchange(ByteStream& stream, Task task, const SwitchMap& map, const Timeouts& timeouts);
  // An open, non-blocking, raw terminal descriptor (a TtyStream on it: tcflush, TIOCOUTQ).
  Exchange(int fd, Task task, const SwitchMap& map, const Timeouts& timeouts);

  void start(Clock::time_point now);
  // Takes what the descriptor has for it, and what time has brought.
  void advance(Clock::time_point now, short revents);
  void stop(Clock::time_point now);

  // What to wait for: poll events on fd() (0: the descriptor is not to be polled now) and the time by
  // which advance() is to be called in any case.
  int fd() const { return stream_->fd(); }
  short events() const;
  std::optional<Clock::time_point> deadline() const;

  bool finished() const { return outcome_ != Outcome::kRunning; }
  Outcome outcome() const { return outcome_; }
  // What happened, for a message after the port's name: "not on line: no answer to ENQ within 5 s".
  const std::string& detail() const { return detail_; }
  // The map read (a read, or the read-back of a verify), once kDone.
  const SwitchMap& received() const { return received_; }
  Progress progress(Clock::time_point now) const;
  // From the start, or for a send from its first character, to the end (or now).
  Clock::duration elapsed(Clock::time_point now) const;
  // When it finished, once finished().
  Clock::time_point ended() const { return ended_; }

 private:
  enum class Step {
    kAwaitQuiet,
    kSendEnq,
    kPause,
    kAwaitEnq,
    kSendHt,
    kAwaitStx,
    kReceive,
    kSendStx,
    kSendBlock,
    kAwaitReply,
    kFinished,
  };

  short step_events() const;
  void begin_exchange(Clock::time_point now);
  void wait_quiet(Clock::time_point now);
  std::optional<std::uint8_t> take_answer(Clock::time_point now, std::chrono::milliseconds timeout);
  void take_reply(Clock::time_point now);
  void begin_read(Clock::time_point now);
  void enter(Step step, Clock::time_point now, Clock::time_point until);
  bool put(std::uint8_t c, Clock::time_point now);
  bool line_ready(Clock::time_point now);
  std::optional<std::uint8_t> take_one(Clock::time_point now);
  void receive_block(Clock::time_point now);
  void send_block(Clock::time_point now);
  void timed_out(Clock::time_point now);
  void finish(Outcome outcome, std::string detail, Clock::time_point now);
  Clock::time_point on_line_by(Clock::time_point now) const;
  bool sending() const;

  std::unique_ptr<ByteStream> own_stream_;  // the stream of a descriptor given
  ByteStream* stream_;
  Task task_;
  Timeouts timeouts_;
  MapBlock block_{};
  SwitchMap received_{};
  MapBlockDecoder decoder_;

  Step step_ = Step::kFinished;
  bool verifying_ = false;
  Clock::time_point started_{}, ended_{};
  Clock::time_point until_{};                      // the current wait's time-out
  std::optional<Clock::time_point> recheck_;       // when to look at the modem lines again
  bool modem_down_ = false;                        // the last look found DSR or CTS down
  bool lead_full_ = false;                         // the port holds kSendLead characters: wait for the line
  std::optional<Clock::time_point> lead_recheck_;  // when to ask the port again
  Clock::time_point enq_sent_{};
  Clock::time_point quiet_by_{};       // the line counts as quiet when nothing has come by then
  bool cleared_ = false;               // something came while the line was to be quiet
  EarlierBlock earlier_;               // the rest of an earlier block where the first answer is awaited
  Clock::time_point block_by_{};       // a block from the unit is whole by then, or too slow
  Clock::time_point last_in_{};        // when the last character of that block came
  Clock::time_point stx_in_{};         // when its STX came
  std::optional<std::uint8_t> early_;  // a send's "reply" that came before the line can have carried it
  Clock::time_point send_started_{};   // when STX was written
  bool stx_out_ = false;               // STX was written
  std::size_t sent_ = 0;               // characters of kSendLength written
  std::size_t got_ = 0;                // characters of the block received
  std::uint8_t last_two_[2]{};         // the last two characters received of the block: its checksum
  bool line_gone_ = false;
  Outcome outcome_ = Outcome::kRunning;
  std::string detail_;
};

// Runs the exchanges until all have finished, or until stop_fd (if not -1) becomes readable, which stops
// the unfinished ones. on_tick, when set, is called about every tick and once at the end. Time and the
// waits are the clock's: the system's, blocking in poll() on every descriptor at once, or a test's.
void run(const std::vector<Exchange*>& exchanges, int stop_fd, const std::function<void()>& on_tick,
         std::chrono::milliseconds tick, LinkClock& clock = system_link_clock());

}  // namespace kd714::engine
