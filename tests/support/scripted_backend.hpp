// A console backend for tests: keys queued by the test (each visible from a moment on a virtual clock),
// a virtual clock that delay() advances, and a record of tones and bells.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/backend.hpp"
#include "console/console.hpp"
#include "console/screen.hpp"

namespace kd714::test {

// Thrown when the program waits for a key with none left in the script: the test has ended the run.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the script has no more keys") {}
};

// Thrown when the wait reports an event source again and again with no key taken and no virtual time
// passing: something waits on a source that nobody reads, and would otherwise spin for ever.
struct EventsSpin : std::logic_error {
  EventsSpin() : std::logic_error("the wait reported an event source again and again and nothing read it") {}
};

class ScriptedBackend final : public Backend {
 public:
  // How many events in a row, with no key taken and no virtual time passing, the wait reports before it
  // throws EventsSpin. Each character that arrives on a line read one at a time accounts for one.
  static constexpr int kMaxIdleEvents = 10000;

  struct Tone {
    long long at_ms;
    int hz;
  };

  // Keys queued from now on become visible at virtual time ms (default: at once).
  ScriptedBackend& at(long long ms);
  ScriptedBackend& key(int code);               // a plain key
  ScriptedBackend& ext(int scan);               // an extended key: 0, then scan
  ScriptedBackend& text(const std::string& s);  // one plain key per character
  ScriptedBackend& enter() { return key(13); }
  ScriptedBackend& up() { return ext(kScanUp); }
  ScriptedBackend& down() { return ext(kScanDown); }
  ScriptedBackend& left() { return ext(kScanLeft); }
  ScriptedBackend& right() { return ext(kScanRight); }
  // A key script: ^ _ [ ] are the Up, Down, Left and Right arrows; ~ is Home (scan code 71, the code of
  // G), | is Delete (83, S) and # is Page Down (81, Q); every other character is its own key.
  ScriptedBackend& play(const std::string& script);

  bool keys_left() const { return !keys_.empty(); }
  // Called with each key as the program takes it, before it sees it (for checks between commands).
  void on_take(std::function<void(const KeyEvent&)> hook) { on_take_ = std::move(hook); }
  // Lets the far ends of the sources' descriptors act in the test's own thread (a peer of a test's link
  // clock): with one set, a wait looks at the descriptors without waiting, lets them act when nothing is
  // ready, looks again, and when still nothing is ready the virtual clock jumps as it does without
  // descriptors. Without one, descriptors are waited for in real time.
  void on_idle(std::function<void()> hook) { on_idle_ = std::move(hook); }
  const std::vector<Tone>& tones() const { return tones_; }
  int bells() const { return bells_; }
  int presents() const { return presents_; }
  // The number of beeps: each starts with a 1000 Hz tone.
  int beeps() const;

  void present(const Screen&) override { ++presents_; }
  bool poll_key(KeyEvent& key) override;
  // Descriptors of the sources (pseudo-terminals in a test) are waited for in real time, but not past
  // the moment the next scripted key becomes visible (or as on_idle() tells); without any, the virtual
  // clock jumps. Throws
  // EventsSpin after kMaxIdleEvents events in a row with no key taken and the clock standing still.
  int wait(std::span<EventSource* const> sources, int timeout_ms) override;
  void bell() override { ++bells_; }
  void tone(int hz) override { tones_.push_back({now_, hz}); }
  void sleep_ms(int ms) override { now_ += ms; }
  long long now_ms() override { return now_; }

 private:
  // A source reported: kWaitEvent, or EventsSpin after too many in a row.
  int event_reported();

  struct Timed {
    long long at_ms;
    KeyEvent key;
  };
  std::deque<Timed> keys_;
  long long next_at_ = 0;
  long long now_ = 0;
  std::vector<Tone> tones_;
  int bells_ = 0;
  int presents_ = 0;
  std::function<void(const KeyEvent&)> on_take_;
  std::function<void()> on_idle_;
  // The events reported in a row with no key taken, and the virtual time of the last one.
  int idle_events_ = 0;
  long long idle_since_ = -1;
};

// A console on a scripted backend, installed as the program-wide console for the test's lifetime.
class ScriptedConsole {
 public:
  ScriptedConsole() : console_(backend_) { set_console(&console_); }
  ~ScriptedConsole() { set_console(nullptr); }
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;

  ScriptedBackend& keys() { return backend_; }
  ScriptedBackend& backend() { return backend_; }
  Console& console() { return console_; }
  const Screen& screen() const { return console_.screen(); }

  // len glyphs from (col,row) of the screen, as bytes.
  std::string text(int col, int row, int len) const;
  // The whole row, 80 glyphs.
  std::string row(int r) const { return text(1, r, 80); }
  int attr(int col, int row) const { return screen().at(col, row).attr; }
  int glyph(int col, int row) const { return screen().at(col, row).ch; }
  // True when every cell of the span has attribute a.
  bool attrs(int col, int row, int len, int a) const;

  // Runs f until it returns or the script runs out of keys; true when it returned by itself.
  template <typename F>
  bool run(F&& f) {
    try {
      f();
      return true;
    } catch (const ScriptExhausted&) {
      return false;
    }
  }

 private:
  ScriptedBackend backend_;
  Console console_;
};

}  // namespace kd714::test
