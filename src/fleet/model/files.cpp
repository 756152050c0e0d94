// The fleet's files, and the check that no output is written over one of them.
#include "fleet/model/files.hpp"

#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <ostream>

#include "fleet/model/record.hpp"
#include "link/tty/uucp_lock.hpp"
#include "mapfile/io/map_io.hpp"

namespace kd714::fleet {

namespace {

// A path as one file: its absolute, normal form (through the links of the folders that exist), so that
// two spellings of a file that does not exist yet are known for one.
std::string one_name(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : p.string();
}

// Whether output would be written over file: the same file on disc (told as the map tools tell it:
// "is also the input"), or one not yet made by two names (told as what it is).
bool clashes(const std::string& file, const std::string& output, const char* what, std::ostream& err) {
  if (output == "-" || file.empty()) return false;
  if (output_is_input(file, output, err)) return true;
  if (one_name(file) != one_name(output)) return false;
  err << output_name(output) << ": is also " << what << " (" << file
      << "); the output must be another file\n";
  return true;
}

}  // namespace

std::string state_path(const Inventory& inventory) { return inventory.path + ".state"; }

std::string lock_path(const Inventory& inventory) {
  // The inventory by its whole path, links resolved: every spelling of it names one lock.
  char whole[PATH_MAX];
  std::string name = inventory.path;
  if (::realpath(inventory.path.c_str(), whole) != nullptr) {
    name = whole;
  } else {
    std::error_code ec;
    name = std::filesystem::absolute(inventory.path, ec).lexically_normal().string();
  }
  return uucp_lock_folder() + "/kd714-fleet." + sha256_hex(name).substr(0, 16) + ".lock";
}

namespace {

std::vector<std::string> inputs_of(const Inventory& inventory) {
  std::vector<std::string> inputs{inventory.path};
  for (const Unit& u : inventory.units) {
    inputs.push_back(u.map_path);
    inputs.push_back(u.names_path);
  }
  return inputs;
}

}  // namespace

bool outputs_clash(const Inventory& inventory, const std::vector<std::string>& outputs, std::ostream& err) {
  const std::vector<std::string> inputs = inputs_of(inventory);
  const std::string kept[] = {record_path(inventory.path), state_path(inventory), lock_path(inventory)};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string& out = outputs[i];
    for (const std::string& f : inputs) {
      if (clashes(f, out, "the input", err)) return true;
    }
    for (const std::string& f : kept) {
      if (clashes(f, out, "a file the fleet keeps", err)) return true;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (clashes(outputs[j], out, "another output", err)) return true;
    }
  }
  return false;
}

bool kept_file_clash(const Inventory& inventory, const std::string& kept, std::ostream& err) {
  for (const std::string& f : inputs_of(inventory)) {
    if (clashes(f, kept, "the input", err)) return true;
  }
  return false;
}

}  // namespace kd714::fleet
