// Giving the terminal back when the program ends on a signal: the terminating signals (TERM, HUP, INT,
// QUIT) and the crash signals (SEGV, BUS, FPE, ILL, ABRT).
//
// A handler can only use async-signal-safe calls, so everything it needs is prepared ahead in fixed
// storage: the terminal's settings to put back, the bytes that reset its modes, the bytes that leave the
// cursor on a fresh bottom line, and bytes that silence a device (the speaker). After giving the terminal
// back the handler lets the signal take its course: the handler found at start, a core dump, the exit
// status of a signal.
//
// The handler gives the terminal back only while it is armed, that is while the terminal is in the
// program's modes, and at most once.
#pragma once

#include <termios.h>

#include <cstddef>

namespace kd714::signals {

// Records the handlers in force now, to hand the signals on to. Call before any library puts in handlers
// of its own.
void remember_handlers();
// Puts in the handlers, except for signals that were ignored at start (nohup, a background job), and
// takes them out again.
void install_handlers();
void remove_handlers();

// The terminal's descriptor and the settings to put back.
void set_terminal(int fd, const termios& modes);
// Bytes written after the settings are back (attributes off, cursor shown, keypad left); at most 511.
void set_reset(const char* data, std::size_t len);
// Bytes written last (the cursor to the bottom row and a fresh line); at most 63. May be called again at
// any time (after a resize), also while a handler runs.
void set_farewell(const char* data, std::size_t len);
// Bytes written to fd before anything else (a tone of 0 Hz for the speaker), at most 64; fd -1: none.
void set_silence(int fd, const void* data, std::size_t len);

// Async-signal-safe: writes all len bytes to fd, going on after EINTR and giving up on any other failure.
void write_all(int fd, const void* data, std::size_t len);

// While armed, a handler gives the terminal back.
void arm();
// Disarms; returns whether it was armed, that is whether the terminal still is to be given back.
bool disarm();

}  // namespace kd714::signals

namespace kd714::signals {

// Job control. A stop signal from outside (SIGTSTP: kill -TSTP, or Ctrl-Z in a terminal with its own
// key handling) is caught and only noted, so that the program can give the terminal back first; a
// signal that was ignored at start stays ignored. catch_stop() puts the catcher in, release_stop() takes
// it out again.
void catch_stop();
void release_stop();
// True once when a stop was asked for since the last call.
bool take_stop_request();
// Stops the process as the stop signal does by default, and returns once it is continued (at once when
// nothing can continue it: stops are ignored, or no job control).
void stop_process();

}  // namespace kd714::signals
