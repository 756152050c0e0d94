/*
 * Plays the keyboard and the clock for a program that runs in the test's own thread. A script
 * fills a queue with keys, each stamped with the virtual time at which it becomes visible. The
 * program takes them from the front, and a wait with nothing ready moves the virtual clock on to
 * the next key or to its time-out. Descriptors of event sources are polled before the clock jumps,
 * so what a far end sends can arrive between two keys. The rest reads the screen back for a test
 * to compare.
 */
#include "support/scripted_backend.hpp"

#include <poll.h>

#include <vector>

namespace kd714::test {

ScriptedBackend& ScriptedBackend::at(long long ms) {
  next_at_ = ms;
  return *this;
}

ScriptedBackend& ScriptedBackend::key(int code) {
  keys_.push_back({next_at_, KeyEvent{code, false}});
  return *this;
}

ScriptedBackend& ScriptedBackend::ext(int scan) {
  keys_.push_back({next_at_, KeyEvent{scan, true}});
  return *this;
}

ScriptedBackend& ScriptedBackend::text(const std::string& s) {
  for (const char c : s) key(static_cast<unsigned char>(c));
  return *this;
}

ScriptedBackend& ScriptedBackend::play(const std::string& script) {
  for (const char c : script) {
    switch (c) {
      case '^':
        up();
        break;
      case '_':
        down();
        break;
      case '[':
        left();
        break;
      case ']':
        right();
        break;
      case '~':
        ext(71);
        break;
      case '|':
        ext(83);
        break;
      case '#':
        ext(81);
        break;
      default:
        key(static_cast<unsigned char>(c));
        break;
    }
  }
  return *this;
}

int ScriptedBackend::beeps() const {
  int n = 0;
  for (const Tone& t : tones_) n += t.hz == 1000;
  return n;
}

bool ScriptedBackend::poll_key(KeyEvent& key) {
  // Looks at the front alone: a key queued with an earlier time than the one before it stays
  // hidden until that one has been taken.
  if (keys_.empty() || keys_.front().at_ms > now_) return false;
  key = keys_.front().key;
  keys_.pop_front();
  idle_events_ = 0;
  if (on_take_) on_take_(key);
  return true;
}

int ScriptedBackend::event_reported() {
  if (idle_since_ != now_) idle_events_ = 0;
  idle_since_ = now_;
  if (++idle_events_ > kMaxIdleEvents) throw EventsSpin();
  return kWaitEvent;
}

int ScriptedBackend::wait(std::span<EventSource* const> sources, int timeout_ms) {
  if (!keys_.empty() && keys_.front().at_ms <= now_) return kWaitKey;
  std::vector<pollfd> fds;
  for (const EventSource* source : sources)
    if (const int fd = source->event_fd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  if (!fds.empty() && on_idle_) {
    // Far ends played in this thread: what they have sent is there now, or comes only with the next key.
    int n = ::poll(fds.data(), fds.size(), 0);
    if (n == 0) {
      on_idle_();
      n = ::poll(fds.data(), fds.size(), 0);
    }
    if (n > 0) return event_reported();
    // Emptied so that the real-time branch below is passed over and the virtual clock jumps
    // instead.
    fds.clear();
  }
  if (!fds.empty()) {
    // Real descriptors: wait for them in real time, but not past the moment the next scripted key
    // becomes visible.
    int limit = timeout_ms;
    if (!keys_.empty()) {
      const long long until_key = keys_.front().at_ms - now_;
      if (limit < 0 || until_key < limit) limit = static_cast<int>(until_key);
    }
    const int n = ::poll(fds.data(), fds.size(), limit);
    if (n > 0) return event_reported();
    // The limit differs from timeout_ms only when the next key cut the wait short: at 200, with a
    // key at 500 and a time-out of 1000, the poll lasts 300 ms and the clock goes to 500. A key
    // due exactly at the time-out ends in a plain time-out, and the next wait finds it visible.
    if (!keys_.empty() && limit != timeout_ms) {
      now_ = keys_.front().at_ms;
      return kWaitKey;
    }
    if (timeout_ms > 0) now_ += timeout_ms;
    return 0;
  }
  if (!keys_.empty() && (timeout_ms < 0 || keys_.front().at_ms <= now_ + timeout_ms)) {
    now_ = keys_.front().at_ms;
    return kWaitKey;
  }
  if (timeout_ms < 0) throw ScriptExhausted();
  now_ += timeout_ms;
  return 0;
}

std::string ScriptedConsole::text(int col, int row, int len) const {
  std::string s;
  for (int i = 0; i < len; ++i) s.push_back(static_cast<char>(screen().at(col + i, row).ch));
  return s;
}

bool ScriptedConsole::attrs(int col, int row, int len, int a) const {
  for (int i = 0; i < len; ++i)
    if (screen().at(col + i, row).attr != a) return false;
  return true;
}

}  // namespace kd714::test
