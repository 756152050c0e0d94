// libFuzzer target: the whole interactive program. The input is a stream of keys fed to the real menu
// loop through the scripted console; an in-process unit answers reads and sends as the same input
// tells it; map files live in a temporary folder of the run's own.
//
// Input bytes:
//   0xE0 b   the extended key with scan code b (arrows 72, 75, 77, 80; Page Down 81, ...)
//   0xF0 b   the unit's answer to its next exchange (see FuzzUnit)
//   0xF1     a pause: the keys after it come a minute later, so a read or send can run to its end
//   '/'      dropped, so that every file name stays inside the run's folder
//   other    the plain key with that code
//
// After every command, when the menu is back, it checks what the editors promise: a group that the group
// editor changed is ascending with the empty slots last and no member twice; neither the group editor nor
// the panel editor (unless a D was typed, which may change a control's group without the membership
// test) leaves a switch both a member of a group and its control where it was not before; a command other
// than the editors, a load and a read changes no table; a load or a read installs exactly what the file
// holds or the unit's block decodes to; a save under a new name wrote the map. While the panel editor
// shows a panel, every switch of it is in its normalised form. The names stay within their buffers, and
// AddressSanitizer sees any write outside the tables.
//
// The map file m that each input finds holds a control that is a member of its own group, a control of
// another group, a group out of order and an answer switch with the invert flag; s is too short.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "link/bioscom.hpp"
#include "link/codec/mapblock.hpp"
#include "mapfile/codec/format.hpp"
#include "run_folder.hpp"
#include "shell/map/program_tables.hpp"
#include "shell/menu/menu.hpp"
#include "support/scripted_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kd714;

using fuzz::fail;

// The unit at the other end of the line, in the process. Each exchange (the first character after the
// port is set up) takes one answer byte from the input, 0 when there is none left:
//   read:  bits 0-2: 0..4 the map block, 5 no answer to ENQ, 6 a wrong answer, 7 no STX;
//          bits 3-5: 0..3 the block as it is, 4 a wrong checksum, 5 cut short, 6 a control character
//          inside, 7 lower-case digits inside
//   send:  bits 0-2: 0..4 EOT for a sound block (NAK otherwise), 5 NAK, 6 no reply, 7 not on line
// Characters take 2 ms of the console's clock each; a receive with nothing there, the time-out.
class FuzzUnit final : public SerialPort {
 public:
  explicit FuzzUnit(test::ScriptedBackend& clock) : clock_(clock) {}

  std::deque<std::uint8_t> answers;
  SwitchMap map = default_map();  // what the unit holds: a sound send replaces it
  SwitchMap last_read_map{};      // what the last block the unit sent decodes to, when it passes
  bool sent_sound_block = false;
  int sound_blocks = 0;  // how many sound blocks the unit has sent

  std::uint16_t init(std::uint8_t) override {
    sent_.clear();
    incoming_.clear();
    return 0;
  }
  std::uint16_t send(std::uint8_t c) override {
    if (sent_.empty()) {
      answer_ = next_answer();
      if (c == kSTX && (answer_ & 7) == 7) return kTimedOut | c;
    }
    sent_.push_back(c);
    react(c);
    return c;
  }
  std::uint16_t receive() override {
    if (incoming_.empty()) {
      clock_.sleep_ms(kSerialTimeoutMs);
      return kTimedOut;
    }
    clock_.sleep_ms(2);
    const std::uint16_t w = incoming_.front();
    incoming_.pop_front();
    return w;
  }
  std::uint16_t status() override { return incoming_.empty() ? 0 : kDataReady; }
  int fd() const override { return -1; }

 private:
  std::uint8_t next_answer() {
    if (answers.empty()) return 0;
    const std::uint8_t a = answers.front();
    answers.pop_front();
    return a;
  }
  void react(std::uint8_t c) {
    const int low = answer_ & 7;
    const int block_fault = (answer_ >> 3) & 7;
    if (sent_.size() == 1 && c == kENQ) {
      if (low == 5) return;
      incoming_.push_back(low == 6 ? 'X' : kENQ);
    } else if (sent_.size() == 2 && sent_[0] == kENQ && c == kHT) {
      if (low == 7) return;
      incoming_.push_back(kSTX);
      MapBlock block = encode_mapblock(map);
      std::size_t length = block.size();
      const std::size_t at = (static_cast<std::size_t>(answer_) * 37u) % kChecksumOffset;
      switch (block_fault) {
        case 4:
          block[kChecksumOffset + 1] = block[kChecksumOffset + 1] == '0' ? '1' : '0';
          break;
        case 5:
          length = at;
          break;
        case 6:
          block[at] = 0x0D;
          break;
        case 7:
          for (std::uint8_t& ch : block)
            if (ch >= 'A' && ch <= 'F') ch = static_cast<std::uint8_t>(ch + 0x20);
          break;
        default:
          break;
      }
      incoming_.insert(incoming_.end(), block.begin(), block.begin() + static_cast<long>(length));
      // What a read must make of it, by the digit rule (lower-case digits may still pass the checksum).
      sent_sound_block = decode_mapblock(block.data(), length, last_read_map) == MapBlockResult::kOk;
      if (sent_sound_block) ++sound_blocks;
    } else if (sent_.size() == 1 + kMapBlockLength && sent_[0] == kSTX) {
      if (low == 6) return;
      SwitchMap received{};
      const bool sound =
          low < 5 && decode_mapblock(sent_.data() + 1, kMapBlockLength, received) == MapBlockResult::kOk;
      if (sound) map = received;
      incoming_.push_back(sound ? kEOT : 0x15);
    }
  }

  test::ScriptedBackend& clock_;
  std::vector<std::uint8_t> sent_;
  std::deque<std::uint16_t> incoming_;
  std::uint8_t answer_ = 0;
};

// The pairs (group, switch number) where the switch is a member of the group and, on some panel, its
// control.
std::set<std::pair<int, int>> conflicts(const SwitchMap& m) {
  std::set<std::pair<int, int>> out;
  for (int g = 0; g < kGroups; ++g)
    for (const std::uint16_t s : m.groups[g]) {
      if (s >= kSwitches) continue;
      for (int p = 0; p < kPanels; ++p) {
        const std::uint16_t w = m.card[switch_address(s, p)];
        if ((w & kGroupControl) != 0 && (w & 7) == g) out.insert({g, s});
      }
    }
  return out;
}

bool new_conflicts(const SwitchMap& before, const SwitchMap& after) {
  const auto old = conflicts(before);
  return std::ranges::any_of(conflicts(after), [&](const auto& c) { return !old.contains(c); });
}

bool ordered(const std::uint16_t (&group)[kSlots]) {
  bool empty_seen = false;
  int last = -1;
  for (const std::uint16_t s : group) {
    if (s == kEmptySlot) {
      empty_seen = true;
      continue;
    }
    if (empty_seen || static_cast<int>(s) <= last) return false;
    last = s;
  }
  return true;
}

bool same_tables(const SwitchMap& a, const SwitchMap& b) {
  return std::memcmp(a.card, b.card, sizeof a.card) == 0 && std::memcmp(a.slot, b.slot, sizeof a.slot) == 0;
}

std::vector<std::uint8_t> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Watches the run from the keys the program takes. Which command ran is told by its screen (or, for a
// command that took no key, by the key the menu took): a command that leaves a key waiting (a read or a
// send given up by a key) lets the menu start the next one unseen, and that boundary is taken as a new
// start, unchecked.
class Checker {
 public:
  Checker(test::ScriptedConsole& sc, FuzzUnit& unit) : sc_(sc), unit_(unit) {}

  // The end of the run: the last command too, when the program is back at the menu.
  void finish() {
    if (screen() == 'M' && started_) check_command(observed_ != 0 ? observed_ : menu_key_);
  }

  void on_key(const KeyEvent& key) {
    if (!std::memchr(name, 0, sizeof name) || !std::memchr(tempname, 0, sizeof tempname))
      fail("a name runs past its buffer");
    const char kind = screen();
    if (kind == 'M') {
      if (started_) check_command(observed_ != 0 ? observed_ : menu_key_);
      baseline();
      menu_key_ = key.extended ? 0 : kd714::toupper(key.code);
      observed_ = 0;
      return;
    }
    if (kind != 0 && kind != observed_) {
      if (observed_ != 0) baseline();  // the menu's turn was not seen
      observed_ = kind;
      typed_d_ = false;
    }
    if (!key.extended && kd714::toupper(key.code) == 'D') typed_d_ = true;
    if (kind == 'E') check_panel_drawn();
  }

 private:
  bool shows(int col, int row, const char* text) const {
    return sc_.text(col, row, static_cast<int>(std::strlen(text))) == text;
  }
  // The screen shown: 'M' the menu, else the letter of the command whose screen it is; 0 when unknown.
  char screen() const {
    if (shows(33, 2, "VYR Electronics") && shows(20, 25, "Select an option :-")) return 'M';
    if (shows(32, 2, "ONTROL PANEL No ")) return 'E';
    if (shows(35, 3, "Switch Numbers")) return 'G';
    if (shows(15, 6, "Name of file to save ?")) return 'S';
    if (shows(20, 3, "Name of file to load?")) return 'L';
    if (shows(20, 3, "Loading map from KD-714")) return 'R';
    if (shows(1, 1, "Sending map to KD-714")) return 'P';
    return 0;
  }

  void baseline() {
    before_ = current_map();
    blocks_before_ = unit_.sound_blocks;
    std::memcpy(name_before_, name, sizeof name);
    started_ = true;
    typed_d_ = false;
  }

  void check_panel_drawn() const {
    for (int s = 0; s < kSwitches; ++s) {
      const int a = switch_address(s, cpno);
      const std::uint16_t w = lucard[a];
      if ((w & kGroupControl) != 0 && ((w & ~0x87u) != 0 || luslot[a] != cpno))
        fail("a group control on the panel shown is not normalised");
      if ((w & kGroupControl) == 0 && (w & kAnswer) != 0 && ((w & ~0x5Fu) != 0 || luslot[a] != cpno))
        fail("an answer switch on the panel shown is not normalised");
    }
  }

  void check_command(int command) {
    const SwitchMap now = current_map();
    const bool name_kept = std::strcmp(name, name_before_) == 0;
    switch (command) {
      case 'G':
        if (!same_tables(before_, now)) fail("the group editor changed a switch");
        for (int g = 0; g < kGroups; ++g)
          if (std::memcmp(before_.groups[g], now.groups[g], sizeof now.groups[g]) != 0 &&
              !ordered(now.groups[g]))
            fail("a group changed in the group editor is not ascending with its empty slots last");
        if (new_conflicts(before_, now)) fail("the group editor made a control a member of its group");
        break;
      case 'E':
        if (std::memcmp(before_.groups, now.groups, sizeof now.groups) != 0)
          fail("the panel editor changed a group");
        if (!typed_d_ && new_conflicts(before_, now))
          fail("the panel editor made a member the control of its group");
        break;
      case 'L':
        if (name[0] == '\0') {
          if (!(now == before_)) fail("a failed load changed the map");
        } else {
          const auto bytes = file_bytes(name);
          const MapFileBytes image = encode_mapfile(now);
          if (bytes.size() < kMapFileSize || std::memcmp(bytes.data(), image.data(), kMapFileSize) != 0)
            fail("a load installed something else than the file");
        }
        break;
      case 'R':
        if (!(now == before_) &&
            (!unit_.sent_sound_block || !(now == unit_.last_read_map) || name[0] != '\0'))
          fail("a read installed something else than a sound block");
        break;
      case 'S':
        if (!(now == before_)) fail("a save changed the map");
        if (!name_kept) {
          const auto bytes = file_bytes(name);
          const MapFileBytes image = encode_mapfile(now);
          if (bytes.size() != kMapFileSize || std::memcmp(bytes.data(), image.data(), kMapFileSize) != 0)
            fail("a save under a new name did not write the map");
        }
        break;
      default: {
        // A read that the menu started on a key taken while the last command's screen still showed
        // runs unseen: what it installs is the unit's block, and it clears the name.
        const bool unseen_read =
            unit_.sound_blocks > blocks_before_ && now == unit_.last_read_map && name[0] == '\0';
        if ((!(now == before_) || !name_kept) && !unseen_read)
          fail("a command outside the editors changed the map or the name");
        break;
      }
    }
  }

  test::ScriptedConsole& sc_;
  FuzzUnit& unit_;
  SwitchMap before_{};
  char name_before_[kNameSize]{};
  bool started_ = false;
  int menu_key_ = 0;
  char observed_ = 0;
  bool typed_d_ = false;
  int blocks_before_ = 0;
};

// Each input starts with the same two files: m, a sound map file, and s, one that is too short.
// The bytes of m, made once.
const MapFileBytes& starting_map() {
  static const MapFileBytes bytes = [] {
    SwitchMap m = default_map();
    m.card[switch_address(2, 3)] = 0x81;  // switch 3 of panel 4 controls group 2
    m.groups[1][0] = 5;
    m.groups[1][1] = 1;                   // group 2 out of order
    m.card[switch_address(6, 1)] = 0x83;  // switch 7 of panel 2 controls group 4, and is a member of it
    m.groups[3][0] = 6;
    m.card[switch_address(4, 0)] = 0x6A;  // an answer switch with the invert flag
    m.slot[switch_address(4, 0)] = 17;
    return encode_mapfile(m);
  }();
  return bytes;
}

void fresh_files() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(".", ec)) fs::remove_all(entry.path(), ec);
  const MapFileBytes& bytes = starting_map();
  std::ofstream("m", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), kMapFileSize);
  std::ofstream("s", std::ios::binary).write("short", 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InFolder in_folder("/tmp/kd714-fuzz-XXXXXX");
  fresh_files();

  test::ScriptedConsole sc;
  FuzzUnit unit(sc.backend());
  long long at = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b == 0xE0 && i + 1 < size) {
      sc.keys().ext(data[++i]);
    } else if (b == 0xF0 && i + 1 < size) {
      unit.answers.push_back(data[++i]);
    } else if (b == 0xF1) {
      at += 60000;
      sc.keys().at(at);
    } else if (b != '/') {
      sc.keys().key(b);
    }
  }

  // The program's state as at start.
  name[0] = '\0';
  tempname[0] = '\0';
  cpno = swno = csa = csx = csy = 0;
  TEMP = 0;
  set_serial_port(&unit);
  Checker checker(sc, unit);
  sc.keys().on_take([&](const KeyEvent& key) { checker.on_key(key); });
  sc.run([] { run_menu(); });
  checker.finish();
  set_serial_port(nullptr);
  return 0;
}
