// Shared by the terminal backend's own files, and by no other: it pulls in ncurses, whose names must stay
// out of the rest of the program.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <cstddef>

#include "console/backend.hpp"
#include "console/glyphs.hpp"

namespace kd714::terminal {

// The console key of an ncurses key code (an arrow, a function key, Enter on the keypad ...). Returns
// false for a code that gives no key.
bool translate_key_code(int code, KeyEvent& key);

// Teaches ncurses the key sequences of other common terminals that the terminal description may lack.
void define_extra_keys();

// The alternate-character-set character that draws g; valid once the terminal is set up.
chtype line_glyph_char(LineGlyph g);

// Keeps the program on the terminal's main screen rather than the alternate one that ncurses switches
// to, so that the last screen stays in view when the program ends. Call right after newterm, with the
// terminal's descriptor; the screen must be cleared afterwards. endwin then returns the cursor to where
// it stood at start: move it afterwards.
void stay_on_main_screen(int fd);

// Copies the terminfo string capability cap into buf (zero-terminated, padding left out) for writing
// from a signal handler; returns its length, 0 when the terminal lacks it or buf is too small.
std::size_t copy_capability(const char* cap, char* buf, std::size_t size);

// The same for the cursor movement to (row, col), 0-based.
std::size_t copy_cursor_address(int row, int col, char* buf, std::size_t size);

}  // namespace kd714::terminal
