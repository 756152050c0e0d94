// The command line of the simulated unit, from one table: each option's name, the name of its value,
// the part of the help that lists it, its help text and the field it sets. The parser (CLI11), the
// --help text and the options that the log's first line names all come from that table, so that a new
// fault is one entry there (and one field of Faults).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/unit/exchange.hpp"
#include "link/unit/serve.hpp"

namespace kd714::unit {

struct Options {
  std::string link;    // --link: a symbolic link to the pseudo-terminal's slave side
  std::string device;  // --device: a real serial device instead of a pseudo-terminal
  std::string map;     // --map: the map file the unit starts with (default: the default map)
  std::string save;    // --save: where each accepted map is written
  bool pace = false;   // --pace: characters at the line rate of 4800 bit/s
  // --pace-rate: paced at this rate (bit/s) instead of the line's
  std::optional<long> pace_rate;
  std::optional<std::size_t> pause_every;                 // --pause-every: the line pauses after N characters
  std::optional<std::chrono::milliseconds> pause_length;  // --pause: the length of each pause
  Faults faults;
  bool help = false;
  bool version = false;
};

// One option. The field it sets says what its value is: a flag (no value), a text (a path), a byte (a
// number 0 to 255 or the name of a control character, as --reply takes it), a count of characters, a
// rate in bit/s or a time in seconds (0.5, 2).
struct OptionEntry {
  enum class Part { kLine, kMap, kFaults, kOthers };
  using Flag = bool& (*)(Options&);
  using Text = std::string& (*)(Options&);
  using Byte = std::optional<std::uint8_t>& (*)(Options&);
  using Count = std::optional<std::size_t>& (*)(Options&);
  using Rate = std::optional<long>& (*)(Options&);
  using Seconds = std::optional<std::chrono::milliseconds>& (*)(Options&);

  std::string_view names;  // "--link", or "-h,--help": CLI11's form
  std::string_view value;  // the value's name in the help ("PATH"); empty for a flag
  Part part;
  std::string_view help;  // the help text, its lines apart by '\n'
  std::variant<Flag, Text, Byte, Count, Rate, Seconds> field;
  bool logged;  // named, with its value, on the log's first line when given

  // The long name, "--help".
  std::string_view long_name() const;
};

// Every option of the unit, in the order of the help.
const std::vector<OptionEntry>& option_table();

// Reads the command line into options. False, with a one-line reason in error, when it is not
// understood; nothing is opened or checked on disc here.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error);

// The text that --help prints.
std::string usage();

// The fastest rate that --pace-rate takes, in bit/s.
inline constexpr long kMaxPaceRate = 1'000'000;

// The options given that the log's first line names, each with its value: " --pace --reply NAK".
std::string describe_options(Options options);

// The pauses of the line that the options ask for (none without --pause-every).
LinePauses pauses_of(const Options& options);

}  // namespace kd714::unit
