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
#include "console/screen.hpp"

namespace kd714::terminal {

// ---- display.cpp: what the terminal shows

// Sets up colours; utf8: the locale's encoding is UTF-8, so glyphs go out as Unicode.
void display_start(bool utf8);
// Shows the screen, sending only what changed (nothing while the terminal is too small).
void display_want(const Screen& screen);
// Clears the terminal and draws everything anew from the screen last shown (or the notice).
void display_redraw();
// After a change of the terminal's size (ncurses has resized its windows), and at start: everything is
// drawn anew, or the notice shown when the screen does not fit.
void display_resized();
// True while the terminal is too small and the notice stands instead of the screen.
bool display_too_small();
// Writes the cursor movement to the bottom row and a line feed, for a shell prompt after the program.
void write_farewell(int fd);

// ---- keys.cpp: keys

// Takes the next key without waiting. Input that gives no key is handled or dropped on the way: a
// resize, Ctrl-L (redraw), Ctrl-Z (suspend), an unknown sequence or byte, and every key while the
// notice hides the screen.
bool read_key(KeyEvent& key);

// ---- speaker.cpp: the speaker

// Starts a tone of hz hertz; 0 stops it.
void speaker_tone(int hz);
// Stops any tone and lets go of the speaker.
void speaker_close();

// ---- backend.cpp

// Gives the terminal back, stops the program as a stop signal does, and takes the terminal over again
// and redraws once the program is continued.
void suspend();

// ---- keys.cpp, glyphs.cpp, caps.cpp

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

// True when the terminal description can move the cursor to a given cell.
bool can_place_cursor();

// Copies the terminfo string capability cap into buf (zero-terminated, padding left out) for writing
// from a signal handler; returns its length, 0 when the terminal lacks it or buf is too small.
std::size_t copy_capability(const char* cap, char* buf, std::size_t size);

// The same for the cursor movement to (row, col), 0-based.
std::size_t copy_cursor_address(int row, int col, char* buf, std::size_t size);

}  // namespace kd714::terminal
