// The fleet's files, and the check that no output is written over one of them.
#include "fleet/model/files.hpp"

#include <filesystem>
#include <ostream>

#include "fleet/model/record.hpp"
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

// A file of the inventory's state: in the state folder, named after the inventory ("units.toml.lock"). In
// the inventory's own folder it is named as the inventory is ("units.toml.lock", not "./units.toml.lock").
std::string state_file(const Inventory& inventory, const char* suffix) {
  const std::filesystem::path name = std::filesystem::path(inventory.path).filename().string() + suffix;
  const std::string folder = state_folder(inventory);
  if (folder == (inventory.folder.empty() ? "." : inventory.folder)) return inventory.path + suffix;
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

std::string state_folder(const Inventory& inventory) {
  return inventory.folder.empty() ? "." : inventory.folder;
}

std::string state_path(const Inventory& inventory) { return state_file(inventory, ".state"); }

std::string lock_path(const Inventory& inventory) { return state_file(inventory, ".lock"); }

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
