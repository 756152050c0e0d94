// The folder that a fuzz target's inputs run in: made once under /tmp, removed at exit. Each input runs
// inside it (an InFolder for the input's duration) and then goes back to the folder the fuzzer started
// in, where its corpus and artifacts are.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
  std::abort();
}

inline std::string& run_folder() {
  static std::string folder;
  return folder;
}

inline void remove_run_folder() {
  std::error_code ec;
  std::filesystem::remove_all(run_folder(), ec);
}

class InFolder {
 public:
  // templ: the folder's name for mkdtemp, ending in XXXXXX. on_first: runs once, when it is made.
  explicit InFolder(const char* templ, void (*on_first)() = nullptr)
      : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (run_folder().empty()) {
      std::string name = templ;
      if (mkdtemp(name.data()) == nullptr) fail("no temporary folder");
      run_folder() = name;
      std::atexit(remove_run_folder);
      if (on_first != nullptr) on_first();
    }
    if (back_ < 0 || chdir(run_folder().c_str()) != 0) fail("cannot enter the temporary folder");
  }
  ~InFolder() {
    if (fchdir(back_) != 0) fail("cannot go back to the starting folder");
    close(back_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int back_;
};

}  // namespace fuzz
