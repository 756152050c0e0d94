// A send to the unit that a signal ends (SIGTERM, SIGHUP, SIGINT, SIGQUIT) while its block is on its way
// or its reply is awaited. Without this, the port would be closed with the rest of the block still queued
// (a serial device's close even waits for it to go out), so the unit could take the map the operator was
// told nothing about.
//
//   SendGuard guard(port, kSendLength);      // handlers in, before the first character
//   ... guard.handed(n) after each character handed to the port ...
//   guard.release();                         // the reply came, or the send ended otherwise
//
// While a guard lives, a stop signal throws away what the port still holds (tcflush of the output), hands
// the signal on to the handler that was in force (the console's, which gives the terminal back and lets
// the signal end the program), and then writes one line on standard error that says whether the unit can
// have had the whole block: "kd714: interrupted before the whole map went out: the unit keeps the map it
// had (2.0 s)", or that it may have taken it. The time runs from the first character. One guard at a time.
#pragma once

#include <cstddef>

#include "link/port/serial_port.hpp"

namespace kd714 {

class SendGuard {
 public:
  // port: the port of the send; its fd() is asked in the handler, as the descriptor may change (a
  // hang-up lets it go), so it must be a plain read of a member. total: the characters of the send.
  SendGuard(const SerialPort& port, std::size_t total);
  ~SendGuard() { release(); }
  SendGuard(const SendGuard&) = delete;
  SendGuard& operator=(const SendGuard&) = delete;

  // count characters more have been handed to the port; the first starts the clock.
  void handed(std::size_t count);
  // Puts the earlier handlers back; a signal then acts as it did before the guard.
  void release();

 private:
  bool installed_ = false;
};

}  // namespace kd714
