// Reading a file that must be a regular file on disc, without ever waiting for it.
//
// The file is opened without blocking and without becoming the controlling terminal, so a FIFO with no
// writer or a terminal device is turned away at once instead of holding the program until someone writes
// (or swallowing the typed keys as file data). Anything that is not a regular file is refused before a
// byte is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kd714 {

enum class ReadResult {
  Ok,          // a regular file; count bytes were read (fewer than asked when the file is shorter)
  CannotOpen,  // no such file, or it may not be opened for reading
  NotRegular,  // it opened, but it is a FIFO, a device, a socket or a folder: nothing was read
};

// Reads at most size bytes from the start of the file into buffer.
ReadResult read_regular_file(const char* path, std::uint8_t* buffer, std::size_t size, std::size_t& count);

// Reads the file into bytes, at most limit bytes (a caller that wants to tell a file longer than L asks
// for L + 1). error gets the system's reason (an errno value) when the file cannot be opened or a read
// fails (CannotOpen, nothing in bytes), else 0.
ReadResult read_regular_file(const char* path, std::string& bytes, std::size_t limit, int& error);

// Reads what the open descriptor fd gives, appended to bytes until it holds limit bytes or the input
// ends. Returns 0, or the system's reason (an errno value) when a read fails; what came before the
// failure stays in bytes. A read interrupted by a signal is made again.
int read_descriptor(int fd, std::string& bytes, std::size_t limit);

}  // namespace kd714
