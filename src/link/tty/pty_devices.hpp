// The device numbers of Linux's pseudo-terminals, in one place for every part of the port that must tell
// a pseudo-terminal from a serial line (what goes out at the line's rate) or find its far end (who holds
// its master side).
//
//   Unix 98 (devpts): the multiplexer /dev/ptmx is 5,2, and each of its descriptors a master side; the
//   slave sides /dev/pts/N have major 136, and N is their minor (the kernel's minors have 20 bits). On
//   kernels of 8-bit minors they took the majors 136 to 143, N being (major - 136) * 256 + minor.
//   BSD (legacy, /dev/ptyXY and /dev/ttyXY): the masters major 2, the slaves major 3, a pair sharing its
//   minor.
#pragma once

#include <sys/sysmacros.h>
#include <sys/types.h>

namespace kd714::pty {

inline constexpr unsigned kMultiplexerMajor = 5;
inline constexpr unsigned kMultiplexerMinor = 2;
inline constexpr unsigned kUnix98SlaveMajor = 136;
inline constexpr unsigned kUnix98SlaveMajors = 8;
inline constexpr unsigned kBsdMasterMajor = 2;
inline constexpr unsigned kBsdSlaveMajor = 3;

// Which pseudo-terminal a slave side is: its kind and its number; kNone for any other device.
struct Slave {
  enum class Kind { kNone, kUnix98, kBsd };
  Kind kind = Kind::kNone;
  long number = -1;
};

inline Slave slave_of(dev_t rdev) {
  const unsigned maj = major(rdev);
  if (maj >= kUnix98SlaveMajor && maj < kUnix98SlaveMajor + kUnix98SlaveMajors)
    return {Slave::Kind::kUnix98,
            static_cast<long>(maj - kUnix98SlaveMajor) * 256 + static_cast<long>(minor(rdev))};
  if (maj == kBsdSlaveMajor) return {Slave::Kind::kBsd, static_cast<long>(minor(rdev))};
  return {};
}

inline bool is_slave(dev_t rdev) { return slave_of(rdev).kind != Slave::Kind::kNone; }

// A descriptor of /dev/ptmx: a Unix 98 master side, whose number only its fdinfo tells ("tty-index:").
inline bool is_multiplexer(dev_t rdev) {
  return major(rdev) == kMultiplexerMajor && minor(rdev) == kMultiplexerMinor;
}

// The BSD master side of the slave s, when rdev is one.
inline bool is_bsd_master_of(dev_t rdev, const Slave& s) {
  return s.kind == Slave::Kind::kBsd && major(rdev) == kBsdMasterMajor &&
         static_cast<long>(minor(rdev)) == s.number;
}

}  // namespace kd714::pty
