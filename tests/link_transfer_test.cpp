// Reading the map from the unit and sending it, through the scripted console, against a simulated unit
// behind the serial port service; and the line status panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "link/bioscom.hpp"
#include "link/codec/mapblock.hpp"
#include "link/linecheck.hpp"
#include "link/transfer.hpp"
#include "shell/map/program_tables.hpp"
#include "shell/menu/menu.hpp"
#include "support/scripted_backend.hpp"

namespace kd714 {
namespace {

using test::ScriptedBackend;
using test::ScriptedConsole;

// A unit on the line, in the process: it answers ENQ and HT of a read, takes the block of a send and
// replies to it. What it receives is kept; what it sends is there at once (data ready) or not at all.
class FakeUnit final : public SerialPort {
 public:
  bool on_line = true;
  std::uint16_t modem = 0;
  std::optional<std::uint16_t> enq_answer = kENQ;  // the answer to ENQ; none: nothing comes
  std::optional<std::uint16_t> ht_answer = kSTX;   // the answer to HT
  std::vector<std::uint8_t> block;                 // sent after the answer to HT
  std::optional<std::uint16_t> reply = kEOT;       // the answer to a complete send
  // A late answer of an earlier exchange, which arrives while a send's block is on its way.
  std::optional<std::uint16_t> stale;

  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> settings;
  int sends = 0;
  std::function<void()> on_first_send;  // called as the first character of an exchange is sent
  ScriptedBackend* clock = nullptr;     // the console's clock, which each receive advances by receive_ms
  int receive_ms = 0;
  int send_ms = 0;  // and each send by send_ms
  // In these spans of the console's clock, [from, until) in milliseconds, the unit still sends the rest
  // of an earlier block, a character every 2 ms, whatever it is sent; between them the rest pauses. Its
  // answers come behind the whole rest, as a line carries them.
  std::vector<std::pair<long long, long long>> rest;
  // The line goes once this many characters have been sent; with gone_when_drained, once all the unit
  // sent has been received.
  std::optional<int> gone_after;
  bool gone_when_drained = false;
  long long first_send_ms = -1;  // when the first character was sent
  long long last_rest_ms = -1;   // when the last character of the rest came

  std::uint16_t init(std::uint8_t s) override {
    settings.push_back(s);
    sent.clear();
    incoming_.clear();
    return status();
  }
  std::uint16_t send(std::uint8_t c) override {
    if (sends++ == 0) {
      if (on_first_send) on_first_send();
      if (clock != nullptr) first_send_ms = clock->now_ms();
    }
    if (clock != nullptr) clock->sleep_ms(send_ms);
    if (!on_line || gone_) return kTimedOut | c;
    sent.push_back(c);
    react(c);
    if (gone_after && sends >= *gone_after) gone_ = true;
    return c;
  }
  std::uint16_t receive() override {
    if (busy()) {
      clock->sleep_ms(2);
      last_rest_ms = clock->now_ms();
      return 'E';
    }
    if (clock != nullptr) clock->sleep_ms(receive_ms);
    if (gone_) return kTimedOut;
    if (incoming_.empty() || rest_to_come()) return kTimedOut;
    const std::uint16_t w = incoming_.front();
    incoming_.pop_front();
    if (incoming_.empty() && gone_when_drained) gone_ = true;
    return w;
  }
  std::uint16_t status() override {
    if (gone_) return 0;
    const bool ready = busy() || (!incoming_.empty() && !rest_to_come());
    return static_cast<std::uint16_t>((ready ? kDataReady : 0) | modem);
  }
  int fd() const override { return -1; }
  void discard_input() override { incoming_.clear(); }
  std::string absent_reason() const override {
    return gone_ ? "fake: line gone: the server closed the connection" : std::string();
  }

 private:
  void react(std::uint8_t c) {
    if (sent.size() == 2 && sent[0] == kSTX && stale) incoming_.push_back(*stale);
    if (sent.size() == 1 && c == kENQ && enq_answer) incoming_.push_back(*enq_answer);
    if (sent.size() == 2 && sent[0] == kENQ && c == kHT) {
      if (ht_answer) incoming_.push_back(*ht_answer);
      incoming_.insert(incoming_.end(), block.begin(), block.end());
    }
    if (sent.size() == 1 + kMapBlockLength && sent[0] == kSTX && reply) incoming_.push_back(*reply);
  }
  bool busy() const {
    return clock != nullptr && std::any_of(rest.begin(), rest.end(), [this](const auto& span) {
             return span.first <= clock->now_ms() && clock->now_ms() < span.second;
           });
  }
  // The rest of the earlier block is not over yet: it pauses.
  bool rest_to_come() const {
    return clock != nullptr && std::any_of(rest.begin(), rest.end(), [this](const auto& span) {
             return clock->now_ms() < span.second;
           });
  }
  std::deque<std::uint16_t> incoming_;
  bool gone_ = false;
};

// The operator's unsaved work that a failed read must not touch.
SwitchMap operator_map() {
  SwitchMap m = default_map();
  m.card[5] = 0x83;
  m.card[996] = 0x7F;
  m.slot[5] = 9;
  m.groups[2][0] = 7;
  m.groups[7][7] = 31;
  return m;
}

// What the unit holds: every value fits the line.
SwitchMap unit_map() {
  SwitchMap m{};
  for (int a = 0; a < kAddresses; ++a) {
    m.card[a] = static_cast<std::uint16_t>((a * 7) & 0xFF);
    m.slot[a] = static_cast<std::uint16_t>((a * 13) & 0x1F);
  }
  for (int g = 0; g < kGroups; ++g)
    for (int k = 0; k < kSlots; ++k) {
      const int v = (g * 8 + k * 5) % 33;
      m.groups[g][k] = v == 32 ? kEmptySlot : static_cast<std::uint16_t>(v);
    }
  return m;
}

std::vector<std::uint8_t> block_of(const SwitchMap& m) {
  const MapBlock b = encode_mapblock(m);
  return {b.begin(), b.end()};
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_serial_port(&unit);
    install_map(operator_map());
    std::strcpy(name, "work.map");
    TEMP = 0;
    // As the menu leaves it when it starts a command.
    window(1, 1, 80, 25);
    textattr(14);
    gotoxy(39, 25);
  }
  void TearDown() override { set_serial_port(nullptr); }

  void expect_panel(std::uint16_t modem) {
    const char* labels[] = {" 5 CTS =", " 6 DSR =", " 8 DCD =", " 22 RI ="};
    const std::uint16_t bits[] = {kCTS, kDSR, kDCD, kRI};
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(sc.text(60, 12 + r, 8), labels[r]);
      EXPECT_EQ(sc.text(68, 12 + r, 3), (modem & bits[r]) ? "YES" : "NO ") << labels[r];
      EXPECT_TRUE(sc.attrs(60, 12 + r, 14, 31)) << labels[r];
    }
  }

  ScriptedConsole sc;
  FakeUnit unit;
};

// ---- line status panel

TEST_F(LinkTest, LineStatusPanelShowsEachLineInPinOrder) {
  struct Case {
    std::uint16_t status;
    const char* rows[4];
  };
  const Case cases[] = {
      {0x0000, {"NO ", "NO ", "NO ", "NO "}},
      {0x0040, {"NO ", "NO ", "NO ", "YES"}},  // RI only: row 4, not row 3
      {0x0080, {"NO ", "NO ", "YES", "NO "}},
      {0x0030, {"YES", "YES", "NO ", "NO "}},
      {0x00F0, {"YES", "YES", "YES", "YES"}},
      {0xFF0F, {"NO ", "NO ", "NO ", "NO "}},  // change bits and line status have no effect
  };
  for (const Case& c : cases) {
    unit.modem = c.status;
    textattr(7);
    clrscr();
    linecheck();
    for (int r = 0; r < 4; ++r) EXPECT_EQ(sc.text(68, 12 + r, 3), c.rows[r]) << c.status << " row " << r;
    const char* labels[] = {" 5 CTS =", " 6 DSR =", " 8 DCD =", " 22 RI ="};
    for (int r = 0; r < 4; ++r)
      EXPECT_EQ(sc.text(60, 12 + r, 14), std::string(labels[r]) + c.rows[r] + "   ");
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(sc.attrs(60, 12 + r, 14, 31));
    EXPECT_TRUE(sc.attrs(59, 12, 1, 7) && sc.attrs(74, 15, 1, 7));  // the box is 14 by 4
    // Back to the full screen in yellow on black.
    gotoxy(1, 3);
    cputs("X");
    EXPECT_EQ(sc.glyph(1, 3), 'X');
    EXPECT_EQ(sc.attr(1, 3), 14);
  }
}

// ---- sending

struct DownloadCase {
  const char* what;
  std::function<void(FakeUnit&)> unit;
  std::function<void(ScriptedBackend&)> keys;
  const char* row7;  // the result line, or nullptr
  bool not_on_line = false;
  std::uint16_t temp;     // TEMP afterwards
  bool key_left = false;  // a key is still waiting for the menu
};

TEST_F(LinkTest, DownloadScenarios) {
  const DownloadCase cases[] = {
      {.what = "success",
       .unit = [](FakeUnit&) {},
       .keys = [](ScriptedBackend& k) { k.at(5000).key('x'); },
       .row7 = "Map successfully sent",
       .temp = 0x0004},
      {.what = "reply other than EOT",
       .unit = [](FakeUnit& u) { u.reply = 0x06; },
       .keys = [](ScriptedBackend& k) { k.at(5000).key('x'); },
       .row7 = "Map  * NOT * transferred correctly",
       .temp = 0x0006},
      {.what = "EOT with a framing error",
       .unit = [](FakeUnit& u) { u.reply = 0x0804; },
       .keys = [](ScriptedBackend& k) { k.at(5000).key('x'); },
       .row7 = "Map  * NOT * transferred correctly",
       .temp = 0x0804},
      {.what = "no reply: a key ends the wait and is left",
       .unit = [](FakeUnit& u) { u.reply.reset(); },
       .keys = [](ScriptedBackend& k) { k.at(5000).key('x'); },
       .row7 = nullptr,
       .temp = 0,
       .key_left = true},
      {.what = "not on line",
       .unit = [](FakeUnit& u) { u.on_line = false; },
       .keys = [](ScriptedBackend& k) { k.at(5000).key('x'); },
       .row7 = nullptr,
       .not_on_line = true,
       .temp = 0},
      // One waiting key is thrown away; the second is still waiting when the reply is awaited, but the
      // reply, already there, is taken first; the key then ends the result's wait.
      {.what = "a second waiting key ends the reply wait and is left",
       .unit = [](FakeUnit& u) { u.reply.reset(); },
       .keys = [](ScriptedBackend& k) { k.key('a').key('b'); },
       .row7 = nullptr,
       .temp = 0,
       .key_left = true},
      {.what = "reply taken before a waiting key",
       .unit = [](FakeUnit&) {},
       .keys = [](ScriptedBackend& k) { k.key('a').key('b'); },
       .row7 = "Map successfully sent",
       .temp = 0x0004},
      // An EOT that arrives while the block goes out is an earlier exchange's, never this send's reply.
      {.what = "a stale EOT before the block's end is not the reply",
       .unit =
           [](FakeUnit& u) {
             u.stale = kEOT;
             u.reply = 0x15;
           },
       .keys = [](ScriptedBackend& k) { k.at(5000).key('x'); },
       .row7 = "Map  * NOT * transferred correctly",
       .temp = 0x0015},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole local;
    window(1, 1, 80, 25);
    textattr(14);
    FakeUnit u;
    u.modem = kCTS | kDSR;
    c.unit(u);
    set_serial_port(&u);
    c.keys(local.keys());
    install_map(operator_map());
    std::strcpy(name, "work.map");
    TEMP = 0;

    EXPECT_TRUE(local.run([] { download(); }));

    EXPECT_EQ(u.settings, std::vector<std::uint8_t>{0xC3});
    EXPECT_EQ(local.text(1, 1, 22), "Sending map to KD-714 ");
    EXPECT_TRUE(local.attrs(1, 1, 22, 14));
    EXPECT_EQ(local.text(68, 12, 3), "YES");  // the panel, from the unit's lines
    EXPECT_EQ(local.text(68, 14, 3), "NO ");
    if (c.not_on_line) {
      EXPECT_EQ(local.text(1, 3, 18), "KD-714 not on line");
      EXPECT_EQ(u.sends, 1);  // nothing more after the opening STX
      EXPECT_EQ(local.row(4), std::string(80, ' '));
    } else {
      EXPECT_EQ(local.text(1, 3, 25), "Sending Card information ");
      EXPECT_EQ(local.text(1, 4, 24), "Sending Slot information");
      EXPECT_EQ(local.text(1, 5, 25), "Sending Group information");
      EXPECT_EQ(local.text(1, 6, 21), "Awaiting confirmation");
      EXPECT_TRUE(local.attrs(1, 3, 25, 14) && local.attrs(1, 6, 21, 14));
      std::vector<std::uint8_t> expected{kSTX};
      const std::vector<std::uint8_t> b = block_of(operator_map());
      expected.insert(expected.end(), b.begin(), b.end());
      EXPECT_EQ(u.sent, expected);  // byte for byte: STX, the block, its checksum
    }
    if (c.row7 != nullptr) {
      const std::string t = c.row7;
      EXPECT_EQ(local.text(1, 7, static_cast<int>(t.size()) + 1), t + " ");
      EXPECT_TRUE(local.attrs(1, 7, static_cast<int>(t.size()), 14));
    } else {
      EXPECT_EQ(local.row(7), std::string(80, ' '));
    }
    EXPECT_EQ(TEMP, c.temp);
    EXPECT_EQ(local.keys().keys_left() || local.console().kbhit(), c.key_left);
    // Sending only reads the map.
    EXPECT_TRUE(current_map() == operator_map());
    EXPECT_STREQ(name, "work.map");
  }
}

// ---- reading

struct UploadCase {
  const char* what;
  std::function<void(FakeUnit&)> unit;
  std::function<void(ScriptedBackend&)> keys;
  int result;
  std::vector<std::uint8_t> sent;
  bool replaced = false;  // the unit's map is in memory and name is empty
  bool key_left = false;  // a key is still waiting for the menu
};

std::vector<std::uint8_t> with(std::vector<std::uint8_t> b, std::size_t at, std::uint8_t c) {
  b.at(at) = c;
  return b;
}

TEST_F(LinkTest, UploadScenarios) {
  const std::vector<std::uint8_t> good = block_of(unit_map());
  const std::vector<std::uint8_t> enq_ht{kENQ, kHT};
  const std::vector<std::uint8_t> enq{kENQ};
  const auto late_key = [](ScriptedBackend& k) { k.at(5000).key('x'); };
  const auto none = [](ScriptedBackend&) {};
  const auto trickle = [&good](int receive_ms) {
    return [&good, receive_ms](FakeUnit& u) {
      u.block = good;
      u.receive_ms = receive_ms;
    };
  };
  std::vector<std::uint8_t> no_checksum(good.begin(), good.begin() + static_cast<long>(kChecksumOffset));
  std::vector<std::uint8_t> half_checksum(good.begin(),
                                          good.begin() + static_cast<long>(kChecksumOffset + 1));
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + 3000);
  // 0x0D as first checksum character only counts: the second one balances it (see the map block tests).
  std::vector<std::uint8_t> control_checksum = good;
  {
    MapBlockDecoder d;
    for (std::size_t i = 0; i < kChecksumOffset; ++i) d.feed(good[i]);
    const unsigned need = (0x100u - ((d.csum() + digit_value(0x0D) * 16u) & 0xFFu)) & 0xFFu;
    control_checksum[kChecksumOffset] = 0x0D;
    control_checksum[kChecksumOffset + 1] = static_cast<std::uint8_t>(need + 0x37);
  }

  // A read that passes: both characters sent, the unit's map in memory; one that fails at the late key.
  using Unit = std::function<void(FakeUnit&)>;
  const auto passes = [&](const char* what, Unit setup) {
    return UploadCase{
        .what = what, .unit = std::move(setup), .keys = none, .result = 0, .sent = enq_ht, .replaced = true};
  };
  const auto fails = [&](const char* what, Unit setup, std::vector<std::uint8_t> sent = {kENQ, kHT}) {
    return UploadCase{
        .what = what, .unit = std::move(setup), .keys = late_key, .result = 1, .sent = std::move(sent)};
  };

  const UploadCase cases[] = {
      passes("success", [&](FakeUnit& u) { u.block = good; }),
      {.what = "a key waiting at the start is thrown away",
       .unit = [&](FakeUnit& u) { u.block = good; },
       .keys = [](ScriptedBackend& k) { k.key('x'); },
       .result = 0,
       .sent = enq_ht,
       .replaced = true},
      passes("control character as checksum character", [&](FakeUnit& u) { u.block = control_checksum; }),
      passes("an answer to ENQ counts by its low byte",
             [&](FakeUnit& u) {
               u.enq_answer = 0x0805;
               u.block = good;
             }),
      fails(
          "no answer to ENQ", [&](FakeUnit& u) { u.enq_answer.reset(); }, enq),
      fails(
          "wrong answer to ENQ", [&](FakeUnit& u) { u.enq_answer = 0x06; }, enq),
      fails("no STX", [&](FakeUnit& u) { u.ht_answer.reset(); }),
      fails("wrong answer to HT",
            [&](FakeUnit& u) {
              u.ht_answer = 'X';
              u.block = good;
            }),
      fails("control character in the card information",
            [&](FakeUnit& u) { u.block = with(good, 101, 0x0D); }),
      fails("control character in the slot information",
            [&](FakeUnit& u) { u.block = with(good, kSlotOffset + 6, 0x0F); }),
      fails("control character in the group information",
            [&](FakeUnit& u) { u.block = with(good, kChecksumOffset - 1, 0x00); }),
      fails("the line dies in the block", [&](FakeUnit& u) { u.block = cut; }),
      fails("bad checksum", [&](FakeUnit& u) { u.block = with(good, kChecksumOffset + 1, 'E'); }),
      fails("bad data with a good-looking checksum", [&](FakeUnit& u) { u.block = with(good, 10, 'A'); }),
      // The checksum waits have no time limit: a key ends them, and it is the key the message then reads.
      fails("a key while the first checksum character is awaited",
            [&](FakeUnit& u) { u.block = no_checksum; }),
      fails("a key while the second checksum character is awaited",
            [&](FakeUnit& u) { u.block = half_checksum; }),
      // The data of the block, its 4352 characters after STX, must arrive within three times the block's
      // line time, 27212 ms, counted from STX on: a unit that trickles it fails the read, one a little
      // slower than the line does not. Each character takes receive_ms of the test's clock.
      fails("one character every 1.5 s", trickle(1500)),
      passes("a block slower than the line, 5 ms a character", trickle(5)),
      passes("6 ms a character: the data takes 26112 ms, within the deadline", trickle(6)),
      fails("7 ms a character: character 3888 comes after the deadline", trickle(7)),
      // A key pressed while the block arrives (each character takes a millisecond here, from 1100 ms on,
      // after the quiet line and the pause) is still waiting at the checksum waits; the port is tested
      // first, so the characters that are there are taken and the key is left for the menu.
      {.what = "a key while the block arrives",
       .unit =
           [&](FakeUnit& u) {
             u.block = good;
             u.receive_ms = 1;
           },
       .keys = [](ScriptedBackend& k) { k.at(1200).key('x'); },
       .result = 0,
       .sent = enq_ht,
       .replaced = true,
       .key_left = true},
      // A key during the pause: the unit answered ENQ, so the read ends at once with 0 and leaves the key.
      {.what = "a key during the pause",
       .unit = [&](FakeUnit& u) { u.block = good; },
       .keys = [](ScriptedBackend& k) { k.at(500).key('x'); },
       .result = 0,
       .sent = enq_ht,
       .key_left = true},
      // The same key when the unit did not answer: the failure comes first and its wait reads the key.
      {.what = "a key during the pause, no answer",
       .unit = [&](FakeUnit& u) { u.enq_answer.reset(); },
       .keys = [](ScriptedBackend& k) { k.at(500).key('x'); },
       .result = 1,
       .sent = enq},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole local;
    window(1, 1, 80, 25);
    textattr(14);
    gotoxy(39, 25);
    FakeUnit u;
    u.clock = &local.backend();
    c.unit(u);
    set_serial_port(&u);
    c.keys(local.keys());
    install_map(operator_map());
    std::strcpy(name, "work.map");

    int result = -1;
    EXPECT_TRUE(local.run([&] { result = upload(); }));

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(u.settings, std::vector<std::uint8_t>{0xC3});
    EXPECT_EQ(u.sent, c.sent);
    EXPECT_EQ(local.text(20, 3, 23), "Loading map from KD-714");
    EXPECT_TRUE(local.attrs(20, 3, 23, 14));
    EXPECT_EQ(local.text(60, 12, 8), " 5 CTS =");
    EXPECT_EQ(local.backend().now_ms() >= 1000, true);  // the pause
    if (c.result == 1) {
      EXPECT_EQ(local.text(28, 9, 12), "Upload error");
      EXPECT_TRUE(local.attrs(28, 9, 12, 252));
    } else {
      EXPECT_EQ(local.text(28, 9, 12), std::string(12, ' '));
    }
    // The mend: the map and the file name change only with a read that passed its checksum.
    EXPECT_TRUE(current_map() == (c.replaced ? unit_map() : operator_map()));
    EXPECT_STREQ(name, c.replaced ? "" : "work.map");
    EXPECT_EQ(local.keys().keys_left() || local.console().kbhit(), c.key_left);
  }
}

// The opening send may wait its whole time-out for a unit that is not there (a serial adapter whose DSR
// and CTS stay low): by then the operator must already see the command's title and the line status panel,
// not the menu that was on the screen before.
TEST_F(LinkTest, TheScreenIsShownBeforeTheOpeningSend) {
  struct Case {
    const char* what;
    std::function<void()> command;
    int title_col, title_row;
    const char* title;
  };
  const Case cases[] = {
      {"read", [] { upload(); }, 20, 3, "Loading map from KD-714"},
      {"send", [] { download(); }, 1, 1, "Sending map to KD-714"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole local;
    window(1, 1, 80, 25);
    textattr(14);
    FakeUnit u;
    u.on_line = false;
    int shown = -1;
    std::string title, panel;
    u.on_first_send = [&] {
      shown = local.backend().presents();
      title = local.text(c.title_col, c.title_row, static_cast<int>(std::strlen(c.title)));
      panel = local.text(60, 12, 8);
    };
    set_serial_port(&u);
    local.keys().at(10000).key('x');
    const int before = local.backend().presents();
    EXPECT_TRUE(local.run(c.command));
    // Drawn, and shown: the screen was handed to the terminal after the drawing and before the send.
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(panel, " 5 CTS =");
    EXPECT_GT(shown, before);
  }
}

TEST_F(LinkTest, UploadTakesValuesThatOnlyTheUnitDelivers) {
  // 'FE','E0' as a group pair, lower-case 'a' and a wide entry: taken as received, no failure.
  std::vector<std::uint8_t> b = block_of(unit_map());
  b[kGroupOffset] = 'F';
  b[kGroupOffset + 1] = 'E';
  b[kGroupOffset + 2] = 'E';
  b[kGroupOffset + 3] = '0';
  b[0] = 'a';
  b[1] = '1';
  MapBlockDecoder d;
  for (std::size_t i = 0; i < kChecksumOffset; ++i) d.feed(b[i]);
  const unsigned need = (0x100u - (d.csum() & 0xFFu)) & 0xFFu;
  b[kChecksumOffset] = hex_digit(need >> 4);
  b[kChecksumOffset + 1] = hex_digit(need & 0x0F);
  unit.block = b;
  int result = -1;
  EXPECT_TRUE(sc.run([&] { result = upload(); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(pattern[0][0], 254 * 8 + 7);
  EXPECT_EQ(lucard[0], 42 * 16 + 1);
  EXPECT_EQ(lucard[1], unit_map().card[1]);
}

// ---- through the menu

TEST_F(LinkTest, AFailedReadThroughTheMenuKeepsTheMap) {
  // The first read succeeds, the second fails in the slot information: the map of the first stays.
  unit.block = block_of(unit_map());
  sc.keys().key('r').at(2000).key('R').at(5000).key('x').at(6000).key('q');
  bool second = false;
  struct Switcher final : SerialPort {
    FakeUnit* u;
    std::vector<std::uint8_t> bad;
    bool* second;
    std::uint16_t init(std::uint8_t s) override {
      if (*second) u->block = bad;
      *second = true;
      return u->init(s);
    }
    std::uint16_t send(std::uint8_t c) override { return u->send(c); }
    std::uint16_t receive() override { return u->receive(); }
    std::uint16_t status() override { return u->status(); }
    int fd() const override { return -1; }
  } sw;
  sw.u = &unit;
  sw.bad = with(block_of(unit_map()), kSlotOffset + 10, 0x0D);
  sw.second = &second;
  set_serial_port(&sw);
  int status = -1;
  EXPECT_TRUE(sc.run([&] { status = run_menu(); }));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(current_map() == unit_map());
  EXPECT_STREQ(name, "");
}

TEST_F(LinkTest, AKeyThatEndsTheReplyWaitReachesTheMenu) {
  unit.reply.reset();
  sc.keys().key('p').at(5000).key('q');
  int status = -1;
  EXPECT_TRUE(sc.run([&] { status = run_menu(); }));  // Q ended the program
  EXPECT_EQ(status, 0);
  EXPECT_EQ(unit.sent.size(), 1 + kMapBlockLength);
}

TEST_F(LinkTest, AKeyDuringThePauseReachesTheMenu) {
  unit.block = block_of(unit_map());
  sc.keys().key('r').at(500).key('q');
  int status = -1;
  EXPECT_TRUE(sc.run([&] { status = run_menu(); }));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(unit.sent, (std::vector<std::uint8_t>{kENQ, kHT}));
  EXPECT_TRUE(current_map() == default_map());  // the menu's map at start, untouched
}

// ---- an earlier block still on the line, a line that goes

// The unit still sends the rest of an earlier block (a read given up) when R or P starts: nothing goes
// out until it has paused for the quiet line, and what it sends of that block is neither the answer to
// ENQ nor the reply to the send. A rest that pauses longer than the quiet line (a loaded serial server)
// goes on after the first character went out: R and P wait it out, for one block's line time at most.
TEST_F(LinkTest, ReadAndSendWaitOutAnEarlierBlock) {
  using Spans = std::vector<std::pair<long long, long long>>;
  struct Case {
    const char* what;
    bool read;
    Spans rest;
    long long first_send_from, first_send_by;  // when the first character goes
    bool succeeds;                             // else the unit is still sending at the end of the wait
  };
  const long long most = kQuietMostMs;
  const Case cases[] = {
      {"R: the unit finishes its block", true, {{0, 3000}}, 3000 + kQuietMs, 3000 + kQuietMs + 10, true},
      {"P: the unit finishes its block", false, {{0, 3000}}, 3000 + kQuietMs, 3000 + kQuietMs + 10, true},
      // R starts in the pause; the rest of the block comes in front of the unit's answer to ENQ.
      {"R: the block pauses", true, {{0, 1000}, {1500, 6000}}, 1000 + kQuietMs, 1000 + kQuietMs + 10, true},
      // P's block goes out while the unit still sends; the rest comes before the reply.
      {"P: the block pauses", false, {{0, 1000}, {1500, 12000}}, 1000 + kQuietMs, 1000 + kQuietMs + 10, true},
      // A unit that never stops: one block's line time before the exchange, and one where the first
      // answer is awaited; then its next character is judged, and fails the exchange.
      {"R: the unit never stops", true, {{0, 600000}}, most, most + 10, false},
      {"P: the unit never stops", false, {{0, 600000}}, most, most + 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole local;
    window(1, 1, 80, 25);
    textattr(14);
    FakeUnit u;
    u.clock = &local.backend();
    u.send_ms = 2;  // a character's time on the line, about
    u.block = block_of(unit_map());
    u.rest = c.rest;
    set_serial_port(&u);
    local.keys().at(700000).key('x');
    install_map(operator_map());
    int result = -1;
    long long ended = -1;
    EXPECT_TRUE(local.run([&] {
      result = c.read ? upload() : download();
      ended = local.backend().now_ms();
    }));
    EXPECT_GE(u.first_send_ms, c.first_send_from);
    EXPECT_LE(u.first_send_ms, c.first_send_by);
    if (c.read) {
      EXPECT_EQ(result, c.succeeds ? 0 : 1);
      EXPECT_TRUE(current_map() == (c.succeeds ? unit_map() : operator_map()));
      if (!c.succeeds) {
        EXPECT_EQ(local.text(28, 9, 12), "Upload error");
      }
    } else {
      EXPECT_EQ(local.text(1, 7, 34),
                c.succeeds ? "Map successfully sent             " : "Map  * NOT * transferred correctly");
      EXPECT_EQ(TEMP, c.succeeds ? kEOT : 'E');
    }
    if (!c.succeeds) {
      // The first answer was awaited one block's line time: from the end of the read's pause, or from
      // the send's last character; then the unit's next character was judged as the answer.
      const long long awaited =
          u.first_send_ms + (c.read ? 2 + kAnswerPauseMs : 2 * static_cast<long long>(1 + kMapBlockLength));
      EXPECT_GE(u.last_rest_ms, awaited + most);
      EXPECT_LE(u.last_rest_ms, awaited + most + 10);
      EXPECT_GE(ended, 700000);  // the failure's key wait took the scripted key
    }
  }
}

// A line that goes in the middle of P (a network server that closed the connection) ends P as a failed
// send, at once, and R as a failed read; the reason is kept for standard error.
TEST_F(LinkTest, ALineThatGoesEndsTheExchangeWithItsReason) {
  struct Case {
    const char* what;
    bool read;
    std::function<void(FakeUnit&)> unit;
    int row;  // of the failure message
    const char* message;
  };
  const std::vector<std::uint8_t> good = block_of(unit_map());
  const std::vector<std::uint8_t> half_checksum(good.begin(),
                                                good.begin() + static_cast<long>(kChecksumOffset + 1));
  const Case cases[] = {
      {"P: in the card information", false, [](FakeUnit& u) { u.gone_after = 1000; }, 4,
       "Map  * NOT * transferred correctly"},
      {"P: in the group information", false, [](FakeUnit& u) { u.gone_after = 4200; }, 6,
       "Map  * NOT * transferred correctly"},
      {"P: while the reply is awaited", false,
       [](FakeUnit& u) {
         u.reply.reset();
         u.gone_after = static_cast<int>(1 + kMapBlockLength);
       },
       7, "Map  * NOT * transferred correctly"},
      {"R: while a checksum character is awaited", true,
       [&](FakeUnit& u) {
         u.block = half_checksum;
         u.gone_when_drained = true;
       },
       9, "Upload error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole local;
    window(1, 1, 80, 25);
    textattr(14);
    FakeUnit u;
    u.clock = &local.backend();
    c.unit(u);
    set_serial_port(&u);
    local.keys().at(600000).key('x');
    install_map(operator_map());
    take_port_notes();
    EXPECT_TRUE(local.run([&] { c.read ? upload() : download(); }));
    const int col = c.read ? 28 : 1;
    EXPECT_EQ(local.text(col, c.row, static_cast<int>(std::strlen(c.message))), c.message);
    if (!c.read) {
      EXPECT_EQ(local.row(c.row + 1), std::string(80, ' '));  // nothing after it
    }
    EXPECT_EQ(take_port_notes(),
              std::vector<std::string>{"fake: line gone: the server closed the connection"});
    EXPECT_TRUE(current_map() == operator_map());
  }
}

}  // namespace
}  // namespace kd714
