// The other processes that have a device open, found as fuser(1) finds them: the open descriptors of
// every process under /proc/PID/fd, each compared with the device by its device number. A program that
// opens a serial device without locking it (ser2net, a terminal program, a logger) is seen this way, where
// neither the exclusive lock (flock) nor a lock file tells of it.
//
//   const HolderScan scan = find_holders("/dev/ttyUSB0");
//   if (!scan.holders.empty()) std::cerr << "busy: held by " << holders_text(scan.holders) << "\n";
//
// Not counted:
//   - this process itself, whatever descriptors of the device it holds;
//   - for a pseudo-terminal's slave side, a process that holds its master side: that is the far end of
//     the line (a simulated unit keeps a descriptor of its own slave side open beside the master, so that
//     the master does not read as hung up between the program's exchanges), not a second user of it. A
//     process that holds a master whose number the system does not show (older kernels) counts as the far
//     end of any pseudo-terminal.
//
// Not seen: the processes whose descriptors this user may not read (other users' processes unless run
// as root, every process outside this one's view when /proc is mounted with hidepid), counted in unseen;
// and a holder that reaches the device through a node outside /dev under another name than the device's
// own (the links are looked at, without touching files elsewhere, which could hang on a network file
// system). The scan is a look at one moment: a program that opens the device afterwards is not seen.
//
// A run that opens many devices at once looks once for all of them: while a OneHolderLook lives, every
// question of this file (and so every claim_device()) is answered from one look at /proc, taken when the
// first is asked, instead of a look of its own each time (a /proc of a thousand descriptors read for each
// of 512 ports is half a million calls). The look is then as old as the run's first opening.
#pragma once

#include <string>
#include <vector>

#include "link/tty/uucp_lock.hpp"

namespace kd714 {

struct DeviceHolder {
  long pid = 0;
  std::string name;  // the process's name (/proc/PID/comm), empty when it cannot be read
};

struct HolderScan {
  bool looked = false;                // the device could be looked at and /proc read
  std::vector<DeviceHolder> holders;  // in the order of their process numbers
  int unseen = 0;                     // processes whose descriptors could not be read
};

// The processes other than this one that hold the device at path open (see above). Nothing found, with
// looked false, when path is no character device or /proc cannot be read.
HolderScan find_holders(const std::string& path);

// Whether process pid has a descriptor of the device at path open: kUnknown when its descriptors may not
// be read (or path is no device).
enum class HasDevice { kYes, kNo, kUnknown };
HasDevice process_has_device(long pid, const std::string& path);

// One look at /proc for every question asked while it lives (see above), in one thread; one made while
// another lives shares the outer one's look.
class OneHolderLook {
 public:
  OneHolderLook();
  ~OneHolderLook();
  OneHolderLook(const OneHolderLook&) = delete;
  OneHolderLook& operator=(const OneHolderLook&) = delete;

 private:
  bool owner_;  // made the look (the outermost one)
};

// "process 1234 (ser2net)", several separated by ", "; a process without a name is "process 1234".
std::string holders_text(const std::vector<DeviceHolder>& holders);

// "process 1234 (ser2net)" for one process, its name read from /proc.
std::string process_text(long pid);

// What the program's port does before it uses a device that it has opened and locked (flock): takes
// the device's UUCP lock file into lock (in uucp_lock_folder()), then looks for other processes that
// hold the device open. False, with the reason in error ("busy: held by process 1234 (ser2net)", "busy:
// held by process 99 (minicom), lock file /var/lock/LCK..ttyUSB0", "busy: the lock file ... is a
// folder, ..."), when a lock file of another program or another process holds it; the lock is let go
// then. A lock file that cannot be made (a missing or read-only lock folder) is no reason to refuse: the
// device is used without it.
bool claim_device(const std::string& path, UucpLock& lock, std::string& error);

// The look of claim_device() alone, for a device that the port keeps open from one exchange to the next:
// false, with the reason in error ("busy: held by process 1234 (ser2net)"), when another process holds it.
bool no_other_holders(const std::string& path, std::string& error);

}  // namespace kd714
