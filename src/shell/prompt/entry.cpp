/*
 * Prompt, tone and file-line helpers that work directly on the shared console.
 */
#include "shell/prompt/entry.hpp"

#include "console/console.hpp"
#include "shell/map/program_tables.hpp"

namespace kd714 {

int getno() {
  int i = 0;
  window(49, 25, 50, 25);
  cscanf("%2d", &i);
  // Input with no digits leaves i at 0, so it returns the same 0 as 33 does.
  if (i < 1 || i > 32) i = 0;
  window(1, 1, 80, 25);
  return i;
}

void beep() {
  sound(1000);
  delay(200);
  sound(400);
  delay(200);
  nosound();
}

void show_file_name() {
  if (name[0] == '\0') return;
  gotoxy(31, 1);
  textattr(WHITE);
  cputs("FILE = ");
  cputs(name);
}

}  // namespace kd714
