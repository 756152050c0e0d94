// The lock file of a serial device in the old UUCP convention, which terminal programs (minicom, cu),
// ser2net and modem tools honour: a file LCK..NAME in the lock folder that holds the process number of
// the program that has the device, as ten characters right-aligned and a newline ("      1234\n").
// NAME is the device's path, its links resolved, without the leading /dev/ and with each further '/' as
// '_' (LCK..ttyUSB0, LCK..pts_3; a device node outside /dev: its whole path so). A device named through
// a link gets a second lock under the link's own name, the name that a program which does not resolve
// links (ser2net) gives it when configured with the same link (LCK..serial_by-id_usb-FTDI_...); both are
// taken, and either held by another program holds the device.
//
//   UucpLock lock;
//   switch (lock.take("/dev/ttyUSB0", uucp_lock_folder())) { ... }   // kTaken, kHeld, kNotTaken
//   lock.release();                                                   // also at destruction
//
// take() writes the file whole under a name of its own in the folder and then links it to the lock's
// name, which fails when the lock is there already: no other program ever reads a half-written lock from
// this one. A lock of a process that has ended (or of this process's number, left by an earlier one) is
// stale: it is removed and taken over. A lock of a live process is held (kHeld, found() tells it). A lock
// that names no process (empty, or no number), or that may not be read, is held too: it may be one that a
// program which writes in place is writing now, and removing it on a guess could let two programs at the
// device. When the folder is missing, may not be written, or does not take the link, the lock is not taken
// (kNotTaken, why() tells) and the caller goes on without it: the lock file is a courtesy to other
// programs, not what keeps this program's exchange whole.
//
// Two programs that find the same stale lock at once can both take it over (the convention has no way
// to remove a file only while it is the stale one); this program's own exchanges are kept apart by the
// device's exclusive lock (flock), taken first.
//
// release() removes the lock when it still names this process (a child after fork() leaves it alone).
#pragma once

#include <string>
#include <vector>

namespace kd714 {

// KD714_LOCK_DIR when it is set and not empty, else /var/lock.
std::string uucp_lock_folder();

// The lock file of device in folder: folder + "/LCK.." + NAME (see above).
std::string uucp_lock_path(const std::string& device, const std::string& folder);
// The lock files of device: uucp_lock_path() first, then the one under the name it is given when that
// is a link.
std::vector<std::string> uucp_lock_paths(const std::string& device, const std::string& folder);

// "      1234\n": the process number as the convention writes it.
std::string uucp_lock_text(long pid);

// What a lock file says.
struct UucpLockFile {
  bool exists = false;
  bool readable = true;  // false: there, but this user may not read it
  long pid = 0;          // the process it names; 0 when it names none
  bool live = false;     // that process is running (possibly another user's)
};

// Reads the lock file at path: the ten-character form (leading blanks, digits), and the four-byte
// binary number that some older programs write.
UucpLockFile read_uucp_lock(const std::string& path);

// For a message about a lock file that names no live process: "lock file /var/lock/LCK..ttyS0, which
// names no process; remove it if no program uses the device", or that this user may not read it.
std::string uucp_lock_trouble(const std::string& path, const UucpLockFile& file);

// Why no lock file can be made in folder ("the lock folder /var/lock is missing"), found by making and
// removing a file of a name of its own there (never the lock); empty when one can be made.
std::string uucp_lock_folder_problem(const std::string& folder);

class UucpLock {
 public:
  enum class Outcome { kTaken, kHeld, kNotTaken };

  UucpLock() = default;
  ~UucpLock() { release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of device in folder (see above); a lock taken before is released first.
  Outcome take(const std::string& device, const std::string& folder);
  // Removes the lock files that this process took and that still name it.
  void release();

  bool taken() const { return !taken_.empty(); }
  // The lock files taken, for a signal's handler that removes them when the program ends by a signal.
  const std::vector<std::string>& files() const { return taken_; }
  // The lock file's path, once take() has run: after kHeld the one that is held.
  const std::string& path() const { return path_; }
  // After kHeld: what the lock file says (its process, or none).
  const UucpLockFile& found() const { return found_; }
  // After kNotTaken: why ("the lock folder /var/lock is missing", ...).
  const std::string& why() const { return why_; }

 private:
  // Takes the lock at path: kTaken, kHeld (found_), kNotTaken (why_).
  Outcome take_one(const std::string& folder, const std::string& path);
  // Links the lock written whole at temp to path: kTaken, kHeld (found_), kNotTaken (why_).
  Outcome link_lock(const std::string& temp, const std::string& path);

  std::string path_;
  std::string why_;
  UucpLockFile found_;
  long owner_ = 0;                  // the process that took them
  std::vector<std::string> taken_;  // the lock files taken
};

}  // namespace kd714
