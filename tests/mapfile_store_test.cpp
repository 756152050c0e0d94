// Saving a file when the save is cut short by a signal, killed outright, or raced by a second program:
// the old file stays whole, no temporary file is left for long, and a file is never a mix of two saves.
// Each interrupted save runs in a forked child.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mapfile/store/safe_write.hpp"
#include "support/test_values.hpp"

namespace kd714 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::read_bytes;

// The signal that the hook raises in the middle of a save, once its temporary file exists.
int g_signal = 0;
void raise_signal(const char*) { raise(g_signal); }

// A handler that was there before the save: it ends the program in its own way.
void exit_42(int) { _exit(42); }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/kdsXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    file_ = dir_ + "/m.map";
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(old_.data()), 2112);
  }
  void TearDown() override {
    set_before_write_hook(nullptr);
    fs::remove_all(dir_);
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Saves the new bytes in a child that the hook interrupts with sig, after setting up its disposition
  // (SIG_DFL, SIG_IGN or a handler); the child's wait status.
  int interrupted_save(int sig, void (*disposition)(int)) {
    const pid_t child = fork();
    if (child == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(sig, disposition);
      g_signal = sig;
      set_before_write_hook(raise_signal);
      const WriteResult r = write_file_safely(file_.c_str(), new_.data(), new_.size());
      _exit(r == WriteResult::Ok ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return status;
  }

  std::string dir_, file_;
  const Bytes old_ = Bytes(2112, 0x11);
  const Bytes new_ = Bytes(2112, 0x22);
};

// A signal that ends the program during the save removes the temporary file and still ends the program
// as it would have; the old file keeps every byte. An ignored signal lets the save finish.
TEST_F(StoreTest, ASignalDuringASaveRemovesTheTemporaryFile) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const int status = interrupted_save(sig, SIG_DFL);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(listing(), std::vector<std::string>{"m.map"});
    EXPECT_EQ(read_bytes(file_), old_);

    const int chained = interrupted_save(sig, exit_42);
    ASSERT_TRUE(WIFEXITED(chained));
    EXPECT_EQ(WEXITSTATUS(chained), 42);  // the handler installed before ran
    EXPECT_EQ(listing(), std::vector<std::string>{"m.map"});
    EXPECT_EQ(read_bytes(file_), old_);
  }
  const int ignored = interrupted_save(SIGTERM, SIG_IGN);
  ASSERT_TRUE(WIFEXITED(ignored));
  EXPECT_EQ(WEXITSTATUS(ignored), 0);
  EXPECT_EQ(read_bytes(file_), new_);
  EXPECT_EQ(listing(), std::vector<std::string>{"m.map"});
}

// SIGKILL cannot be caught: the old file is whole and the temporary file that is left is cleared by the
// next save into the folder.
TEST_F(StoreTest, AKilledSaveLeavesNothingThatTheNextSaveKeeps) {
  const int status = interrupted_save(SIGKILL, SIG_DFL);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_bytes(file_), old_);
  ASSERT_EQ(listing().size(), 2u);

  const std::string other = dir_ + "/other.map";
  EXPECT_EQ(write_file_safely(other.c_str(), new_.data(), new_.size()), WriteResult::Ok);
  EXPECT_EQ(listing(), (std::vector<std::string>{"m.map", "other.map"}));
  EXPECT_EQ(read_bytes(file_), old_);
}

// Two programs saving the same name over and over at once: every save succeeds, whatever is read
// meanwhile is one of the files whole, and no temporary file is left. Both start together after one
// barrier and save until the reads have seen each one's file (and two hundred reads are done), so the
// reads always overlap the saves.
TEST_F(StoreTest, TwoProgramsSavingTheSameName) {
  const Bytes maps[2] = {Bytes(2112, 0x33), Bytes(2112, 0x44)};
  int start[2], stop[2];
  ASSERT_EQ(pipe(start), 0);
  ASSERT_EQ(pipe(stop), 0);
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    if (children[i] == 0) {
      close(start[1]);
      close(stop[1]);
      char byte;
      if (read(start[0], &byte, 1) != 0) _exit(2);  // the barrier: the parent closes its end
      bool ok = true;
      // A hundred saves at least, then until the parent closes the stop pipe (its end then reads as the
      // end of the file), or a bound that only a save whose file no read ever sees reaches.
      pollfd p{stop[0], POLLIN, 0};
      for (int saves = 0; ok && saves < 100000 && (saves < 100 || poll(&p, 1, 0) == 0); ++saves)
        ok = write_file_safely(file_.c_str(), maps[i].data(), maps[i].size()) == WriteResult::Ok;
      _exit(ok ? 0 : 1);
    }
  }
  close(start[0]);
  close(stop[0]);
  close(start[1]);  // both children go
  int mixed = 0;
  bool seen[2] = {false, false};
  int status[2] = {-1, -1};
  int running = 2;
  // Reads until both children have ended; they are told to stop once the reads have seen both files.
  for (int n = 0; running > 0; ++n) {
    const Bytes read = read_bytes(file_);
    for (int i = 0; i < 2; ++i) seen[i] = seen[i] || read == maps[i];
    mixed += read != old_ && read != maps[0] && read != maps[1];
    if (stop[1] >= 0 && seen[0] && seen[1] && n >= 200) {
      close(stop[1]);
      stop[1] = -1;
    }
    for (int i = 0; i < 2; ++i)
      if (status[i] == -1 && waitpid(children[i], &status[i], WNOHANG) == children[i]) --running;
  }
  if (stop[1] >= 0) close(stop[1]);
  for (const int st : status) EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_TRUE(seen[0]) << "no read saw the first program's file";
  EXPECT_TRUE(seen[1]) << "no read saw the second program's file";
  EXPECT_EQ(mixed, 0);
  const Bytes last = read_bytes(file_);
  EXPECT_TRUE(last == maps[0] || last == maps[1]);
  EXPECT_EQ(listing(), std::vector<std::string>{"m.map"});
}

// A FIFO: the interactive save never waits for its reader; the commands wait, as any writer does, and
// the reader gets the bytes.
TEST_F(StoreTest, AFifoWaitsForItsReaderOnlyWhenAsked) {
  const std::string fifo = dir_ + "/f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(write_file_safely(fifo.c_str(), new_.data(), new_.size(), DeviceWait::Never),
            WriteResult::CannotOpen);
  const pid_t reader = fork();
  if (reader == 0) _exit(read_bytes(fifo) == new_ ? 0 : 1);
  const WriteResult written = write_file_safely(fifo.c_str(), new_.data(), new_.size());
  EXPECT_EQ(written, WriteResult::Ok);
  // A write that failed may never have opened the FIFO, and then the reader waits in open() for ever.
  if (written != WriteResult::Ok) kill(reader, SIGKILL);
  int status = -1;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{"f", "m.map"}));
}

// Another user, and groups, for the saves below that run as someone other than the file's owner.
constexpr uid_t kOwner = 47141;
constexpr uid_t kEditor = 47142;
constexpr gid_t kShared = 47143;   // the file's group, of which the editor is a member
constexpr gid_t kEditors = 47144;  // the editor's own group

// Saves bytes to path in a child that runs as kEditor (own group kEditors, also a member of kShared);
// the child's result, or -1 when it could not become that user.
int save_as_editor(const std::string& path, const Bytes& bytes) {
  const pid_t child = fork();
  if (child == 0) {
    const gid_t groups[] = {kShared};
    if (setgroups(1, groups) != 0 || setgid(kEditors) != 0 || setuid(kEditor) != 0) _exit(100);
    _exit(static_cast<int>(write_file_safely(path.c_str(), bytes.data(), bytes.size())));
  }
  int status = -1;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

// A member of a file's group who replaces it in a shared folder cannot keep its owner, but keeps its
// group and its permissions, so that the group can still read and write it.
TEST_F(StoreTest, ASaveByAnotherUserKeepsTheGroupAndTheMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A folder of the group, writable by it, without the set-group bit that would give new files its group.
  ASSERT_EQ(chown(dir_.c_str(), 0, kShared), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0770), 0);
  ASSERT_EQ(chown(file_.c_str(), kOwner, kShared), 0);
  ASSERT_EQ(chmod(file_.c_str(), 0660), 0);
  ASSERT_EQ(save_as_editor(file_, new_), static_cast<int>(WriteResult::Ok));
  EXPECT_EQ(read_bytes(file_), new_);
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kEditor);  // only a privileged program can give a file away
  EXPECT_EQ(st.st_gid, kShared);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// A folder that may be written but not read cannot be flushed after the rename: the new file is in
// place, and the save says so instead of claiming that the old file is as it was.
TEST_F(StoreTest, AFolderThatCannotBeFlushedLeavesTheFileWrittenButNotConfirmed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chown(file_.c_str(), kEditor, kEditors), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0333), 0);  // write and search, no read
  EXPECT_EQ(save_as_editor(file_, new_), static_cast<int>(WriteResult::NotConfirmed));
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(read_bytes(file_), new_);
  EXPECT_EQ(listing(), std::vector<std::string>{"m.map"});
}

}  // namespace
}  // namespace kd714
