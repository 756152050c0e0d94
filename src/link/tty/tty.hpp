// A terminal device used as a raw serial line: the one set-up that both the program's port and the
// simulated unit's line use.
//
// open() takes the device for reading and writing without waiting for carrier and without it becoming
// the controlling terminal of this process; the descriptor is non-blocking and closed on exec. Unless told
// otherwise it also takes the device for this program alone with an exclusive advisory lock (flock), as
// serial tools do, so that a second program cannot interleave with an exchange. The program's port
// (Lock::kSole) also takes the device's UUCP lock file and is refused while another process holds the
// device open (holders.hpp), so that programs that take no flock see the hold and are seen. The
// device's settings are kept as they were found.
//
// set_raw() then puts the line in raw mode (no echo, no translation of CR, NL or any other character, no
// signal characters, no software or hardware flow control, receiver on, modem control lines ignored, a
// read returns as soon as one character is there) with the rate and character format asked for, and
// reads the settings back: a driver that did not take them all is a failure, not a line that silently
// runs at some other rate or format.
//
// close() puts the settings found at open() back, once what was written has gone out, then unlocks and
// closes the device. The destructor closes too.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "link/port/line_settings.hpp"
#include "link/tty/uucp_lock.hpp"

namespace kd714 {

// The line a raw tty runs: rate and character format.
struct TtyMode {
  LineSettings line = kLine;
  // Drop DTR when the device is closed (HUPCL), also with the old settings put back, so that the far
  // end sees a hang-up. Otherwise the device's own choice stays.
  bool hang_up_at_close = false;
};

// The termios speed of a rate in bit/s; none when termios has no such rate.
std::optional<speed_t> termios_speed(long bits_per_second);

// While one lives, a stop signal (sigchain::kStopSignals) gives every tty that is open the settings it
// found at open() back first, as its close() does, and removes the UUCP lock files this process holds
// (remove_lock_files_now()): the interactive program's port is not closed on a signal's way out
// otherwise. The settings stay armed until close() has put them back, and a lock file is on the list
// from the moment it is taken until it is removed, so a signal at any moment of open() or close() finds
// what is still to be undone. The guard's handler is pushed on
// the signal chain in front of the one in force when it is made, and passes the signal on to it (the
// terminal's, which gives the terminal back and lets the signal end the program). Make it after that handler
// is in, and let it go first; a signal ignored when it is made stays ignored. One at a time.
class TtySignalRestore {
 public:
  TtySignalRestore();
  ~TtySignalRestore();
  TtySignalRestore(const TtySignalRestore&) = delete;
  TtySignalRestore& operator=(const TtySignalRestore&) = delete;
};

class Tty {
 public:
  // kSole: kExclusive, the UUCP lock file, and no other process holding the device open (see above).
  enum class Lock { kExclusive, kNone, kSole };

  Tty() = default;
  ~Tty() { close(); }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  // Opens path as described above. False, with the reason in error ("no such device", "busy, another
  // program holds it", "not a serial device", ...; the path is the caller's to add), when it cannot;
  // nothing stays open then. A tty that is open already is closed first.
  bool open(const std::string& path, Lock lock, std::string& error);
  // Raw mode with mode's rate and format, read back and checked (see above). False, with the reason in
  // error, when the settings cannot be read or set, or the driver changed them; the device stays open.
  bool set_raw(const TtyMode& mode, std::string& error);
  // Puts the old settings back, unlocks (the lock file too) and closes; nothing happens when the tty is
  // not open.
  void close();

  // The descriptor; -1 while closed.
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int slot_ = -1;  // where a signal finds the settings to put back
  bool locked_ = false;
  bool have_saved_ = false;
  bool hang_up_at_close_ = false;
  termios saved_{};  // the settings before open()
  UucpLock uucp_;    // Lock::kSole's lock file
};

}  // namespace kd714
