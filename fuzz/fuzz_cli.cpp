// libFuzzer target: the command line of kd714 (kd714 COMMAND ...), parsed and run in a temporary folder.
//
// Input: the arguments after "kd714", one a line, up to the first empty line; what follows it is the
// command's standard input. An input with an argument that holds '/' is passed over whole, so that every
// file and port the commands name stays inside the run's folder; KD714_PORT names a port that is not
// there, so a read or send fails at once instead of waiting for a unit.
//
// Each input finds the same files: a.map (the default map), b.map (another map), c.map (a third, which
// changes one of b.map's switches otherwise), t.txt (the text form of b.map), u.txt (of c.map), j.json
// (b.map's JSON), short.map (too short), x.txt (text that does not parse), n.txt (names of panels) and
// port (a plain file, no serial device). After each command it checks that the status is 0, 1 or 2 as
// the manual says, that no safe save left its temporary file, and that no file the arguments do not name
// changed; after a merge, that no file but its output changed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mapfile/codec/format.hpp"
#include "mapfile/text/mapjson.hpp"
#include "mapfile/text/maptext.hpp"
#include "run_folder.hpp"
#include "shell/cli/cli.hpp"
#include "shell/map/switchmap.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kd714;

using fuzz::fail;

constexpr std::size_t kMaxArgs = 16;

// A port that is not there, so that a read or send fails at once instead of waiting for a unit.
void no_port() {
  setenv("KD714_PORT", "no-such-port", 1);
  unsetenv("KD714_NAMES");
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string map_bytes(const SwitchMap& map) {
  const MapFileBytes bytes = encode_mapfile(map);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The files each input finds, by name with their bytes.
const std::map<std::string, std::string>& seed_files() {
  static const std::map<std::string, std::string> files = [] {
    SwitchMap b = default_map();
    b.card[switch_address(2, 3)] = 0x81;  // switch 3 of panel 4 controls group 2
    b.groups[1][0] = 5;
    b.groups[1][1] = 1;                   // group 2 out of order
    b.card[switch_address(4, 0)] = 0x6A;  // an answer switch with the invert flag
    b.slot[switch_address(4, 0)] = 17;
    SwitchMap c = default_map();
    c.card[switch_address(2, 3)] = 0x05;  // the switch that b.map makes a group control, otherwise
    c.card[switch_address(9, 9)] = 0x21;
    c.groups[1][0] = 7;
    return std::map<std::string, std::string>{
        {"a.map", map_bytes(default_map())},
        {"b.map", map_bytes(b)},
        {"c.map", map_bytes(c)},
        {"t.txt", text::write_map_text(b)},
        {"u.txt", text::write_map_text(c)},
        {"j.json", text::map_json(b).dump()},
        {"short.map", "short"},
        {"x.txt", "panel 33 switch 0 plain\n"},
        {"n.txt", "1 Producer\n4 <b>&\n10 R\xC3\xA9gie\n"},
        {"port", "not a serial device\n"},
    };
  }();
  return files;
}

void fresh_files() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(".", ec)) fs::remove_all(entry.path(), ec);
  for (const auto& [file, bytes] : seed_files()) std::ofstream(file, std::ios::binary) << bytes;
}

// The output that a merge's arguments name (-o OUT, -oOUT, --output OUT, --output=OUT); empty when none.
std::string merge_output(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-o" || a == "--output") && i + 1 < args.size())
      out = args[i + 1];
    else if (a.rfind("--output=", 0) == 0)
      out = a.substr(9);
    else if (a.rfind("-o", 0) == 0 && a.size() > 2 && a[1] == 'o')
      out = a.substr(2);
  }
  return out;
}

// The command's standard streams, in memory while it runs.
class Streams {
 public:
  explicit Streams(const std::string& input)
      : in_(input),
        old_in_(std::cin.rdbuf(in_.rdbuf())),
        old_out_(std::cout.rdbuf(out_.rdbuf())),
        old_err_(std::cerr.rdbuf(err_.rdbuf())) {
    std::cin.clear();
    std::cout.clear();
    std::cerr.clear();
  }
  ~Streams() {
    std::cin.rdbuf(old_in_);
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
    std::cin.clear();
    std::cout.clear();
    std::cerr.clear();
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

 private:
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::streambuf* old_in_;
  std::streambuf* old_out_;
  std::streambuf* old_err_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find("\n\n");
  const std::string head = input.substr(0, end);
  const std::string standard_input = end == std::string::npos ? "" : input.substr(end + 2);
  std::vector<std::string> args{"kd714"};
  std::istringstream lines(head);
  for (std::string line; std::getline(lines, line) && args.size() <= kMaxArgs;) {
    if (line.find('/') != std::string::npos || line.find('\0') != std::string::npos) return 0;
    args.push_back(line);
  }
  if (args.size() == 1) return 0;  // no command: the interactive program, which needs a terminal

  const fuzz::InFolder in_folder("/tmp/kd714-fuzz-cli-XXXXXX", no_port);
  fresh_files();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  CliOutcome outcome;
  {
    const Streams streams(standard_input);
    outcome = run_cli(static_cast<int>(args.size()), argv.data());
  }

  if (outcome.status < 0 || outcome.status > 2)
    fail("status outside 0, 1, 2:", std::to_string(outcome.status));
  const std::set<std::string> named(args.begin() + 1, args.end());
  const bool merge = args[1] == "merge";
  const std::string merge_out = merge ? merge_output(args) : "";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(".", ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(".kd714-", 0) == 0) fail("a temporary file was left:", file);
  }
  for (const auto& [file, bytes] : seed_files()) {
    // A file is changed only by a command that names it, possibly inside an option (-oNAME, --output=NAME).
    bool maybe_named = false;
    for (const std::string& arg : named) maybe_named = maybe_named || arg.find(file) != std::string::npos;
    if (!maybe_named && file_bytes(file) != bytes) fail("a file that no argument names changed:", file);
    // A merge writes its output and nothing else, whatever else its arguments name.
    if (merge && file != merge_out && file_bytes(file) != bytes)
      fail("a merge changed a file not its output:", file);
  }
  return 0;
}
