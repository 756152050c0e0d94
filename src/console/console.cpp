#include "console/console.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kd714 {

namespace {
Console* g_console = nullptr;
}

void set_console(Console* c) { g_console = c; }
Console& console() { return *g_console; }

void Console::put(int c) {
  const auto byte = static_cast<std::uint8_t>(c);
  if (byte == 7) backend_.bell();
  screen_.put(byte);
}

void Console::puts(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) put(static_cast<unsigned char>(*p));
}

bool Console::fill_queue() {
  KeyEvent key;
  if (!backend_.poll_key(key)) return false;
  if (key.extended) {
    queue_.push_back({0, false});
    queue_.push_back({key.code & 0xFF, true});
  } else {
    queue_.push_back({key.code & 0xFF, false});
  }
  return true;
}

int Console::getch() {
  if (has_pushback_) {
    has_pushback_ = false;
    last_was_scan_ = pushback_.scan;
    return pushback_.value;
  }
  // Only a key ends this wait: a source with something pending (a character on the line that nobody
  // reads now) would otherwise wake it again and again.
  while (queue_.empty() && !fill_queue()) {
    backend_.present(screen_);
    backend_.wait({}, -1);
  }
  const Code code = queue_.front();
  queue_.pop_front();
  last_was_scan_ = code.scan;
  return code.value;
}

bool Console::kbhit() { return !queue_.empty() || fill_queue(); }

void Console::ungetch(int c) {
  // The character pushed back carries whether it was the second code of an extended key, so that a
  // menu reading it again still knows it is no command letter.
  has_pushback_ = true;
  pushback_ = {c & 0xFF, last_was_scan_};
}

void Console::add_event_source(EventSource& source) {
  if (std::find(sources_.begin(), sources_.end(), &source) == sources_.end()) sources_.push_back(&source);
}

void Console::remove_event_source(EventSource& source) { std::erase(sources_, &source); }

int Console::wait(int timeout_ms) {
  if (!queue_.empty()) return kWaitKey;
  backend_.present(screen_);
  return backend_.wait(sources_, timeout_ms);
}

// The operations of the program-wide console.

void window(int left, int top, int right, int bottom) { console().screen().window(left, top, right, bottom); }
void gotoxy(int x, int y) { console().screen().gotoxy(x, y); }
int wherex() { return console().screen().wherex(); }
int wherey() { return console().screen().wherey(); }
void textattr(int attr) { console().screen().textattr(attr); }
void textcolor(int colour) { console().screen().textcolor(colour); }
void textbackground(int colour) { console().screen().textbackground(colour); }
void clrscr() { console().screen().clrscr(); }
void clreol() { console().screen().clreol(); }
void cputs(const char* text) { console().puts(text); }
void putch(int c) { console().put(c); }

void cprintf(const char* format, int n) {
  char text[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, n);
#pragma GCC diagnostic pop
  console().puts(text);
}

int getch() { return console().getch(); }
int ungetch(int c) {
  console().ungetch(c);
  return c;
}
bool kbhit() { return console().kbhit(); }

namespace {
// Reads one key and echoes it, as the number reader does with every character it takes.
int getche() {
  const int c = getch();
  putch(c);
  return c;
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

int cscanf(const char* format, int* n) {
  if (std::strcmp(format, "%2d") != 0) return 0;
  int c = getche();
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = getche();
  int width = 2;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    --width;  // the sign takes one of the two characters
    c = getche();
  }
  if (!is_digit(c)) {
    ungetch(c);
    return 0;
  }
  int value = 0;
  for (;;) {
    value = value * 10 + (c - '0');
    if (--width == 0) break;
    c = getche();
    if (!is_digit(c)) {
      ungetch(c);
      break;
    }
  }
  *n = negative ? -value : value;
  return 1;
}

char* gets(char* buffer, std::size_t size) {
  std::size_t length = 0;
  for (;;) {
    const int c = getch();
    if (console().last_was_scan_code()) continue;  // the second code of an extended key
    if (c == '\r' || c == '\n') break;
    if (c == 0) continue;  // the first code of an extended key
    if (c == 8) {
      if (length > 0) {
        --length;
        cputs("\b \b");
      }
      continue;
    }
    if (c < 32 || length + 1 >= size) continue;  // control keys, and a full buffer, are refused
    buffer[length++] = static_cast<char>(c);
    putch(c);
  }
  if (size > 0) buffer[length] = '\0';
  cputs("\r\n");
  return buffer;
}

int toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

void sound(int hz) { console().backend().tone(hz); }
void nosound() { console().backend().tone(0); }

void delay(int ms) {
  console().flush();
  console().backend().sleep_ms(ms);
}

}  // namespace kd714
