// The simulated unit's side of the serial exchanges, apart from any device: characters and the time go
// in, characters to send, a wish to hang up and log lines come out.
//
//   read:  ENQ  -> ENQ                       (the program opens a read)
//          HT   -> STX and the map block     (the program asks for the map)
//   send:  STX and the 4354 characters of a map block -> EOT when the block is sound, NAK when not;
//          a sound block becomes the unit's map.
//
// A block is sound when all its characters are upper-case hex digits and its checksum passes. A send
// that stops for kStallTimeout before its block is complete is answered NAK. ENQ, HT or STX in the middle
// of a block abandon it without an answer (the program has given up on it and starts anew) and open the
// new exchange. Any other character outside an exchange is ignored and logged.
//
// The faults change this on purpose, for rehearsing the program's failure paths (see Faults).
//
// The caller owns the line: it feeds every character that arrives to receive(), takes what pending()
// holds to the line and reports it with sent(), calls tick() when nothing arrives, and when
// hang_up_wanted() is true closes the line and reports it with hung_up(). A new exchange throws away what
// the previous one has not yet sent; discard_wanted() tells the caller to drop what the line still holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/codec/mapblock.hpp"
#include "link/port/link_clock.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714::unit {

// The system's monotonic clock, as the link's.
using Clock = LinkClock::time_point::clock;

// How long a send may pause inside its block before the unit gives up on it.
inline constexpr std::chrono::milliseconds kStallTimeout{3000};

struct Faults {
  bool no_answer = false;                    // ENQ gets no answer
  bool no_reply = false;                     // a send gets no answer at all (a sound map is still taken)
  std::optional<std::uint8_t> reply;         // the answer to a sound send instead of EOT
  bool bad_checksum = false;                 // the block sent on a read carries a wrong checksum byte
  std::optional<std::size_t> stop_after;     // a read's block stops after this many characters
  std::optional<std::size_t> hang_up_after;  // the line closes after this many characters of a block
  bool forget = false;                       // a sound send is confirmed, but the map is not kept
};

class Unit {
 public:
  // Called with each map that a sound send delivers, once the unit has taken it; what it returns (for
  // example where the map was saved) is added to the exchange's log line.
  using AcceptHook = std::function<std::string(const SwitchMap&)>;

  Unit(const SwitchMap& map, const Faults& faults, AcceptHook on_accept = {});

  // One character from the line.
  void receive(std::uint8_t c, Clock::time_point now);
  // Time has passed with nothing received: ends a stalled send, and writes out ignored characters.
  void tick(Clock::time_point now);
  // When tick() next has something to do, if ever.
  std::optional<Clock::time_point> deadline() const;

  // The characters waiting to go out, and how many of them the caller has put on the line.
  std::string_view pending() const;
  void sent(std::size_t count, Clock::time_point now);

  // True once the line is to be closed (a hang-up fault): no more characters go out or are taken until
  // hung_up() is called.
  bool hang_up_wanted() const { return hang_up_wanted_; }
  void hung_up(Clock::time_point now);

  // True when a new exchange began while the line may still hold characters of the last one; the caller
  // drops them and calls discarded().
  bool discard_wanted() const { return discard_wanted_; }
  void discarded() { discard_wanted_ = false; }

  // Log lines written since the last call, oldest first, without line ends.
  std::vector<std::string> take_log();

  const SwitchMap& map() const { return map_; }

 private:
  enum class State {
    kIdle,       // waiting for ENQ, HT or STX
    kReceiving,  // a send's block is arriving
    kAnswering,  // an answer is going out; the exchange is logged when it is out
  };

  void begin(std::uint8_t c, Clock::time_point now);
  void start_read_block(Clock::time_point now);
  void take_block_char(std::uint8_t c, Clock::time_point now);
  void finish_block(Clock::time_point now);
  void answer(std::string text, std::string what, Clock::time_point now);
  void log(std::string line);
  void log_exchange(Clock::time_point now);
  void ignore(std::uint8_t c, Clock::time_point now);
  void flush_ignored();
  void abandon_block(std::uint8_t c);

  SwitchMap map_;
  Faults faults_;
  AcceptHook on_accept_;

  State state_ = State::kIdle;
  Clock::time_point started_{};  // when the exchange's first character arrived
  Clock::time_point last_{};     // when the last character of a block arrived
  std::string arrived_;          // what arrived, for the log
  std::string answered_;         // what was answered, for the log
  std::string out_;
  std::size_t out_sent_ = 0;
  std::optional<std::size_t> hang_up_at_;  // how many characters of out_ go before the line closes
  bool hang_up_wanted_ = false;
  bool discard_wanted_ = false;

  std::vector<std::uint8_t> block_;  // the block of a send, as it arrives
  std::size_t block_bad_at_ = 0;     // 1 + the index of the first character that is no hex digit, or 0

  std::vector<std::uint8_t> ignored_;  // characters outside an exchange, not yet logged
  std::size_t ignored_count_ = 0;
  Clock::time_point ignored_since_{};

  std::vector<std::string> log_;
};

// "ENQ", "0x41 'A'", ...: a character as the log shows it.
std::string log_char(std::uint8_t c);

}  // namespace kd714::unit
