// Keys from the terminal. ncurses decodes the key sequences it knows into key codes: the keys a PC
// keyboard reports by scan code become extended keys, Enter and Backspace on their own keys the plain
// codes the console knows. Everything else arrives byte by byte and is decoded here in the locale's
// encoding.
//
// Keys are read raw (Ctrl-C is the key 3, not a signal) and without waiting. The escape delay tells Esc
// from the start of a sequence; a sequence that ncurses does not know is dropped whole, and a byte that
// is no character of the encoding alone. Ctrl-L redraws the screen and Ctrl-Z suspends the program, as
// in other full-screen programs; neither reaches the screens as a key. While the terminal is too small
// to show the screen, keys are dropped: they would act unseen.
#include <climits>
#include <cwchar>

#include "console/terminal/curses.hpp"

namespace kd714::terminal {

namespace {

struct KeyCode {
  int curses;
  int code;
  bool extended;
};

constexpr int kF1Scan = 59;

bool function_key(int code, KeyEvent& key) {
  for (int n = 1; n <= 10; ++n) {
    if (code == KEY_F(n)) {
      key = {kF1Scan + n - 1, true};
      return true;
    }
  }
  return false;
}

// Sequences of terminals other than the one TERM names, as a terminal multiplexer or a console may send
// them (Home as ESC [ 1 ~ under tmux, F1 as ESC [ [ A on the Linux console).
struct ExtraKey {
  const char* sequence;
  int curses;
};

}  // namespace

void define_extra_keys() {
  const ExtraKey kExtra[] = {
      {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},   {"\033[C", KEY_RIGHT},   {"\033[D", KEY_LEFT},
      {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},   {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},
      {"\033[1~", KEY_HOME},  {"\033[7~", KEY_HOME},  {"\033[H", KEY_HOME},    {"\033OH", KEY_HOME},
      {"\033[4~", KEY_END},   {"\033[8~", KEY_END},   {"\033[F", KEY_END},     {"\033OF", KEY_END},
      {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},    {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
      {"\033OP", KEY_F(1)},   {"\033OQ", KEY_F(2)},   {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
      {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)}, {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},
      {"\033[[A", KEY_F(1)},  {"\033[[B", KEY_F(2)},  {"\033[[C", KEY_F(3)},   {"\033[[D", KEY_F(4)},
      {"\033[[E", KEY_F(5)},  {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)},
      {"\033[19~", KEY_F(8)}, {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)}, {"\033OM", KEY_ENTER},
  };
  for (const ExtraKey& k : kExtra)
    if (key_defined(k.sequence) == 0) define_key(k.sequence, k.curses);
}

bool translate_key_code(int code, KeyEvent& key) {
  static const KeyCode kKeys[] = {
      {KEY_UP, kScanUp, true},
      {KEY_DOWN, kScanDown, true},
      {KEY_LEFT, kScanLeft, true},
      {KEY_RIGHT, kScanRight, true},
      {KEY_HOME, 71, true},
      {KEY_END, 79, true},
      {KEY_PPAGE, 73, true},
      {KEY_NPAGE, 81, true},
      {KEY_IC, 82, true},
      {KEY_DC, 83, true},
      {KEY_BTAB, 15, true},
      // The keypad's own codes, where the terminal tells them apart.
      {KEY_A1, 71, true},
      {KEY_A3, 73, true},
      {KEY_B2, 76, true},
      {KEY_C1, 79, true},
      {KEY_C3, 81, true},
      {KEY_SELECT, 79, true},
      {KEY_FIND, 71, true},
      {KEY_ENTER, 13, false},
      {KEY_BACKSPACE, 8, false},
  };
  for (const KeyCode& k : kKeys) {
    if (k.curses == code) {
      key = {k.code, k.extended};
      return true;
    }
  }
  return function_key(code, key);
}

namespace {

constexpr int kCtrlL = 12;
constexpr int kCtrlZ = 26;
constexpr int kEsc = 27;

bool is_key_code(int c) { return c >= KEY_MIN; }

// After an Esc that ncurses did not make part of a key it knows: when the rest of a sequence followed it
// at once, swallows it whole and returns true. A single character that follows is given back: it is a
// key of its own.
bool skip_unknown_sequence() {
  int c = wgetch(stdscr);
  if (c == ERR) return false;
  if (is_key_code(c)) {
    ::ungetch(c);
    return false;
  }
  if (c == 'O') {  // SS3: one final character
    wgetch(stdscr);
    return true;
  }
  if (c != '[') {
    ::ungetch(c);
    return false;
  }
  // CSI: parameter and intermediate bytes, then one final byte. Anything else ends it and is a key of
  // its own.
  for (int n = 0; n < 32; ++n) {
    c = wgetch(stdscr);
    if (c == ERR) break;
    if (is_key_code(c)) {
      ::ungetch(c);
      break;
    }
    if (c >= 0x20 && c <= 0x3F) continue;
    if (c < 0x40 || c > 0x7E) ::ungetch(c);
    break;
  }
  return true;
}

// Decodes the character that starts with byte first, reading the bytes that complete it (they arrive
// with it). A byte that cannot start or continue a character is dropped alone, and the bytes read after
// it are given back, so typed-ahead input after a bad byte is kept. Returns false when nothing was
// decoded.
bool decode_char(int first, char32_t& out) {
  char bytes[MB_LEN_MAX];
  std::size_t count = 0;
  bytes[count++] = static_cast<char>(first);
  for (;;) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    const std::size_t r = std::mbrtowc(&wc, bytes, count, &state);
    if (r != static_cast<std::size_t>(-1) && r != static_cast<std::size_t>(-2)) {
      out = static_cast<char32_t>(wc);
      return true;
    }
    int next = ERR;
    if (r == static_cast<std::size_t>(-2) && count < sizeof bytes) next = wgetch(stdscr);
    if (next != ERR && !is_key_code(next)) {
      bytes[count++] = static_cast<char>(next);
      continue;
    }
    // No character: the first byte goes, what followed it is read again.
    if (next != ERR) ::ungetch(next);
    for (std::size_t i = count; i-- > 1;) ::ungetch(static_cast<unsigned char>(bytes[i]));
    return false;
  }
}

}  // namespace

bool read_key(KeyEvent& key) {
  for (;;) {
    const int c = wgetch(stdscr);
    if (c == ERR) return false;
    KeyEvent got;
    if (c == KEY_RESIZE) {
      display_resized();
      continue;
    }
    if (is_key_code(c)) {
      if (!translate_key_code(c, got)) continue;
    } else if (c == kCtrlL) {
      display_redraw();
      continue;
    } else if (c == kCtrlZ) {
      suspend();
      continue;
    } else if (c == kEsc && skip_unknown_sequence()) {
      continue;
    } else {
      char32_t ch = 0;
      if (!decode_char(c, ch) || !translate_char(ch, got)) continue;
    }
    if (display_too_small()) continue;
    key = got;
    return true;
  }
}

}  // namespace kd714::terminal
