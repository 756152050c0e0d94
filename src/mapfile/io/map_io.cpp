#include "mapfile/io/map_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <system_error>

#include "mapfile/codec/format.hpp"
#include "mapfile/store/read_file.hpp"
#include "mapfile/store/safe_write.hpp"

namespace kd714 {

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string output_name(const std::string& path) { return path == "-" ? "standard output" : path; }

namespace {

// At most limit bytes of standard input, through std::cin (which a caller may have pointed elsewhere).
// A closed standard input, or one whose read fails, is an error, not an empty input.
std::optional<std::string> read_standard_input(std::size_t limit, std::ostream& err) {
  int error = 0;
  if (fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF) error = EBADF;
  std::string bytes;
  char chunk[65536];
  errno = 0;
  while (error == 0 && bytes.size() < limit && std::cin) {
    std::cin.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit - bytes.size())));
    bytes.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
  }
  // A failed read shows on the stream (its buffer's exception sets the bad bit) or, for the standard
  // input that std::cin reads through the C library, on stdin's error flag.
  if (error == 0 && (std::cin.bad() || std::ferror(stdin))) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    err << input_name("-") << ": cannot be read: " << std::strerror(error) << "\n";
    return std::nullopt;
  }
  return bytes;
}

// At most limit bytes of a file, or of standard input for "-". A read that fails (a folder, an I/O
// error, a closed standard input) is told, with the system's reason, and gives nothing: what was read
// before it is not a whole input.
std::optional<std::string> read_up_to(const std::string& path, std::size_t limit, std::ostream& err) {
  if (path == "-") return read_standard_input(limit, err);
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err << path << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  std::string bytes;
  const int error = read_descriptor(fd, bytes, limit);
  close(fd);
  if (error != 0) {
    err << path << ": cannot be read: " << std::strerror(error) << "\n";
    return std::nullopt;
  }
  return bytes;
}

// The file that an input or output names: standard input or output for "-", else the file the name
// leads to. False when there is none (yet).
bool identify(const std::string& path, int standard, struct stat& st) {
  return path == "-" ? fstat(standard, &st) == 0 : stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> read_input(const std::string& path, std::ostream& err, std::size_t limit) {
  return read_up_to(path, limit == std::string().max_size() ? limit : limit + 1, err);
}

bool output_is_input(const std::string& input, const std::string& output, std::ostream& err) {
  struct stat in {};
  struct stat out {};
  if (!identify(input, STDIN_FILENO, in) || !identify(output, STDOUT_FILENO, out)) return false;
  if (!S_ISREG(out.st_mode) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) return false;
  err << output_name(output) << ": is also the input"
      << (input_name(input) != output_name(output) ? " (" + input_name(input) + ")" : "")
      << "; the output must be another file\n";
  return true;
}

std::string input_length(const std::string& path, std::size_t read) {
  std::error_code ec;
  if (read < kMapFileSize) return std::to_string(read) + " bytes";
  if (path != "-" && std::filesystem::is_regular_file(path, ec)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) return std::to_string(size) + " bytes";
  }
  return "more than " + std::to_string(kMapFileSize) + " bytes";
}

std::optional<SwitchMap> read_map_file(const std::string& path, std::ostream& err, ExtraBytes extra) {
  // One byte past a map file tells a longer one, without reading an endless input (/dev/zero, a pipe
  // that never ends) into memory.
  const auto bytes = read_up_to(path, extra == ExtraBytes::kIgnore ? kMapFileSize : kMapFileSize + 1, err);
  if (!bytes) return std::nullopt;
  if (bytes->size() != kMapFileSize) {
    err << input_name(path) << ": not a map file (" << input_length(path, bytes->size())
        << "; a map file has " << kMapFileSize << ")\n";
    return std::nullopt;
  }
  SwitchMap map{};
  decode_mapfile(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), map);
  return map;
}

bool write_output(const std::string& path, std::string_view bytes, std::ostream& err) {
  if (path == "-") {
    errno = 0;
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (!std::cout) {
      const int error = errno;
      err << output_name(path) << ": cannot be written";
      if (error != 0) err << ": " << std::strerror(error);
      err << "\n";
      return false;
    }
    return true;
  }
  int error = 0;
  const WriteResult result =
      write_file_safely(path.c_str(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                        DeviceWait::Block, &error);
  switch (result) {
    case WriteResult::Ok:
      return true;
    case WriteResult::CannotOpen:
      err << path << ": cannot be created or opened for writing: " << std::strerror(error) << "\n";
      return false;
    case WriteResult::NotConfirmed:
      err << path << ": written, but not confirmed on disc (its folder could not be flushed)\n";
      return false;
    case WriteResult::CannotWrite:
      break;
  }
  err << path << ": cannot be written (the old file, if any, is as it was): " << std::strerror(error) << "\n";
  return false;
}

bool write_map_file(const std::string& path, const SwitchMap& map, std::ostream& err) {
  const MapFileBytes bytes = encode_mapfile(map);
  return write_output(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), err);
}

}  // namespace kd714
