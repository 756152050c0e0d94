// Saving and loading map files through the scripted console, on real files in a test's own folder, and
// the safe replacement of files underneath.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "groups/groupy.hpp"
#include "mapfile/codec/format.hpp"
#include "mapfile/saveload.hpp"
#include "mapfile/store/safe_write.hpp"
#include "panel/editor.hpp"
#include "shell/map/program_tables.hpp"
#include "support/pty.hpp"
#include "support/scripted_backend.hpp"
#include "support/test_values.hpp"

namespace kd714 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::read_bytes;
using test::ScriptedConsole;

constexpr int kFaulty = 0xFC;

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes image_of(const SwitchMap& map) {
  const MapFileBytes b = encode_mapfile(map);
  return Bytes(b.begin(), b.end());
}

// A map unlike the default one, with what a file must carry unchanged.
SwitchMap edited_map() {
  SwitchMap map = default_map();
  map.card[switch_address(3, 7)] = 0x83;
  map.card[switch_address(4, 7)] = 10;
  map.slot[switch_address(5, 9)] = 13;
  map.slot[switch_address(6, 9)] = 26;
  const std::uint16_t unordered[kSlots] = {9, 3, 255, 5, 255, 30, 1, 22};
  for (int k = 0; k < kSlots; ++k) map.groups[3][k] = unordered[k];
  return map;
}

bool map_is(const SwitchMap& want) { return image_of(current_map()) == image_of(want); }

// Sets or clears the immutable flag, which even a privileged user cannot write past. False where the file
// system or our privileges do not allow it.
bool set_immutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Each test has its own short folder (the save prompt takes 19 characters: "/tmp/kdXXXXXX/" leaves 5),
// a fresh console in the state the menu leaves (attribute 14, cursor at (39,25)), the default map and
// no file name.
class MapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/kdXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    setdefault();
    name[0] = '\0';
    tempname[0] = '\0';
    window(1, 1, 80, 25);
    textattr(14);
    clrscr();
    gotoxy(39, 25);
  }
  void TearDown() override {
    set_immutable(dir_, false);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) set_immutable(entry.path().string(), false);
    fs::remove_all(dir_, ec);
  }

  std::string path(const char* file) const { return dir_ + "/" + file; }
  // The names in the folder, to see that no temporary file is left behind.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Saves under the typed name and then the given keys; true when save returned without waiting further.
  bool save_as(const std::string& typed, const std::string& after = "") {
    sc_.keys().text(typed).enter().text(after);
    return sc_.run([] { save(); });
  }
  bool load_from(const std::string& typed) {
    sc_.keys().text(typed).enter();
    return sc_.run([] { load(); });
  }

  ScriptedConsole sc_;
  std::string dir_;
};

TEST_F(MapFileTest, SaveWritesTheMapAndTakesTheName) {
  install_map(edited_map());
  const std::string file = path("a.map");
  EXPECT_TRUE(save_as(file));  // no key wait
  EXPECT_EQ(sc_.text(15, 6, 24), "Name of file to save ?  ");
  EXPECT_TRUE(sc_.attrs(15, 6, 24, 14));
  EXPECT_EQ(sc_.text(39, 6, static_cast<int>(file.size())), file);  // typing starts at (39,6)
  EXPECT_EQ(sc_.text(30, 10, 11), "Saving File");
  EXPECT_TRUE(sc_.attrs(30, 10, 11, 14));
  EXPECT_EQ(sc_.row(3), std::string(80, ' '));  // no current file yet
  EXPECT_EQ(read_bytes(file), image_of(edited_map()));
  EXPECT_STREQ(name, file.c_str());
  EXPECT_EQ(listing(), std::vector<std::string>{"a.map"});
  // A new file is created as any program creates one: 0666 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(MapFileTest, SaveShowsTheCurrentFile) {
  std::strcpy(name, "old.map");
  save_as("");
  EXPECT_EQ(sc_.text(20, 3, 23), "CURRENT FILE IS old.map");
  EXPECT_TRUE(sc_.attrs(20, 3, 23, 15));
  EXPECT_EQ(sc_.text(1, 3, 19), std::string(19, ' '));
}

TEST_F(MapFileTest, SaveWithAnEmptyLineReturnsAtOnce) {
  std::strcpy(name, "old.map");
  EXPECT_TRUE(save_as(""));
  EXPECT_STREQ(name, "old.map");
  EXPECT_TRUE(listing().empty());
  for (int row = 7; row <= 25; ++row) EXPECT_EQ(sc_.row(row), std::string(80, ' ')) << row;
}

// The line takes 29 characters; a longer name is cut to its first 19, for the file and for name.
TEST_F(MapFileTest, ALongNameIsCutTo19Characters) {
  const std::string typed = dir_ + "/abcdefghijkl";  // 13 + 13 = 26 characters
  ASSERT_EQ(typed.size(), 26u);
  const std::string cut = typed.substr(0, 19);
  EXPECT_TRUE(save_as(typed));
  EXPECT_STREQ(name, cut.c_str());
  EXPECT_EQ(listing(), std::vector<std::string>{"abcde"});
  EXPECT_EQ(read_bytes(cut), image_of(default_map()));

  // Beyond 29 characters the line input refuses further keys; the cut still applies.
  const std::string very_long = dir_ + "/vwxyz" + std::string(30, 'q');
  std::strcpy(name, "");
  EXPECT_TRUE(save_as(very_long));
  EXPECT_EQ(sc_.text(39, 6, 30), very_long.substr(0, 29) + " ");
  EXPECT_STREQ(name, (dir_ + "/vwxyz").c_str());
}

TEST_F(MapFileTest, OverwriteQuestion) {
  struct Case {
    std::string answer;  // what is typed after the question
    bool replaced;
  };
  const Case cases[] = {{"y", true},
                        {"Y", true},
                        {"n", false},
                        {"N", false},
                        {"x", false},
                        {"\r", false},
                        {std::string(1, '\x1b'), false}};
  const std::string file = path("o.map");
  for (const Case& c : cases) {
    SCOPED_TRACE("answer " + std::to_string(c.answer[0]));
    const Bytes old(2112, 0x42);
    write_bytes(file, old);
    std::strcpy(name, "old.map");
    install_map(edited_map());
    EXPECT_TRUE(save_as(file, c.answer));  // the answer is the only key read
    EXPECT_FALSE(sc_.keys().keys_left());
    EXPECT_EQ(sc_.text(15, 8, 31), "Overwrite existing file ? [Y/N]");
    EXPECT_EQ(read_bytes(file), c.replaced ? image_of(edited_map()) : old);
    EXPECT_STREQ(name, c.replaced ? file.c_str() : "old.map");
    // Refused: no message at all.
    EXPECT_EQ(sc_.text(30, 10, 11), c.replaced ? "Saving File" : std::string(11, ' '));
    EXPECT_EQ(sc_.text(46, 8, 35), std::string(35, ' '));
    EXPECT_EQ(listing(), std::vector<std::string>{"o.map"});
  }
}

TEST_F(MapFileTest, AnExtendedKeyAnswersNo) {
  const std::string file = path("o.map");
  write_bytes(file, Bytes(5, 1));
  sc_.keys().text(file).enter().ext(21);  // an extended key: 0 first
  EXPECT_TRUE(sc_.run([] { save(); }));
  EXPECT_EQ(read_bytes(file), Bytes(5, 1));
}

// The Overwrite question asks about existence: a file that exists but cannot be read (here a socket,
// which cannot be opened even by a privileged user) is asked about all the same; after Y it is refused
// as it cannot be opened for writing either, and the message follows the question on its row.
TEST_F(MapFileTest, AnUnreadableFileIsAskedAbout) {
  const std::string file = path("s");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, file.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(std::fopen(file.c_str(), "r"), nullptr);

  std::strcpy(name, "old.map");
  EXPECT_FALSE(save_as(file, "y"));  // waits for a key after the message
  close(sock);
  EXPECT_EQ(sc_.text(15, 8, 53), "Overwrite existing file ? [Y/N]Cannot open that file.");
  EXPECT_STREQ(name, "old.map");
  EXPECT_EQ(listing(), std::vector<std::string>{"s"});
}

// An existing file that may not be written is not replaced behind its back by a rename.
TEST_F(MapFileTest, AFileThatMayNotBeWrittenIsRefused) {
  const std::string file = path("r.map");
  const Bytes old(2112, 7);
  write_bytes(file, old);
  const bool privileged = geteuid() == 0;
  if (privileged) {
    if (!set_immutable(file, true)) GTEST_SKIP() << "running as root without an immutable flag here";
  } else {
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  }
  std::strcpy(name, "old.map");
  EXPECT_FALSE(save_as(file, "Y"));
  EXPECT_EQ(sc_.text(15, 8, 53), "Overwrite existing file ? [Y/N]Cannot open that file.");
  EXPECT_TRUE(sc_.attrs(46, 8, 22, 14));
  sc_.keys().key(' ');
  EXPECT_TRUE(sc_.run([] { getch(); }));  // the key that was awaited
  EXPECT_STREQ(name, "old.map");
  EXPECT_EQ(read_bytes(file), old);
  EXPECT_EQ(listing(), std::vector<std::string>{"r.map"});
}

// Folders where no file can be made: the message stands where the line input left the cursor, the start
// of the row below the prompt.
TEST_F(MapFileTest, AFolderThatCannotBeWritten) {
  const std::string locked = path("l");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  const bool locked_ok = geteuid() == 0 ? set_immutable(locked, true) : chmod(locked.c_str(), 0555) == 0;
  struct Case {
    std::string file;
    bool usable;
  };
  const Case cases[] = {
      {locked + "/m", locked_ok},  // a folder we may not write into
      {path("no/m"), true},        // a folder that does not exist
      {"/proc/kd714.map", true},   // a file system that takes no new files
  };
  for (const Case& c : cases) {
    if (!c.usable) continue;
    SCOPED_TRACE(c.file);
    std::strcpy(name, "old.map");
    EXPECT_FALSE(save_as(c.file));
    EXPECT_EQ(sc_.text(1, 7, 23), "Cannot open that file. ");
    EXPECT_EQ(sc_.row(8), std::string(80, ' '));
    EXPECT_EQ(sc_.text(30, 10, 11), std::string(11, ' '));
    EXPECT_STREQ(name, "old.map");
    sc_.keys().key(' ');
    sc_.run([] { getch(); });
  }
  set_immutable(locked, false);
  EXPECT_TRUE(fs::is_empty(locked));
  if (!locked_ok) GTEST_SKIP() << "no way here to lock a folder against a privileged user";
}

// A write that fails is never reported as success: the device takes no byte, the message stands where
// "Cannot open that file." would, a key is awaited and name stays.
TEST_F(MapFileTest, AFailedWriteIsReported) {
  std::strcpy(name, "old.map");
  EXPECT_FALSE(save_as("/dev/full", "y"));
  EXPECT_EQ(sc_.text(15, 8, 54), "Overwrite existing file ? [Y/N]Cannot write that file.");
  EXPECT_EQ(sc_.text(30, 10, 11), std::string(11, ' '));
  EXPECT_STREQ(name, "old.map");
}

// A file-size limit (here one 1024-byte block, half a map) makes the write fail; the program is not
// killed, the old file keeps every byte and no temporary file is left.
TEST_F(MapFileTest, AFileSizeLimitLeavesTheOldFile) {
  const std::string file = path("f.map");
  const Bytes old = image_of(edited_map());
  write_bytes(file, old);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    std::strcpy(name, "old.map");
    setdefault();
    // The scripted console belongs to this test; the child has its own copy of it.
    sc_.keys().text(file).enter().key('y');
    const bool returned = sc_.run([] { save(); });
    const bool message = sc_.text(46, 8, 23) == "Cannot write that file.";
    _exit(!returned && message && std::strcmp(name, "old.map") == 0 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(file), old);
  EXPECT_EQ(listing(), std::vector<std::string>{"f.map"});
}

// Replacing a file keeps what the operator set on it: its permissions, and a link stays a link.
TEST_F(MapFileTest, ReplacingKeepsPermissionsAndLinks) {
  const std::string file = path("p.map");
  write_bytes(file, Bytes(10, 1));
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const std::string link = path("k");
  ASSERT_EQ(symlink("p.map", link.c_str()), 0);
  const std::string dangling = path("d");
  ASSERT_EQ(symlink("sub/n.map", dangling.c_str()), 0);
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);

  install_map(edited_map());
  EXPECT_TRUE(save_as(link, "y"));
  EXPECT_EQ(sc_.text(15, 8, 31), "Overwrite existing file ? [Y/N]");
  EXPECT_STREQ(name, link.c_str());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "p.map");
  EXPECT_EQ(read_bytes(file), image_of(edited_map()));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link to a file not there yet: no question, the file is made where the link points.
  EXPECT_TRUE(save_as(dangling));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(read_bytes(path("sub/n.map")), image_of(edited_map()));
  EXPECT_EQ(listing(), (std::vector<std::string>{"d", "k", "p.map", "sub"}));
  EXPECT_EQ(fs::directory_iterator(path("sub"))->path().filename(), "n.map");
}

TEST(SafeWrite, ResultsBeyondTheSaveScreen) {
  char templ[] = "/tmp/kdXXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  const std::uint8_t data[3] = {10, 13, 26};
  struct Case {
    std::string path;
    WriteResult result;
  };
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("loop2", (dir + "/loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir + "/loop2").c_str()), 0);
  const Case cases[] = {
      {dir + "/new", WriteResult::Ok},
      {dir + "/folder", WriteResult::CannotOpen},
      {dir + "/loop1", WriteResult::CannotOpen},
      {"", WriteResult::CannotOpen},
      {"/dev/null", WriteResult::Ok},
      {"/dev/full", WriteResult::CannotWrite},
  };
  for (const Case& c : cases)
    EXPECT_EQ(write_file_safely(c.path.c_str(), data, sizeof data), c.result) << c.path;
  EXPECT_EQ(read_bytes(dir + "/new"), Bytes(data, data + 3));
  EXPECT_TRUE(fs::is_directory(dir + "/folder"));
  EXPECT_TRUE(fs::exists("/dev/null"));
  EXPECT_TRUE(file_exists((dir + "/folder").c_str()));
  EXPECT_FALSE(file_exists((dir + "/loop1").c_str()));
  fs::remove_all(dir);
}

// Load: what is shown, and what becomes of name and the map, for each size of file.
TEST_F(MapFileTest, LoadBySize) {
  struct Case {
    std::size_t size;
    bool loads;
  };
  const Case cases[] = {{0, false}, {1, false}, {2111, false}, {2112, true}, {3000, true}};
  const Bytes image = image_of(edited_map());
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    Bytes bytes(c.size, 0x99);
    std::copy_n(image.begin(), std::min(c.size, image.size()), bytes.begin());
    const std::string file = path("z");
    write_bytes(file, bytes);
    setdefault();
    std::strcpy(name, "old.map");
    textattr(14);                         // as the menu leaves it; the last case's "Faulty file" left 252
    EXPECT_EQ(load_from(file), c.loads);  // a faulty file waits for a key
    EXPECT_EQ(sc_.text(20, 3, 23), "Name of file to load?  ");
    EXPECT_EQ(sc_.text(43, 3, static_cast<int>(file.size())), file);
    EXPECT_EQ(sc_.text(30, 7, 12), "Loading file");
    EXPECT_TRUE(sc_.attrs(30, 7, 12, 14));
    if (c.loads) {
      EXPECT_TRUE(map_is(edited_map()));
      EXPECT_STREQ(name, file.c_str());
      EXPECT_EQ(sc_.row(9), std::string(80, ' '));
    } else {
      EXPECT_TRUE(map_is(default_map()));
      EXPECT_STREQ(name, "");
      EXPECT_EQ(sc_.text(30, 9, 11), "Faulty file");
      EXPECT_TRUE(sc_.attrs(30, 9, 11, kFaulty));
      sc_.keys().key(' ');
      sc_.run([] { getch(); });
    }
  }
}

TEST_F(MapFileTest, LoadOfAFileThatCannotBeOpened) {
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  struct Case {
    std::string typed;
    const char* message;
    int col, row;
  };
  const Case cases[] = {
      {"", "Cannot open that file.", 20, 5},
      {path("none"), "Cannot open that file.", 20, 5},
      {path("dir"), "Faulty file", 30, 9},  // opens, but no byte can be read
  };
  install_map(edited_map());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::strcpy(name, "old.map");
    EXPECT_FALSE(load_from(c.typed));
    EXPECT_EQ(sc_.text(c.col, c.row, static_cast<int>(std::strlen(c.message))), c.message);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(map_is(edited_map()));
    sc_.keys().key(' ');
    sc_.run([] { getch(); });
  }
}

// The typed name goes straight into name, which takes 19 characters: further keys are refused.
TEST_F(MapFileTest, LoadNameIsBounded) {
  const std::string file = path("abcde");
  write_bytes(file, image_of(edited_map()));
  EXPECT_TRUE(load_from(file + "fghijklmnop"));
  EXPECT_STREQ(name, file.c_str());
  EXPECT_TRUE(map_is(edited_map()));
  EXPECT_EQ(sc_.text(43, 3, 20), file + " ");
}

TEST_F(MapFileTest, SaveThenLoadGivesBackTheMap) {
  const std::string file = path("t.map");
  install_map(edited_map());
  ASSERT_TRUE(save_as(file));
  setdefault();
  name[0] = '\0';
  ASSERT_TRUE(load_from(file));
  EXPECT_TRUE(map_is(edited_map()));
  EXPECT_EQ(pattern[3][0], 9);
  EXPECT_EQ(pattern[3][7], 22);
  EXPECT_STREQ(name, file.c_str());
}

// Neither command ever waits on something that is not a file on disc. Load refuses a FIFO that no one
// writes, a terminal and a device as a faulty file, having read nothing from them; save to a FIFO that no
// one reads cannot open it, at once.
TEST_F(MapFileTest, FifosAndDevicesNeverHang) {
  const std::string fifo = path("ff");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const test::Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string& terminal = pty.slave();
  ASSERT_LT(terminal.size(), 20u);
  // Whatever the terminal's far end types must stay there, not become map data.
  ASSERT_EQ(write(pty.master(), "abc\n", 4), 4);

  install_map(edited_map());
  for (const std::string& typed : {fifo, terminal, std::string("/dev/zero")}) {
    SCOPED_TRACE(typed);
    std::strcpy(name, "old.map");
    textattr(14);
    EXPECT_FALSE(load_from(typed));  // waits for the key after the message
    EXPECT_EQ(sc_.text(30, 9, 11), "Faulty file");
    EXPECT_TRUE(sc_.attrs(30, 9, 11, kFaulty));
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(map_is(edited_map()));
    sc_.keys().key(' ');
    sc_.run([] { getch(); });
  }

  std::strcpy(name, "old.map");
  EXPECT_FALSE(save_as(fifo, "y"));
  EXPECT_EQ(sc_.text(15, 8, 53), "Overwrite existing file ? [Y/N]Cannot open that file.");
  EXPECT_STREQ(name, "old.map");
  EXPECT_EQ(listing(), std::vector<std::string>{"ff"});
}

// After a failed load the editors' headers show no file, though the map is still the one loaded before.
TEST_F(MapFileTest, EditorHeadersAfterAFailedLoad) {
  const std::string good = path("g.map");
  write_bytes(good, image_of(edited_map()));
  ASSERT_TRUE(load_from(good));
  sc_.run([] { edit(); });
  EXPECT_EQ(sc_.text(31, 1, 7 + static_cast<int>(good.size())), "FILE = " + good);
  sc_.run([] { groupy(); });
  EXPECT_EQ(sc_.text(31, 1, 7 + static_cast<int>(good.size())), "FILE = " + good);

  const std::string bad = path("b.map");
  write_bytes(bad, Bytes(2111, 0));
  sc_.keys().text(bad).enter().key(' ');
  EXPECT_TRUE(sc_.run([] { load(); }));
  EXPECT_STREQ(name, "");
  EXPECT_TRUE(map_is(edited_map()));
  sc_.run([] { edit(); });
  EXPECT_EQ(sc_.text(31, 1, 7), std::string(7, ' '));
  sc_.run([] { groupy(); });
  EXPECT_EQ(sc_.text(31, 1, 7), std::string(7, ' '));
}

}  // namespace
}  // namespace kd714
