// What the console needs from the machine it runs on: a place to show the screen, a keyboard, a speaker
// and a clock. The terminal backend drives a real terminal; the scripted backend serves the tests.
#pragma once

#include <span>

#include "console/event_source.hpp"

namespace kd714 {

class Screen;

// One key press. A plain key carries its byte (code page 437, Enter 13, Backspace 8, Esc 27); an
// extended key (arrows, Home, End, Page Up/Down, Insert, Delete, F1-F10) carries its PC scan code.
struct KeyEvent {
  int code = 0;
  bool extended = false;
};

// PC scan codes of the extended keys that the screens act on.
inline constexpr int kScanUp = 72;
inline constexpr int kScanLeft = 75;
inline constexpr int kScanRight = 77;
inline constexpr int kScanDown = 80;

// Bits of the result of Backend::wait.
inline constexpr int kWaitKey = 1;    // a key is waiting
inline constexpr int kWaitEvent = 2;  // an event source has something (readable or hung up)

class Backend {
 public:
  virtual ~Backend() = default;

  // Brings the visible screen up to date with the one in memory, cursor included; sends only changes.
  virtual void present(const Screen& screen) = 0;

  // Takes one key if one is waiting, without blocking.
  virtual bool poll_key(KeyEvent& key) = 0;

  // Blocks in the kernel until a key is waiting, one of the sources has something, or timeout_ms passes
  // (timeout_ms < 0: no limit). Returns kWaitKey and/or kWaitEvent, 0 on time-out.
  virtual int wait(std::span<EventSource* const> sources, int timeout_ms) = 0;

  // The terminal's bell (byte 7 written to the screen).
  virtual void bell() = 0;

  // Starts a tone of hz hertz on the speaker; 0 stops it.
  virtual void tone(int hz) = 0;

  // Waits ms milliseconds; keys typed meanwhile stay queued.
  virtual void sleep_ms(int ms) = 0;

  // Milliseconds on a monotonic clock (virtual in tests).
  virtual long long now_ms() = 0;
};

}  // namespace kd714
