#include "mapfile/saveload.hpp"

#include <cstring>

#include "console/console.hpp"
#include "console/glyphs.hpp"
#include "mapfile/codec/format.hpp"
#include "mapfile/store/read_file.hpp"
#include "mapfile/store/safe_write.hpp"
#include "shell/map/program_tables.hpp"
#include "shell/prompt/screen_parts.hpp"

namespace kd714 {

namespace {

// The longest name that save uses: what fits into name.
constexpr std::size_t kNameLength = kNameSize - 1;  // 19

// Shown where "Cannot open that file." would stand when the file was opened but the map could not be
// written, flushed or closed; the old file, if any, is left as it was.
constexpr const char* kCannotWrite = "Cannot write that file.";

// Shown below "Saving File" when the file was written and put in place but its folder could not be
// flushed, so the system does not confirm that it is on disc.
constexpr const char* kNotConfirmed = "File written, but not confirmed on disc.";

}  // namespace

int save() {
  clrscr();
  if (name[0] != '\0') {
    textcolor(WHITE);
    gotoxy(20, 3);
    cputs("CURRENT FILE IS ");
    cputs(name);
  }
  textcolor(YELLOW);
  gotoxy(15, 6);
  cputs("Name of file to save ?  ");
  gets(tempname, sizeof tempname);
  if (tempname[0] == '\0') return 0;
  if (std::strlen(tempname) > kNameLength) tempname[kNameLength] = '\0';

  // Existence, not readability: a file that exists but cannot be read is not replaced unasked.
  // The name stays in code page 437, as typed and shown; the file system gets it in the locale's encoding.
  const std::string path = cp437_to_locale(tempname);
  if (file_exists(path.c_str())) {
    gotoxy(15, 8);
    cputs("Overwrite existing file ? [Y/N]");
    const int answer = getch();
    if (answer != 'Y' && answer != 'y') return 0;
  }

  // The messages stand where the cursor is: after the question when it was asked, else where the line
  // input left it.
  const MapFileBytes bytes = encode_mapfile(current_map());
  const WriteResult result = write_file_safely(path.c_str(), bytes.data(), bytes.size(), DeviceWait::Never);
  switch (result) {
    case WriteResult::CannotOpen:
      cputs(nopen);
      getch();
      return 0;
    case WriteResult::CannotWrite:
      cputs(kCannotWrite);
      getch();
      return 0;
    case WriteResult::Ok:
    case WriteResult::NotConfirmed:
      break;
  }
  gotoxy(30, 10);
  cputs("Saving File");
  console().flush();
  std::memcpy(name, tempname, kNameLength);
  name[kNameLength] = '\0';
  if (result == WriteResult::NotConfirmed) {
    // The file holds the map, but the system could not confirm that it is on disc: said, and waited for.
    gotoxy(15, 12);
    cputs(kNotConfirmed);
    getch();
  }
  return 0;
}

int load() {
  clrscr();
  gotoxy(20, 3);
  cputs("Name of file to load?  ");
  gets(name, sizeof name);

  // Everything is read before any table changes, so a short file leaves the map as it was. Bytes after
  // the first kMapFileSize are never read. A FIFO or a device is refused without waiting on it, like a
  // file that is too short.
  std::uint8_t lutemp[kMapFileSize];
  std::size_t count = 0;
  const ReadResult result =
      name[0] != '\0' ? read_regular_file(cp437_to_locale(name).c_str(), lutemp, sizeof lutemp, count)
                      : ReadResult::CannotOpen;
  if (result == ReadResult::CannotOpen) {
    gotoxy(20, 5);
    cputs(nopen);
    name[0] = '\0';
    getch();
    return 0;
  }
  gotoxy(30, 7);
  cputs("Loading file");
  console().flush();

  SwitchMap map;
  if (result != ReadResult::Ok || !decode_mapfile(lutemp, count, map)) {
    gotoxy(30, 9);
    textattr(kErrorAttr);
    cputs("Faulty file");
    name[0] = '\0';
    getch();
    return 0;
  }
  install_map(map);
  return 0;
}

}  // namespace kd714
