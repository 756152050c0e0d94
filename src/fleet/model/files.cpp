// The fleet's files, and the check that no output is written over one of them.
#include "fleet/model/files.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>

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

// An output as the files it must not be written over are compared with it: what it is on disc and its
// one name, each found once however many files it is compared with (an inventory of 512 units has a
// thousand of them).
class Output {
 public:
  explicit Output(const std::string& path) : path_(path), exists_(::stat(path.c_str(), &st_) == 0) {}

  const std::string& path() const { return path_; }
  // Whether file, which exists, is another file than the output, which exists too: two files that are
  // there can have one name only when they are one file.
  bool other_than(const std::string& file) const {
    struct stat st {};
    return exists_ && file != "-" && ::stat(file.c_str(), &st) == 0 &&
           (st.st_dev != st_.st_dev || st.st_ino != st_.st_ino);
  }
  const std::string& name() const {
    if (!name_) name_ = one_name(path_);
    return *name_;
  }

 private:
  const std::string& path_;
  struct stat st_ {};
  bool exists_;
  mutable std::optional<std::string> name_;
};

// Whether output would be written over file: the same file on disc (told as the map tools tell it:
// "is also the input"), or one not yet made by two names (told as what it is).
bool clashes(const std::string& file, const Output& output, const char* what, std::ostream& err) {
  if (output.path() == "-" || file.empty()) return false;
  if (output_is_input(file, output.path(), err)) return true;
  if (output.other_than(file) || one_name(file) != output.name()) return false;
  err << output_name(output.path()) << ": is also " << what << " (" << file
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

// The files the fleet reads, each once (units share a map or a names file), in the order of the inventory.
std::vector<std::string> inputs_of(const Inventory& inventory) {
  std::vector<std::string> inputs{inventory.path};
  std::set<std::string> seen{inventory.path};
  for (const Unit& u : inventory.units) {
    for (const std::string* f : {&u.map_path, &u.names_path})
      if (seen.insert(*f).second) inputs.push_back(*f);
  }
  return inputs;
}

}  // namespace

bool outputs_clash(const Inventory& inventory, const std::vector<std::string>& outputs, std::ostream& err) {
  const std::vector<std::string> inputs = inputs_of(inventory);
  const std::string kept[] = {record_path(inventory.path), state_path(inventory), lock_path(inventory)};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output out(outputs[i]);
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
  const Output out(kept);
  for (const std::string& f : inputs_of(inventory)) {
    if (clashes(f, out, "the input", err)) return true;
  }
  return false;
}

}  // namespace kd714::fleet
