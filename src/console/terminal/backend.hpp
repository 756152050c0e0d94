// The console's backend on a real terminal, through ncurses (wide-character build).
#pragma once

#include "console/backend.hpp"

namespace kd714 {

// Thrown by a wait when the terminal has hung up (its window closed, its connection dropped): the screens
// cannot go on, and the program ends by unwinding, letting go of what it holds, as it does on Q. No
// std::exception: it is no fault, and nothing but the screens' owner catches it.
struct TerminalLost {};

class TerminalBackend final : public Backend {
 public:
  // Takes over the terminal: full screen, keys unechoed and unbuffered, signal handlers that give the
  // terminal back before the program ends on a signal.
  TerminalBackend();
  // Gives the terminal back as it was found.
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void present(const Screen& screen) override;
  bool poll_key(KeyEvent& key) override;
  int wait(std::span<EventSource* const> sources, int timeout_ms) override;
  void bell() override;
  void tone(int hz) override;
  void sleep_ms(int ms) override;
  long long now_ms() override;
};

}  // namespace kd714
