#include "mapfile/io/map_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <system_error>

#include "mapfile/codec/format.hpp"
#include "mapfile/store/safe_write.hpp"

namespace kd714 {

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string output_name(const std::string& path) { return path == "-" ? "standard output" : path; }

namespace {

// At most limit bytes of a file, or of standard input for "-".
std::optional<std::string> read_up_to(const std::string& path, std::size_t limit, std::ostream& err) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      err << path << ": " << std::strerror(errno) << "\n";
      return std::nullopt;
    }
    in = &file;
  }
  std::string bytes;
  char chunk[4096];
  errno = 0;
  while (bytes.size() < limit && *in) {
    in->read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit - bytes.size())));
    bytes.append(chunk, static_cast<std::size_t>(in->gcount()));
  }
  // A read that fails (a folder, an I/O error) sets the stream's bad bit: read() takes the stream
  // buffer's exception.
  if (in->bad()) {
    err << input_name(path) << ": cannot be read"
        << (errno != 0 ? ": " + std::string(std::strerror(errno)) : "") << "\n";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> read_input(const std::string& path, std::ostream& err) {
  return read_up_to(path, std::string().max_size(), err);
}

std::optional<SwitchMap> read_map_file(const std::string& path, std::ostream& err, ExtraBytes extra) {
  // One byte past a map file tells a longer one, without reading an endless input (/dev/zero, a pipe
  // that never ends) into memory.
  const auto bytes = read_up_to(path, extra == ExtraBytes::kIgnore ? kMapFileSize : kMapFileSize + 1, err);
  if (!bytes) return std::nullopt;
  if (bytes->size() != kMapFileSize) {
    err << input_name(path) << ": not a map file (";
    std::error_code ec;
    if (bytes->size() < kMapFileSize)
      err << bytes->size() << " bytes";
    else if (path != "-" && std::filesystem::is_regular_file(path, ec))
      err << std::filesystem::file_size(path, ec) << " bytes";
    else
      err << "more than " << kMapFileSize << " bytes";
    err << "; a map file has " << kMapFileSize << ")\n";
    return std::nullopt;
  }
  SwitchMap map{};
  decode_mapfile(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), map);
  return map;
}

bool write_output(const std::string& path, std::string_view bytes, std::ostream& err) {
  if (path == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (!std::cout) {
      err << output_name(path) << ": cannot be written\n";
      return false;
    }
    return true;
  }
  switch (
      write_file_safely(path.c_str(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
    case WriteResult::Ok:
      return true;
    case WriteResult::CannotOpen:
      err << path << ": cannot be created or opened for writing\n";
      return false;
    case WriteResult::CannotWrite:
      break;
  }
  err << path << ": cannot be written (the old file, if any, is as it was)\n";
  return false;
}

bool write_map_file(const std::string& path, const SwitchMap& map, std::ostream& err) {
  const MapFileBytes bytes = encode_mapfile(map);
  return write_output(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), err);
}

}  // namespace kd714
