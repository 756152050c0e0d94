/*
 * Both file readers refuse an empty path, open without blocking and check the type on the open
 * descriptor, so the file checked is the file read. The buffer reader shows a read error only as a
 * short count; the string reader fills through read_descriptor and drops partial data on failure.
 */
#include "mapfile/store/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kd714 {

ReadResult read_regular_file(const char* path, std::uint8_t* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  if (path == nullptr || *path == '\0') return ReadResult::CannotOpen;
  // O_NONBLOCK: opening a FIFO for reading returns at once even when no writer has it open.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ReadResult::CannotOpen;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ReadResult::NotRegular;
  }
  while (count < size) {
    const ssize_t n = read(fd, buffer + count, size - count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error: what was read so far is all there is
    count += static_cast<std::size_t>(n);
  }
  close(fd);
  return ReadResult::Ok;
}

ReadResult read_regular_file(const char* path, std::string& bytes, std::size_t limit, int& error) {
  bytes.clear();
  error = ENOENT;
  if (path == nullptr || *path == '\0') return ReadResult::CannotOpen;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  error = errno;
  if (fd < 0) return ReadResult::CannotOpen;
  // A successful open may leave an old value in errno, so the copy is cleared.
  error = 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // error is still 0 here, so callers must go by the result.
    return ReadResult::NotRegular;
  }
  error = read_descriptor(fd, bytes, limit);
  close(fd);
  if (error != 0) {
    bytes.clear();
    return ReadResult::CannotOpen;
  }
  return ReadResult::Ok;
}

int read_descriptor(int fd, std::string& bytes, std::size_t limit) {
  char chunk[65536];
  while (bytes.size() < limit) {
    // Never asks past the limit: with limit 70000 and 65536 bytes held, it asks for 4464.
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace kd714
