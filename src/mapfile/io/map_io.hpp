// Map files and other inputs and outputs of the commands, by name, with "-" for the standard streams.
//
// Every failure is told on err as one line that names the file ("NAME: what happened"), and the caller
// gets no map or a false; standard input and output are named "standard input" and "standard output".
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "shell/map/switchmap.hpp"

namespace kd714 {

// The name under which messages tell of path: "standard input" or "standard output" for "-".
std::string input_name(const std::string& path);
std::string output_name(const std::string& path);

// All the bytes of a file, or of standard input for "-"; a read that fails gives none. With a limit, at
// most limit + 1 bytes are read, so that a caller tells an input longer than limit without reading an
// endless one (/dev/zero) into memory.
std::optional<std::string> read_input(const std::string& path, std::ostream& err,
                                      std::size_t limit = std::string().max_size());

// Whether output names the file that input names (the same device and inode, "-" as the standard
// stream), a regular file that writing would replace before, or while, it is read: then told on err.
bool output_is_input(const std::string& input, const std::string& output, std::ostream& err);

// How long an input that is no map file is, as a message tells it, from the bytes read of it (read at
// most one past a map file's size): "2000 bytes", a longer regular file's size, else "more than 2112
// bytes".
std::string input_length(const std::string& path, std::size_t read);

// What read_map_file makes of a file longer than a map file.
enum class ExtraBytes {
  kRefuse,  // not a map file
  kIgnore,  // as the program's load does: the map of its first 2112 bytes; the rest is never read
};

// A map file: exactly 2112 bytes (or, with ExtraBytes::kIgnore, at least 2112), or a message saying how
// long it is.
std::optional<SwitchMap> read_map_file(const std::string& path, std::ostream& err,
                                       ExtraBytes extra = ExtraBytes::kRefuse);

// Writes bytes to a file through the safe save (the old file stays whole on any failure), or to
// standard output for "-".
bool write_output(const std::string& path, std::string_view bytes, std::ostream& err);

// Writes a map file, as write_output does.
bool write_map_file(const std::string& path, const SwitchMap& map, std::ostream& err);

}  // namespace kd714
