// ncurses key codes as console keys: the keys a PC keyboard reports by scan code become extended keys,
// Enter and Backspace on their own keys become the plain codes the console knows.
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

}  // namespace kd714::terminal
