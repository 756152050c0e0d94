// The lock file of a serial device in the old UUCP convention, which terminal programs (minicom, cu),
// ser2net and modem tools honour: a file LCK..NAME in the lock folder that holds the process number of
// the program that has the device, as ten characters right-aligned and a newline ("      1234\n").
// NAME is the device's path, its links resolved, without the leading /dev/ and with each further '/' as
// '_' (LCK..ttyUSB0, LCK..pts_3; a device node outside /dev: its whole path so). A device named through
// a symbolic link gets a second lock under the link's own name, the name that a program which does not
// resolve links (ser2net) gives it when configured with the same link (LCK..serial_by-id_usb-FTDI_...);
// both are taken, and either held by another program holds the device. Another spelling of the device's
// path that is no link ("/dev//ttyS0", "/dev/./ttyS0") names no second lock.
//
//   UucpLock lock;
//   switch (lock.take("/dev/ttyUSB0", uucp_lock_folder())) { ... }   // kTaken, kHeld, kNotTaken
//   lock.release();                                                   // also at destruction
//
// take() writes the file whole under a name of its own in the folder and then links it to the lock's
// name, which fails when the lock is there already: no other program ever reads a half-written lock from
// this one. A lock found there is judged (LockState): one whose process has ended, or is a zombie that
// its parent has not reaped yet, or that names this process (left by an earlier one of its number), is
// stale: it is removed and taken over. One whose process is alive but has no descriptor of the device
// open is a lock whose owner ended and whose number another process got since: it is taken over once
// the file is kReusedAge old, and said so (lock_notes()); younger, it may be a program's that has taken
// its lock and is about to open the device, and it holds. A lock of a live process that has the device
// open, or whose open files this user may not look at, holds (kHeld, found() tells it). So do a lock that
// names no process (empty, or no number), one that may not be read, and one that is no plain file (a
// folder, a symbolic link): removing such a file on a guess could let two programs at the device, and a
// link is never followed. When the folder is missing, may not be written, or does not take the link, the
// lock is not taken (kNotTaken, why() tells) and the caller goes on without it: the lock file is a
// courtesy to other programs, not what keeps this program's exchange whole.
//
// Two programs that find the same stale lock at once can both take it over (the convention has no way
// to remove a file only while it is the stale one); this program's own exchanges are kept apart by the
// device's exclusive lock (flock), taken first.
//
// release() removes the locks that still name this process (a child after fork() leaves them alone).
// Every lock file taken is also on one list of this process's lock files, which a signal's handler walks
// (remove_lock_files_now()), so that a program that a signal ends leaves none behind: take() and
// release() hold the stop signals back while they change a file and the list together, so the handler
// never finds a lock that is taken but not on the list.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kd714 {

// KD714_LOCK_DIR when it is set and not empty, else /var/lock.
std::string uucp_lock_folder();

// The lock file of device in folder: folder + "/LCK.." + NAME (see above).
std::string uucp_lock_path(const std::string& device, const std::string& folder);
// The lock files of device: uucp_lock_path() first, then the one under the link's name when device is
// a symbolic link. resolved: the device's path with its links resolved, when the caller has it already.
std::vector<std::string> uucp_lock_paths(const std::string& device, const std::string& folder,
                                         const std::string& resolved = {});

// "      1234\n": the process number as the convention writes it.
std::string uucp_lock_text(long pid);

// How old a lock of a live process that does not have the device open must be to be taken over.
inline constexpr std::chrono::seconds kReusedAge{5};

// What a lock file found in the way means for taking the device.
enum class LockState {
  kAbsent,     // no such file
  kStale,      // its process has ended (or is a zombie), or it names this process: taken over
  kReused,     // its process is alive but has not the device open, and the file is kReusedAge old: taken over
  kYoung,      // the same, but younger: it holds (a program about to open the device)
  kLive,       // its process has the device open, or may have (this user may not look): it holds
  kNoProcess,  // it names no process (empty, or no number): it holds
  kUnreadable,  // this user may not read it: it holds
  kNotAFile,    // a folder, a symbolic link or another kind of file, not a lock: it holds
};

// What a lock file says, and what it means.
struct UucpLockFile {
  bool exists = false;
  bool readable = true;  // false: there, but this user may not read it
  std::string kind;      // what it is when it is no plain file: "folder", "symbolic link", ...
  long pid = 0;          // the process it names; 0 when it names none
  bool live = false;     // that process is running (possibly another user's), and no zombie
  LockState state = LockState::kAbsent;  // judge_uucp_lock()'s verdict; kAbsent from read_uucp_lock()
};

// Reads the lock file at path, without following a link: the ten-character form (leading blanks,
// digits), and the four-byte binary number that some older programs write.
UucpLockFile read_uucp_lock(const std::string& path);
// read_uucp_lock(), judged for taking device (see LockState) by a process whose number is owner.
UucpLockFile judge_uucp_lock(const std::string& path, const std::string& device, long owner);
// Whether a lock in that state is taken over.
bool stale(LockState state);

// Why a lock file holds the device, for "busy: " + it: "held by process 1234 (minicom), lock file
// /var/lock/LCK..ttyS0", "the lock file /var/lock/LCK..ttyS0 is a folder, not a lock file (...)", ...
std::string uucp_lock_holds(const std::string& path, const UucpLockFile& file);

// Why no lock file can be made in folder ("the lock folder /var/lock is missing"), found by making and
// removing a file of a name of its own there (never the lock); empty when one can be made.
std::string uucp_lock_folder_problem(const std::string& folder);

// Async-signal-safe, for a handler of a signal that ends the program: removes every lock file on the
// list of this process's lock files that still names this process.
void remove_lock_files_now();

// The locks taken over from a live process that does not have the device (see above), each a line
// ("/dev/ttyS0: took over the lock file ..."): written to standard error as they happen, or, while
// keep_lock_notes(true) is in force (a program whose screens hold the terminal), kept until taken.
void keep_lock_notes(bool keep);
std::vector<std::string> take_lock_notes();

class UucpLock {
 public:
  enum class Outcome { kTaken, kHeld, kNotTaken };

  UucpLock() = default;
  ~UucpLock() { release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of device in folder (see above); a lock taken before is released first. resolved: as
  // for uucp_lock_paths().
  Outcome take(const std::string& device, const std::string& folder, const std::string& resolved = {});
  // Removes the lock files that this process took and that still name it.
  void release();

  bool taken() const { return !taken_.empty(); }
  // The lock files taken.
  const std::vector<std::string>& files() const { return taken_; }
  // The lock file's path, once take() has run: after kHeld the one that is held.
  const std::string& path() const { return path_; }
  // After kHeld: what the lock file says and why it holds.
  const UucpLockFile& found() const { return found_; }
  // After kNotTaken: why ("the lock folder /var/lock is missing", ...).
  const std::string& why() const { return why_; }

 private:
  // Takes the lock at path: kTaken, kHeld (found_), kNotTaken (why_).
  Outcome take_one(const std::string& device, const std::string& folder, const std::string& path);
  // Links the lock written whole at temp to path: kTaken, kHeld (found_), kNotTaken (why_).
  Outcome link_lock(const std::string& device, const std::string& temp, const std::string& path);

  std::string path_;
  std::string why_;
  UucpLockFile found_;
  long owner_ = 0;                  // the process that took them
  std::vector<std::string> taken_;  // the lock files taken
  std::vector<int> listed_;         // their places on the list of this process's lock files
};

}  // namespace kd714
