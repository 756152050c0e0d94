/*
 * Turns the command line into an Options value and back into text, with one table of options as
 * the common source for the parser, the help and the log. parse_options() registers the table's
 * entries with CLI11, writes shortened long names out in full, lets CLI11 set the fields through
 * the table's accessors, and then checks the combinations that no single option can judge. usage()
 * and describe_options() walk the same table, so a new entry shows up in parsing and help
 * together, and in the log when it is marked for it. pauses_of() converts the parsed pause options
 * for the server and relies on the checks having passed.
 */
#include "link/unit/options.hpp"

#include <strings.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "link/codec/protocol.hpp"
#include "link/unit/exchange.hpp"
#include "link/unit/serve.hpp"

namespace kd714::unit {

namespace {

using Part = OptionEntry::Part;
using Flag = OptionEntry::Flag;
using Text = OptionEntry::Text;
using Byte = OptionEntry::Byte;
using Count = OptionEntry::Count;
using Rate = OptionEntry::Rate;
using Seconds = OptionEntry::Seconds;

// The help's column of descriptions, and the width of the names before it.
constexpr std::size_t kNameWidth = 19;

constexpr const char* kUsageLine = "Usage: kd714-unit [OPTION]...\n";

constexpr const char* kIntro =
    "A simulated KD-714 talkback unit at the other end of the program's serial line.\n"
    "\n"
    "By default it opens a pseudo-terminal and prints \"KD-714 unit on /dev/pts/N\"; start the\n"
    "program with KD714_PORT set to that path. It serves reads (ENQ, HT) and sends (STX and the\n"
    "map block) until a signal ends it (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, ...: the line is closed\n"
    "and the link removed), and logs one line per exchange on standard error.\n";

// "3 seconds", "2.08 ms": the help's times, made from the constants they describe.
std::string seconds_text(std::chrono::milliseconds t) {
  // %g drops trailing zeros, so 3000 ms gives "3 seconds" and 1500 ms "1.5 seconds"; exactly 1000
  // ms gives the singular, "1 second".
  char text[32];
  std::snprintf(text, sizeof text, "%g second%s", static_cast<double>(t.count()) / 1000.0,
                t == std::chrono::seconds{1} ? "" : "s");
  return text;
}

std::string milliseconds_text(std::chrono::nanoseconds t) {
  char text[32];
  // The count is in nanoseconds, so dividing by 1e6 gives milliseconds: 2083333 ns becomes "2.08
  // ms".
  std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(t.count()) / 1e6);
  return text;
}

// "0.5": a time as the log and the help show it.
std::string seconds_value(std::chrono::milliseconds t) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(t.count()) / 1000.0);
  return text;
}

// The text is a function-local static, here and in the help functions below: it is built on first
// use and lives until the program ends, so a reference to it or a view of it stays valid.
const std::string& footer() {
  static const std::string text = "A send that stops for " + seconds_text(kStallTimeout) +
                                  " before its block is complete is answered NAK.\n";
  return text;
}

const std::string& pace_help() {
  static const std::string text =
      "send and take characters at the line rate, about " + milliseconds_text(kCharTime) + " each";
  return text;
}

// The line break inside the text is deliberate: usage() splits a help text at '\n' and indents
// what follows to the column of descriptions.
const std::string& pace_rate_help() {
  static const std::string text =
      "pace as --pace does, but at RATE bit/s (1 to " + std::to_string(kMaxPaceRate) + ") instead of\n" +
      std::to_string(kLineBitsPerSecond) + ", ten bits a character: a unit still sending, in less time";
  return text;
}

const std::string& pause_help() {
  // Taken from a default-constructed LinePauses, the same length that pauses_of() leaves in place
  // when --pause is not given, so the help and the behaviour cannot drift apart.
  static const std::string text =
      "the length of each of those pauses (default " + seconds_value(LinePauses{}.length) + ")";
  return text;
}

const std::string& hang_up_help() {
  static const std::string text =
      "close the line after N characters of a map block, sent or received\n(the line is back " +
      seconds_text(kOffLine) + " later)";
  return text;
}

// An empty heading is a valid answer: usage() then sets the group apart by a blank line alone.
const char* heading(Part part) {
  switch (part) {
    case Part::kLine:
      return "The line:";
    case Part::kMap:
      return "The map:";
    case Part::kFaults:
      return "Faults, to rehearse the program's failure paths:";
    case Part::kOthers:
      break;
  }
  return "";
}

// A whole unsigned number, decimal (12) or hexadecimal with 0x (0x0C), at most max. A leading zero does
// not make it octal: 0100 is a hundred, as an operator would read it.
bool parse_number(const std::string& text, unsigned long max, unsigned long& value) {
  // Signs are refused by hand because strtoul accepts them and would turn "-1" into a huge
  // positive number.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  // Checked again behind the prefix, since "0x" alone has no digits and "0x-5" would get its sign
  // past the first test.
  if (*digits == '\0' || *digits == '-' || *digits == '+' || *digits == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // The base is given outright instead of 0, which would let strtoul read a leading zero as octal.
  // "0x0C" is read from "0C" in base 16 and gives 12; "0100" is read in base 10 and gives 100.
  const unsigned long v = std::strtoul(digits, &end, hex ? 16 : 10);
  // Refuses overflow (errno), text without a digit, anything left over after the number ("12a")
  // and values above the caller's limit; value is untouched on failure.
  if (errno != 0 || end == digits || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// A number, or the name of a control character of the line (NAK, ACK, ...), in any case.
bool parse_byte(const std::string& text, std::uint8_t& byte) {
  // Names are tried before numbers. control_name() may give null for a code, hence the test before
  // the comparison. "nak" matches at 0x15, the same byte as the number 21.
  for (unsigned c = 0; c < 0x20; ++c) {
    const char* name = control_name(static_cast<std::uint8_t>(c));
    if (name != nullptr && strcasecmp(text.c_str(), name) == 0) {
      byte = static_cast<std::uint8_t>(c);
      return true;
    }
  }
  unsigned long v = 0;
  // The limit of 255 is what makes the narrowing below lossless.
  if (!parse_number(text, 255, v)) return false;
  byte = static_cast<std::uint8_t>(v);
  return true;
}

// A time in seconds, above 0 and at most a minute: "0.5", "2", ".25"; to the millisecond.
bool parse_seconds(const std::string& text, std::chrono::milliseconds& time) {
  // Letting only digits and points through keeps out other forms that strtod accepts: signs,
  // leading spaces, exponents, hexadecimal, "inf" and "nan".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The comparison with the end of the text catches a second point: strtod stops after "1.2" in
  // "1.2.3". A lone "." converts nothing and fails the same way.
  if (errno != 0 || end != text.c_str() + text.size() || !(v > 0) || v > 60) return false;
  // Rounds to the nearest millisecond, but never down to zero: "0.0004" is 0.4 ms, rounds to 0 and
  // is raised to 1 ms, so an accepted time stays above 0.
  time = std::chrono::milliseconds(std::max(1LL, std::llround(v * 1000.0)));
  return true;
}

bool parse_count(const std::string& text, std::size_t& count) {
  unsigned long v = 0;
  // The limit is the type's own maximum, so only overflow is refused for size. Zero passes here;
  // parse_options() turns it down for --pause-every alone.
  if (!parse_number(text, std::numeric_limits<unsigned long>::max(), v)) return false;
  count = static_cast<std::size_t>(v);
  return true;
}

// A value that its option does not take, told in the unit's words.
class BadValue final : public CLI::ParseError {
 public:
  // Deriving from CLI::ParseError makes it one of the parser's own errors, while its separate type
  // lets parse_options() pass the message on unchanged.
  explicit BadValue(std::string message)
      : CLI::ParseError("BadValue", std::move(message), CLI::ExitCodes::ValidationError) {}
};

// Gathers the call operators of several lambdas in one object, so that std::visit picks the lambda
// by the type of the field held in an entry.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the template arguments from the lambdas in the braces; C++17 does not do this for an
// aggregate without the guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Adds one option of the table to the parser, setting its field of options.
void add_to(CLI::App& app, const OptionEntry& entry, Options& options) {
  const std::string names(entry.names);
  const std::string name(entry.long_name());
  // The outer lambdas run at once, but the functions they hand to CLI11 run later, inside parse().
  // Those therefore copy field and name, which would be gone by then, and refer only to options,
  // which must outlive the parse. A kind of field without a lambda here does not compile.
  CLI::Option* added = std::visit(
      Overloaded{
          [&](Flag field) { return app.add_flag(names, field(options)); },
          [&](Text field) { return app.add_option(names, field(options)); },
          [&](Byte field) {
            return app.add_option_function<std::string>(names, [&options, field, name](const std::string& v) {
              std::uint8_t byte = 0;
              if (!parse_byte(v, byte))
                throw BadValue(name + " wants a byte, 0 to 255 (for example 0x06 or ACK), not \"" + v + "\"");
              field(options) = byte;
            });
          },
          [&](Count field) {
            return app.add_option_function<std::string>(names, [&options, field, name](const std::string& v) {
              std::size_t count = 0;
              if (!parse_count(v, count))
                throw BadValue(name + " wants a number of characters, not \"" + v + "\"");
              field(options) = count;
            });
          },
          [&](Rate field) {
            return app.add_option_function<std::string>(names, [&options, field, name](const std::string& v) {
              unsigned long rate = 0;
              // Zero is a well-formed number within the limit, so it needs its own test; a rate of
              // zero would give no character time to pace by.
              if (!parse_number(v, kMaxPaceRate, rate) || rate == 0)
                throw BadValue(name + " wants a rate in bit/s, 1 to " + std::to_string(kMaxPaceRate) +
                               ", not \"" + v + "\"");
              field(options) = static_cast<long>(rate);
            });
          },
          [&](Seconds field) {
            return app.add_option_function<std::string>(names, [&options, field, name](const std::string& v) {
              std::chrono::milliseconds time{};
              if (!parse_seconds(v, time))
                throw BadValue(name + " wants a number of seconds above 0, at most 60, not \"" + v + "\"");
              field(options) = time;
            });
          },
      },
      entry.field);
  // As often as it is given: the last one counts.
  added->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The words of the command line, with a long option's unambiguous start written out in full
// ("--stop" for "--stop-after", "--no-a=1" for "--no-answer=1"), as the unit's command line has always
// taken them. The value of an option that takes one, and every word after "--", are left as they are.
// A flag given a value ("--pace=1") is refused here, with the reason in error: CLI11 would take the value
// as true or false.
std::vector<std::string> written_out(int argc, const char* const* argv, std::string& error) {
  std::vector<std::string> words(argv, argv + argc);
  // Set when the option just seen takes its value from the next word; that word is then skipped
  // even if it looks like an option itself.
  bool value_next = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string& word = words[i];
    if (std::exchange(value_next, false)) continue;
    if (word == "--") break;
    if (word.size() <= 2 || word.compare(0, 2, "--") != 0) continue;
    const std::size_t equals = word.find('=');
    // Without '=' the position is npos and the whole word is taken. This is a view into word, so
    // word may not change until the search below is done.
    const std::string_view given = std::string_view(word).substr(0, equals);
    const OptionEntry* found = nullptr;
    int starts = 0;
    for (const OptionEntry& entry : option_table()) {
      // An exact name wins over longer names that begin with it: "--pause" is also the start of
      // "--pause-every", and "--pace" of "--pace-rate". Setting the count to 1 wipes out partial
      // matches found earlier.
      if (entry.long_name() == given) {
        found = &entry;
        starts = 1;
        break;
      }
      if (entry.long_name().substr(0, given.size()) == given) {
        found = &entry;
        ++starts;
      }
    }
    // Neither an unknown nor an ambiguous start is touched, so it reaches CLI11 as typed. "--pau",
    // for example, fits both --pause-every and --pause.
    if (starts != 1) continue;
    // The first such error is kept, so the message names the leftmost offending flag.
    if (std::holds_alternative<Flag>(found->field) && equals != std::string::npos && error.empty())
      error = std::string(found->long_name()) + " takes no value";
    // An empty value name in the table marks an option that takes none, so the table must leave it
    // empty for flags and fill it for the other kinds.
    value_next = !found->value.empty() && equals == std::string::npos;
    // The part from '=' on is carried over: "--stop=5" becomes "--stop-after=5".
    word = std::string(found->long_name()) + (equals == std::string::npos ? "" : word.substr(equals));
  }
  return words;
}

}  // namespace

std::string_view OptionEntry::long_name() const {
  // The last "--" is sought because a short name may come first: "-h,--help" gives "--help". The
  // result is a view into names.
  const std::size_t at = names.rfind("--");
  return at == std::string_view::npos ? names : names.substr(at);
}

// Entries of one part must stand next to each other, since usage() prints a heading whenever the
// part changes. The accessors return references, so the same one serves to set a field and to read
// it. The final flag marks what describe_options() reports; the line, link, map and save file are
// left out there because main logs them itself. The table is built once, which keeps pointers to
// its entries valid.
const std::vector<OptionEntry>& option_table() {
  static const std::vector<OptionEntry> table = {
      {"--link", "PATH", Part::kLine,
       "also make a symbolic link PATH to the pseudo-terminal (removed at exit)",
       Text{[](Options& o) -> std::string& { return o.link; }}, false},
      {"--device", "PATH", Part::kLine, "serve on a real serial device instead (raw, 4800 bit/s, 8N1)",
       Text{[](Options& o) -> std::string& { return o.device; }}, false},
      {"--pace", "", Part::kLine, pace_help(), Flag{[](Options& o) -> bool& { return o.pace; }}, true},
      {"--pace-rate", "RATE", Part::kLine, pace_rate_help(),
       Rate{[](Options& o) -> std::optional<long>& { return o.pace_rate; }}, true},
      {"--pause-every", "N", Part::kLine,
       "pause the line after every N characters it carries from the unit, as a\n"
       "loaded serial server does: the unit goes on, and what it sent meanwhile\n"
       "comes all at once after the pause",
       Count{[](Options& o) -> std::optional<std::size_t>& { return o.pause_every; }}, true},
      {"--pause", "SECONDS", Part::kLine, pause_help(),
       Seconds{[](Options& o) -> std::optional<std::chrono::milliseconds>& { return o.pause_length; }}, true},

      {"--map", "FILE", Part::kMap,
       "start with the map of a map file (2112 bytes) instead of the default map",
       Text{[](Options& o) -> std::string& { return o.map; }}, false},
      {"--save", "FILE", Part::kMap, "write each map that a send delivers to FILE as a map file",
       Text{[](Options& o) -> std::string& { return o.save; }}, false},

      {"--no-answer", "", Part::kFaults, "ignore ENQ, so a read finds no unit",
       Flag{[](Options& o) -> bool& { return o.faults.no_answer; }}, true},
      {"--no-reply", "", Part::kFaults, "never confirm a send (the map is still taken when it is sound)",
       Flag{[](Options& o) -> bool& { return o.faults.no_reply; }}, true},
      {"--reply", "BYTE", Part::kFaults, "answer BYTE instead of EOT to a sound send (0x06, 21, NAK, ...)",
       Byte{[](Options& o) -> std::optional<std::uint8_t>& { return o.faults.reply; }}, true},
      {"--forget", "", Part::kFaults,
       "answer a sound send with EOT but keep the map it had, as a unit whose\n"
       "memory failed would (nothing is saved)",
       Flag{[](Options& o) -> bool& { return o.faults.forget; }}, true},
      {"--bad-checksum", "", Part::kFaults, "send the map block with a wrong checksum byte",
       Flag{[](Options& o) -> bool& { return o.faults.bad_checksum; }}, true},
      {"--stop-after", "N", Part::kFaults, "stop sending after N characters of the map block",
       Count{[](Options& o) -> std::optional<std::size_t>& { return o.faults.stop_after; }}, true},
      {"--hang-up-after", "N", Part::kFaults, hang_up_help(),
       Count{[](Options& o) -> std::optional<std::size_t>& { return o.faults.hang_up_after; }}, true},

      {"-h,--help", "", Part::kOthers, "show this text", Flag{[](Options& o) -> bool& { return o.help; }},
       false},
      {"--version", "", Part::kOthers, "show the version",
       Flag{[](Options& o) -> bool& { return o.version; }}, false},
  };
  return table;
}

// Expects error to be empty on entry, as any text in it counts as a failure after written_out().
// When it returns false, options may already be partly filled in. The help and version flags are
// parsed like the others, so the checks on combinations apply beside them too.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
  CLI::App app{"", "kd714-unit"};
  // -h and --help are the table's, as every other option.
  app.set_help_flag();
  for (const OptionEntry& entry : option_table()) add_to(app, entry, options);
  const std::vector<std::string> words = written_out(argc, argv, error);
  if (!error.empty()) return false;
  std::vector<const char*> args;
  // These pointers lead into the strings of words, which therefore has to stay unchanged until
  // parse() returns.
  for (const std::string& word : words) args.push_back(word.c_str());
  // The handlers run from the special to the general: the first three types all derive from
  // CLI::ParseError, so its handler has to come last.
  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const BadValue& e) {
    error = e.what();
    return false;
  } catch (const CLI::ArgumentMismatch& e) {
    // "--map: 1 required TEXT missing": the option at the end of the line without its value.
    const std::string message = e.what();
    error = message.substr(0, message.find(':')) + " wants a value";
    return false;
  } catch (const CLI::ExtrasError&) {
    // What nothing took; after "--" every word is an argument.
    const std::vector<std::string> rest = app.remaining();
    // With "--" in front, the word after it is the one to report, and a dash does not make it an
    // option: "-- -x" is reported as an unexpected argument, not as an unknown option. A lone "-"
    // also counts as an argument.
    const bool after_end = !rest.empty() && rest.front() == "--";
    const std::string stray = rest.size() > (after_end ? 1 : 0) ? rest[after_end ? 1 : 0] : "";
    if (!after_end && stray.size() > 1 && stray[0] == '-')
      error = "unknown option " + stray;
    else
      error = "unexpected argument \"" + stray + "\"";
    return false;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return false;
  }
  // Zero is what pauses_of() passes on when the option is absent, so an explicit 0 could not be
  // told from no pauses at all.
  if (options.pause_every && *options.pause_every == 0) {
    error = "--pause-every wants a number of characters above 0";
    return false;
  }
  if (options.pause_length && !options.pause_every) {
    error = "--pause wants --pause-every: it is the length of those pauses";
    return false;
  }
  // main opens the device whenever one is named and would pass over the link without a word.
  if (!options.link.empty() && !options.device.empty()) {
    error = "--link and --device exclude each other: --link names a pseudo-terminal's slave side";
    return false;
  }
  return true;
}

std::string usage() {
  std::string text = std::string(kUsageLine) + kIntro;
  const std::vector<OptionEntry>& table = option_table();
  // The loop head does not advance i; the inner loop does, up to end. As end starts at i and the
  // entry there belongs to its own part, each round takes at least one entry.
  for (std::size_t i = 0; i < table.size();) {
    const Part part = table[i].part;
    std::size_t end = i;
    bool short_names = false;
    // A name list longer than its long name has a short name before it; one such entry makes the
    // whole part leave room for short names.
    for (; end < table.size() && table[end].part == part; ++end)
      short_names = short_names || table[end].names.size() != table[end].long_name().size();
    text += '\n';
    if (*heading(part) != '\0') text += std::string(heading(part)) + '\n';
    for (; i < end; ++i) {
      const OptionEntry& entry = table[i];
      // "-h, --help"; a long name alone lines up with those after a short one in the same part.
      std::string names;
      if (entry.names.size() != entry.long_name().size())
        names = std::string(entry.names.substr(0, entry.names.find(','))) + ", ";
      else if (short_names)
        names = "    ";
      names += entry.long_name();
      if (!entry.value.empty()) names += " " + std::string(entry.value);
      // Pads to the column but keeps at least two spaces before the description. "--hang-up-after
      // N" has 17 characters and just fills the 19; a longer name would push its own first line to
      // the right instead of being cut.
      names.resize(std::max(names.size() + 2, kNameWidth), ' ');
      std::string_view help = entry.help;
      std::string lead = "  " + names;
      for (;;) {
        const std::size_t br = help.find('\n');
        text += lead + std::string(help.substr(0, br)) + '\n';
        if (br == std::string_view::npos) break;
        help.remove_prefix(br + 1);
        // Continuation lines start under the description: two spaces of margin and the 19 of the
        // name column make 21.
        lead = std::string(2 + kNameWidth, ' ');
      }
    }
  }
  return text + '\n' + footer();
}

// Takes a copy because the table's accessors want a modifiable Options. Each item starts with a
// space, so the result can be appended to a log line as it is, and is empty when nothing applies.
// The order is the table's, not the command line's: "--stop-after 10 --no-answer" gives "
// --no-answer --stop-after 10".
std::string describe_options(Options options) {
  std::string text;
  for (const OptionEntry& entry : option_table()) {
    if (!entry.logged) continue;
    const std::string name(entry.long_name());
    std::visit(Overloaded{
                   [&](Flag field) {
                     if (field(options)) text += " " + name;
                   },
                   [&](Text field) {
                     if (!field(options).empty()) text += " " + name + " " + field(options);
                   },
                   [&](Byte field) {
                     if (field(options)) text += " " + name + " " + log_char(*field(options));
                   },
                   [&](Count field) {
                     // Tests whether a count was given, not whether it is above zero, so
                     // "--stop-after 0" is logged too.
                     if (field(options)) text += " " + name + " " + std::to_string(*field(options));
                   },
                   [&](Rate field) {
                     if (field(options)) text += " " + name + " " + std::to_string(*field(options));
                   },
                   [&](Seconds field) {
                     if (field(options)) text += " " + name + " " + seconds_value(*field(options));
                   },
               },
               entry.field);
  }
  return text;
}

// "--pause-every 100 --pause 0.5" gives every = 100 and a length of 500 ms; without --pause the
// default length stays.
LinePauses pauses_of(const Options& options) {
  LinePauses pauses;
  pauses.every = options.pause_every.value_or(0);
  if (options.pause_length) pauses.length = *options.pause_length;
  return pauses;
}

}  // namespace kd714::unit
