// What stands between this user and a serial device, found without sending anything: whether the path
// exists and what it resolves to, whether it is a serial device, whether this user may open it (and if
// not, who owns it), whether another program holds it (its exclusive lock, its UUCP lock file, or just
// the device open, as holders.hpp finds it), its lock file, and its modem lines. Also the serial
// devices there are.
//
//   PortReport r = diagnose_port("/dev/ttyUSB0");
//   if (!r.usable()) std::cerr << "/dev/ttyUSB0: " << r.problem() << "\n";
//
// The port is opened only to read its modem lines, and only when this user may open it: without
// changing its settings and without taking it from another program.
#pragma once

#include <string>
#include <vector>

namespace kd714 {

struct PortReport {
  enum class Kind {
    kUsable,     // it can be opened and locked for an exchange
    kMissing,    // no such path, or a link to nothing
    kNotSerial,  // not a terminal device (a file, a folder, /dev/null), or one without hardware behind it
    kRefused,    // this user may not open it for reading and writing
    kBusy,       // another program holds it (the exclusive lock, a lock file, or the device open)
    kOther,      // it would not open for another reason (see why)
  };

  std::string path;
  std::string resolved;  // what the path resolves to (the same as path when it is no link)
  bool exists = false;
  bool serial = false;      // a character device that answers as a terminal
  std::string device;       // "character device 4,64", "regular file", ...
  bool may_open = false;    // opened for reading and writing
  std::string why;          // why it would not open or is no serial device, when it is not
  std::string owner;        // the device's owner and group, and its mode, when it may not be opened
  std::string group;        // the device's group
  bool in_group = false;    // this user is a member of that group
  bool group_may = false;   // the group may read and write it: joining the group would let this user in
  bool held = false;        // another program holds it
  std::string holder;       // "process 1234 (kd714-unit)", or how it is held when the process is not shown
  int unseen = 0;           // processes whose open devices this user may not look at
  std::string lock_file;    // the device's UUCP lock file
  std::string lock_state;   // what of it: "none", "of process 1234 (minicom)", why none can be made, ...
  std::string lock_reason;  // when a lock file is what holds it: why, after "busy: " ("held by process ...")
  bool modem_reported = false;
  bool dsr = false, cts = false, dcd = false, ri = false;
  Kind kind = Kind::kMissing;

  bool usable() const { return kind == Kind::kUsable; }
  // One line for a command's message: what is wrong and what usually cures it; empty when usable.
  std::string problem() const;
};

PortReport diagnose_port(const std::string& path);

struct SerialDevice {
  std::string path;    // /dev/serial/by-id/... or /dev/ttyUSB0
  std::string target;  // for a stable name, the device it points at; else empty
  std::string driver;  // the kernel driver, when the system shows it
};

// The serial devices present: the stable names under /dev/serial/by-id/ first, then the devices with
// hardware behind them (a UART that the system found, a USB adapter, ...), each group in name order.
std::vector<SerialDevice> list_serial_devices();

}  // namespace kd714
