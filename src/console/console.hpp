// The text console every screen draws on and reads keys from, with the operations of a PC text console:
// window, cursor, attribute, formatted output, key reading with extended keys and one pushed-back
// character, the "%2d" number reader, a bounded line reader, the speaker and a blocking delay.
//
// The operations act on one program-wide console, set once with set_console() (the program at start,
// each test in its fixture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "console/backend.hpp"
#include "console/event_source.hpp"
#include "console/screen.hpp"

namespace kd714 {

// Colours of the attribute byte.
enum Colour : int {
  BLACK = 0,
  BLUE = 1,
  GREEN = 2,
  CYAN = 3,
  RED = 4,
  MAGENTA = 5,
  BROWN = 6,
  LIGHTGRAY = 7,
  DARKGRAY = 8,
  LIGHTBLUE = 9,
  LIGHTGREEN = 10,
  LIGHTCYAN = 11,
  LIGHTRED = 12,
  LIGHTMAGENTA = 13,
  YELLOW = 14,
  WHITE = 15,
};

class Console {
 public:
  explicit Console(Backend& backend) : backend_(backend) {}

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  Backend& backend() { return backend_; }

  void put(int c);  // putch: byte 7 rings the bell, the rest goes to the screen
  void puts(const char* text);

  // Next key code: a pushed-back character first, then the keyboard. An extended key gives 0 and then,
  // on the next call, its scan code. Waits for keys alone, not for the event sources.
  int getch();
  // True while a key is waiting (the pushed-back character does not count).
  bool kbhit();
  // Pushes c back for the next getch; one character at most.
  void ungetch(int c);
  // True when the code that getch returned last was the second code of an extended key.
  bool last_was_scan_code() const { return last_was_scan_; }

  // Lets waits wake on the source too, until it is removed; the source must outlive its registration.
  void add_event_source(EventSource& source);
  void remove_event_source(EventSource& source);

  // Blocks until a key is waiting, a registered event source has something, or timeout_ms passes
  // (timeout_ms < 0: no limit); the screen is shown first. Returns kWaitKey and/or kWaitEvent bits, 0 on
  // time-out.
  int wait(int timeout_ms);

  // Shows the screen now (the console also does this whenever it is about to wait).
  void flush() { backend_.present(screen_); }

 private:
  struct Code {
    int value;
    bool scan;
  };
  bool fill_queue();  // moves one key from the backend into queue_; false when none waits

  Backend& backend_;
  Screen screen_;
  std::deque<Code> queue_;
  std::vector<EventSource*> sources_;
  bool has_pushback_ = false;
  Code pushback_{0, false};
  bool last_was_scan_ = false;
};

// The program-wide console.
void set_console(Console* console);
Console& console();

// The PC text console operations, on the program-wide console.
void window(int left, int top, int right, int bottom);
void gotoxy(int x, int y);
int wherex();
int wherey();
void textattr(int attr);
void textcolor(int colour);
void textbackground(int colour);
void clrscr();
void clreol();
void cputs(const char* text);
void putch(int c);
// The forms in use are "%2d", "%-2d" and "G%d".
void cprintf(const char* format, int n);
int getch();
int ungetch(int c);
bool kbhit();
// The number reader; only the format "%2d" is supported. Skips blanks, Tab and Enter, then takes at most
// two characters, a leading sign counting as one; every character read is echoed and one that ends the
// number early is pushed back. Returns 1 when a number was stored in *n, otherwise 0 (n unchanged).
int cscanf(const char* format, int* n);
// Reads a line with echo up to Enter (not stored) into buffer, at most size - 1 characters, zero-
// terminated; further characters are refused. Backspace erases the last one. The echo of Enter leaves the
// cursor at the start of the next row.
char* gets(char* buffer, std::size_t size);
int toupper(int c);
void sound(int hz);
void nosound();
void delay(int ms);

}  // namespace kd714
