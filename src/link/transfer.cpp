// Reading the map from the unit and sending it to the unit, over the serial port service.
#include "link/transfer.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include "console/console.hpp"
#include "link/bioscom.hpp"
#include "link/codec/mapblock.hpp"
#include "link/linecheck.hpp"
#include "link/send_guard.hpp"
#include "shell/map/program_tables.hpp"
#include "shell/prompt/screen_parts.hpp"

namespace kd714 {

namespace {

enum class Ready { kPort, kKey, kGone };

std::vector<std::string> g_notes;

// The line has gone since the port was initialised (a server that closed the connection), as far as
// the port tells.
bool line_gone() { return !serial_port().absent_reason().empty(); }

// Keeps why the port is absent or its line went, when it tells, for the operator once the screens are
// gone: the screens themselves say only that the read or the send failed.
void note_port_trouble() {
  const std::string why = serial_port().absent_reason();
  if (!why.empty() && (g_notes.empty() || g_notes.back() != why)) g_notes.push_back(why);
}

// Waits, with no time limit, until a received character or a key is waiting, or the line has gone. The
// port is tested before the keyboard, so a character that has arrived is taken even when a key is
// waiting too; the key is not read. Between the tests the program sleeps in the kernel on the port and
// the keyboard together.
Ready await_port_or_key() {
  for (;;) {
    if ((bioscom(kComStatus, 0, 0) & kDataReady) != 0) return Ready::kPort;
    if (line_gone()) return Ready::kGone;
    if (kbhit()) return Ready::kKey;
    console().wait(-1);
  }
}

// Before an exchange's first character: the unit may still be sending the rest of a block whose read
// was given up, which would be taken for this exchange's answer. What comes is thrown away until the line
// has been quiet for kQuietMs, for at most kQuietMostMs. No key ends the wait; a key that is waiting is
// left, and the line is then looked at every few milliseconds. A rest that pauses for longer than kQuietMs
// ends this wait in the pause: the exchange's first answer is then told from the rest as it comes.
void wait_quiet() {
  serial_port().discard_input();
  Backend& clock = console().backend();
  const long long most = clock.now_ms() + kQuietMostMs;
  long long quiet_by = clock.now_ms() + kQuietMs;
  for (;;) {
    while ((bioscom(kComStatus, 0, 0) & kDataReady) != 0 && clock.now_ms() < most) {
      bioscom(kComReceive, 0, 0);
      quiet_by = clock.now_ms() + kQuietMs;
    }
    const long long now = clock.now_ms();
    const long long until = std::min(quiet_by, most);
    if (now >= until || line_gone()) return;
    if (kbhit()) {
      clock.sleep_ms(static_cast<int>(std::min(until - now, 10LL)));
    } else {
      console().wait(static_cast<int>(until - now));
    }
  }
}

std::uint8_t receive_char() { return static_cast<std::uint8_t>(bioscom(kComReceive, 0, 0) & 0xFFu); }

// The console's clock as the rest of an earlier block reckons time.
EarlierBlock::Time clock_now() { return std::chrono::milliseconds(console().backend().now_ms()); }

// Whether a received word is the rest of an earlier block where the exchange's first answer is awaited
// (EarlierBlock): thrown away while the unit is still sending it, for at most one block's line time;
// after that, the word is judged as the answer.
bool earlier_block(EarlierBlock& earlier, std::uint16_t word) {
  return earlier.judge(static_cast<std::uint8_t>(word & 0xFFu), clock_now()) ==
         EarlierBlock::Verdict::kLeftover;
}

// The answer to the read's request: the first character received that is no rest of an earlier block.
std::uint8_t receive_answer() {
  EarlierBlock earlier;
  earlier.begin(clock_now());
  for (;;) {
    const std::uint16_t word = bioscom(kComReceive, 0, 0);
    if (!earlier_block(earlier, word)) return static_cast<std::uint8_t>(word & 0xFFu);
  }
}

// Sends characters back to back: nothing between them but the send itself (and the guard's count). False
// when the line has gone on the way (a send that timed out on a port that has lost its line).
bool send_chars(const MapBlock& block, std::size_t from, std::size_t count, SendGuard& guard) {
  for (std::size_t i = from; i < from + count; ++i) {
    if ((bioscom(kComSend, block[i], 0) & kTimedOut) != 0 && line_gone()) return false;
    guard.handed(1);
  }
  return true;
}

// Writes a section's title, shows it, and sends the section.
bool send_section(const char* title, const MapBlock& block, std::size_t from, std::size_t count,
                  SendGuard& guard) {
  cputs(title);
  console().flush();
  return send_chars(block, from, count, guard);
}

// The end of a send that did not get through: the message, a key.
int not_transferred(SendGuard& guard) {
  guard.release();
  note_port_trouble();
  cputs("Map  * NOT * transferred correctly");
  getch();
  return 0;
}

int upload_error() {
  note_port_trouble();
  gotoxy(28, 9);
  textattr(kErrorAttr);
  cputs("Upload error");
  getch();
  return 1;
}

}  // namespace

int upload() {
  clrscr();
  if (kbhit()) getch();
  bioscom(kComInit, kLinkSettings, 0);
  gotoxy(20, 3);
  cputs("Loading map from KD-714");
  linecheck();
  console().flush();  // the request may wait its whole time-out for a unit that is not there
  wait_quiet();

  bioscom(kComSend, kReadRequest, 0);
  delay(kAnswerPauseMs);
  if (!is_read_answer(receive_answer())) return upload_error();
  bioscom(kComSend, kReadGoAhead, 0);
  if (kbhit()) return 0;  // the operator gave up; the key is left for the menu
  if (!is_block_start(receive_char())) return upload_error();

  // The block is received into tables of the read's own: the map in memory and the file name change only
  // once the whole block has arrived and its checksum has passed, so a read that fails half-way (the
  // unit switched off, a loose cable) leaves the operator's map exactly as it was. No key is tested while
  // the data arrive, so a unit that trickles its block, each character just inside the receive time-out,
  // is bounded by the block's deadline rather than holding the program for hours.
  MapBlockDecoder decoder;
  const long long deadline = console().backend().now_ms() + kBlockDeadlineMs;
  while (decoder.state() == MapBlockDecoder::State::kData) {
    decoder.feed(receive_char());
    if (console().backend().now_ms() > deadline) return upload_error();
  }
  if (decoder.state() == MapBlockDecoder::State::kControlChar) return upload_error();
  while (!decoder.finished()) {
    if (await_port_or_key() != Ready::kPort) return upload_error();
    decoder.feed(receive_char());
  }
  if (decoder.state() != MapBlockDecoder::State::kAccepted) return upload_error();

  install_map(decoder.map());
  name[0] = '\0';  // the map in memory no longer comes from a map file
  return 0;
}

int download() {
  clrscr();
  if (kbhit()) getch();
  bioscom(kComInit, kLinkSettings, 0);
  cputs("Sending map to KD-714 \n\r");
  linecheck();
  gotoxy(1, 3);
  console().flush();  // the opening send may wait its whole time-out for a unit that is not there
  wait_quiet();

  // From the first character until the reply, a stop signal throws away what the port still holds and
  // tells the operator whether the unit can have had the whole block.
  SendGuard guard(serial_port(), 1 + kMapBlockLength);
  if ((bioscom(kComSend, kBlockStart, 0) & kTimedOut) != 0) {
    guard.release();
    note_port_trouble();
    cputs("KD-714 not on line");
    getch();
    return 0;
  }
  guard.handed(1);
  const MapBlock block = encode_mapblock(current_map());
  // A line that goes in the middle, where the port tells, ends the send as a reply other than EOT does.
  if (!send_section("Sending Card information \n\r", block, kCardOffset, kCardChars, guard) ||
      !send_section("Sending Slot information\n\r", block, kSlotOffset, kSlotChars, guard) ||
      !send_section("Sending Group information\n\r", block, kGroupOffset, kGroupChars, guard) ||
      !send_chars(block, kChecksumOffset, kMapBlockLength - 1 - kChecksumOffset, guard))
    return not_transferred(guard);
  // What has arrived before the block's last character goes out is an earlier exchange's, not the reply.
  serial_port().discard_input();
  if (!send_chars(block, kMapBlockLength - 1, 1, guard)) return not_transferred(guard);
  cputs("Awaiting confirmation\n\r");

  // No time limit: only the reply or a key ends the wait, and the key is left for the menu; a line that
  // goes meanwhile ends it as a failed send. What the unit still sends of an earlier block is no reply.
  EarlierBlock earlier;
  earlier.begin(clock_now());
  std::uint16_t reply = 0;
  do {
    const Ready ready = await_port_or_key();
    if (ready == Ready::kGone) return not_transferred(guard);
    if (ready == Ready::kKey) {
      guard.release();
      return 0;
    }
    reply = bioscom(kComReceive, 0, 0);
  } while (earlier_block(earlier, reply));
  guard.release();
  TEMP = reply;
  cputs(is_send_accepted(TEMP) ? "Map successfully sent" : "Map  * NOT * transferred correctly");
  getch();
  return 0;
}

std::vector<std::string> take_port_notes() { return std::exchange(g_notes, {}); }

}  // namespace kd714
