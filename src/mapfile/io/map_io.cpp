#include "mapfile/io/map_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "mapfile/codec/format.hpp"
#include "mapfile/store/safe_write.hpp"

namespace kd714 {

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string output_name(const std::string& path) { return path == "-" ? "standard output" : path; }

std::optional<std::string> read_input(const std::string& path, std::ostream& err) {
  if (path == "-") {
    std::ostringstream bytes;
    bytes << std::cin.rdbuf();
    if (std::cin.bad()) {
      err << input_name(path) << ": cannot be read\n";
      return std::nullopt;
    }
    return std::move(bytes).str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << path << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  // A read that fails (a folder, an I/O error) throws from inside the stream buffer rather than setting
  // the stream's state.
  std::string bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    err << path << ": cannot be read: " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  if (in.bad()) {
    err << path << ": cannot be read\n";
    return std::nullopt;
  }
  return bytes;
}

std::optional<SwitchMap> read_map_file(const std::string& path, std::ostream& err) {
  const auto bytes = read_input(path, err);
  if (!bytes) return std::nullopt;
  if (bytes->size() != kMapFileSize) {
    err << input_name(path) << ": not a map file (" << bytes->size() << " bytes; a map file has "
        << kMapFileSize << ")\n";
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
