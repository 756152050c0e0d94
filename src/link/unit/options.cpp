#include "link/unit/options.hpp"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "link/codec/protocol.hpp"

namespace kd714::unit {

namespace {

enum OptionId {
  kLink = 256,
  kDevice,
  kMap,
  kSave,
  kPace,
  kNoAnswer,
  kNoReply,
  kReply,
  kBadChecksum,
  kStopAfter,
  kHangUpAfter,
  kForget,
  kHelp,
  kVersion,
};

const ::option kLongOptions[] = {
    {"link", required_argument, nullptr, kLink},
    {"device", required_argument, nullptr, kDevice},
    {"map", required_argument, nullptr, kMap},
    {"save", required_argument, nullptr, kSave},
    {"pace", no_argument, nullptr, kPace},
    {"no-answer", no_argument, nullptr, kNoAnswer},
    {"no-reply", no_argument, nullptr, kNoReply},
    {"reply", required_argument, nullptr, kReply},
    {"bad-checksum", no_argument, nullptr, kBadChecksum},
    {"stop-after", required_argument, nullptr, kStopAfter},
    {"hang-up-after", required_argument, nullptr, kHangUpAfter},
    {"forget", no_argument, nullptr, kForget},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// A whole unsigned number, decimal (12) or hexadecimal with 0x (0x0C), at most max. A leading zero does
// not make it octal: 0100 is a hundred, as an operator would read it.
bool parse_number(const char* text, unsigned long max, unsigned long& value) {
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  if (*digits == '\0' || *digits == '-' || *digits == '+' || *digits == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(digits, &end, hex ? 16 : 10);
  if (errno != 0 || end == digits || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// A number, or the name of a control character of the line (NAK, ACK, ...), in any case.
bool parse_byte(const char* text, std::uint8_t& byte) {
  for (unsigned c = 0; c < 0x20; ++c) {
    const char* name = control_name(static_cast<std::uint8_t>(c));
    if (name != nullptr && strcasecmp(text, name) == 0) {
      byte = static_cast<std::uint8_t>(c);
      return true;
    }
  }
  unsigned long v = 0;
  if (!parse_number(text, 255, v)) return false;
  byte = static_cast<std::uint8_t>(v);
  return true;
}

bool parse_count(const char* text, std::size_t& count) {
  unsigned long v = 0;
  if (!parse_number(text, std::numeric_limits<unsigned long>::max(), v)) return false;
  count = static_cast<std::size_t>(v);
  return true;
}

}  // namespace

bool parse_options(int argc, char** argv, Options& options, std::string& error) {
  opterr = 0;
  optind = 1;
  for (;;) {
    int id = getopt_long(argc, argv, ":h", kLongOptions, nullptr);
    if (id == -1) break;
    std::size_t count = 0;
    std::uint8_t byte = 0;
    switch (id) {
      case kLink:
        options.link = optarg;
        break;
      case kDevice:
        options.device = optarg;
        break;
      case kMap:
        options.map = optarg;
        break;
      case kSave:
        options.save = optarg;
        break;
      case kPace:
        options.pace = true;
        break;
      case kNoAnswer:
        options.faults.no_answer = true;
        break;
      case kNoReply:
        options.faults.no_reply = true;
        break;
      case kReply:
        if (!parse_byte(optarg, byte)) {
          error =
              std::string("--reply wants a byte, 0 to 255 (for example 0x06 or ACK), not \"") + optarg + "\"";
          return false;
        }
        options.faults.reply = byte;
        break;
      case kBadChecksum:
        options.faults.bad_checksum = true;
        break;
      case kForget:
        options.faults.forget = true;
        break;
      case kStopAfter:
      case kHangUpAfter:
        if (!parse_count(optarg, count)) {
          error = std::string(id == kStopAfter ? "--stop-after" : "--hang-up-after") +
                  " wants a number of characters, not \"" + optarg + "\"";
          return false;
        }
        (id == kStopAfter ? options.faults.stop_after : options.faults.hang_up_after) = count;
        break;
      case 'h':
      case kHelp:
        options.help = true;
        break;
      case kVersion:
        options.version = true;
        break;
      case ':':
        error = std::string(argv[optind - 1]) + " wants a value";
        return false;
      default:
        if (optopt > 0 && optopt < 256)
          error = std::string("unknown option -") + static_cast<char>(optopt);
        else
          error = std::string("unknown option ") + argv[optind - 1];
        return false;
    }
  }
  if (optind < argc) {
    error = std::string("unexpected argument \"") + argv[optind] + "\"";
    return false;
  }
  if (!options.link.empty() && !options.device.empty()) {
    error = "--link and --device exclude each other: --link names a pseudo-terminal's slave side";
    return false;
  }
  return true;
}

const char* usage() {
  return "Usage: kd714-unit [OPTION]...\n"
         "A simulated KD-714 talkback unit at the other end of the program's serial line.\n"
         "\n"
         "By default it opens a pseudo-terminal and prints \"KD-714 unit on /dev/pts/N\"; start the\n"
         "program with KD714_PORT set to that path. It serves reads (ENQ, HT) and sends (STX and the\n"
         "map block) until a signal ends it (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, ...: the line is closed\n"
         "and the link removed), and logs one line per exchange on standard error.\n"
         "\n"
         "The line:\n"
         "  --link PATH        also make a symbolic link PATH to the pseudo-terminal (removed at exit)\n"
         "  --device PATH      serve on a real serial device instead (raw, 4800 bit/s, 8N1)\n"
         "  --pace             send and take characters at the line rate, about 2.08 ms each\n"
         "\n"
         "The map:\n"
         "  --map FILE         start with the map of a map file (2112 bytes) instead of the default map\n"
         "  --save FILE        write each map that a send delivers to FILE as a map file\n"
         "\n"
         "Faults, to rehearse the program's failure paths:\n"
         "  --no-answer        ignore ENQ, so a read finds no unit\n"
         "  --no-reply         never confirm a send (the map is still taken when it is sound)\n"
         "  --reply BYTE       answer BYTE instead of EOT to a sound send (0x06, 21, NAK, ...)\n"
         "  --forget           answer a sound send with EOT but keep the map it had, as a unit whose\n"
         "                     memory failed would (nothing is saved)\n"
         "  --bad-checksum     send the map block with a wrong checksum byte\n"
         "  --stop-after N     stop sending after N characters of the map block\n"
         "  --hang-up-after N  close the line after N characters of a map block, sent or received\n"
         "                     (the line is back 5 seconds later)\n"
         "\n"
         "  -h, --help         show this text\n"
         "      --version      show the version\n"
         "\n"
         "A send that stops for 3 seconds before its block is complete is answered NAK.\n";
}

}  // namespace kd714::unit
