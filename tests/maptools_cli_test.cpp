// The map tools as users meet them: build/kd714 show, check, diff and import run on real files in a
// temporary folder, with their standard streams and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The child process changes its directory before it starts the program, so both of these paths
// must hold from any directory. The two macros expand to string literals, which the compiler joins
// with the text that follows them.
const std::string kBinary = KD714_BINARY_DIR "/kd714";
const std::string kFixtures = KD714_SOURCE_DIR "/tests/fixtures/maptools/";

// What one run left behind. A status of 0 to 255 is the program's own, 128 plus a signal number
// means a signal ended it, and -1 stays when the process could not be started or waited for.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a test
// that must tell a missing file from an empty one asks fs::exists as well.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before. The stream is flushed and closed when it goes out of scope,
// so a program started after this call finds all the bytes.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Splits at newlines and drops them. Empty text gives no lines, a last line counts with or without
// its newline, and blank lines in between are kept: "a\n\nb\n" gives three entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first and the last line of a text, empty when it has none.
std::string first_line(const std::string& text) {
  const auto lines = lines_of(text);
  return lines.empty() ? "" : lines.front();
}
std::string last_line(const std::string& text) {
  const auto lines = lines_of(text);
  return lines.empty() ? "" : lines.back();
}

// Gives each test a temporary folder of its own. The test reaches files there through at(), while
// the program gets bare names such as "in.map" and resolves them in the same folder, because run()
// starts it there. Messages can therefore be compared whole, without the folder's changing name in
// them.
class MapTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string and not a
    // temporary one; dir_ takes the name only afterwards.
    std::string pattern = (fs::temp_directory_path() / "kd714-maptools.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Runs also after a fatal assertion has ended a test early, so a failing test leaves no folder
  // either.
  void TearDown() override { fs::remove_all(dir_); }

  // The path for the test's own process, whose working directory is not the temporary folder. An
  // absolute name would replace dir_ altogether, as the / operator of paths does.
  fs::path at(const std::string& name) const { return dir_ / name; }

  // Runs kd714 with args in the temporary folder, standard input from the bytes given, without
  // KD714_NAMES unless env sets it ("NAME=VALUE" each).
  Outcome kd714(const std::vector<std::string>& args, const std::string& input = "",
                const std::vector<std::string>& env = {}) {
    return run(args, input, env, false);
  }

  // Runs kd714 with args in the temporary folder and its standard input closed.
  Outcome kd714_without_input(const std::vector<std::string>& args) { return run(args, "", {}, true); }

  // A map file of the fixture's text, made with import.
  std::string fixture_map(const std::string& fixture) {
    // The name returned is relative, such as "studio.map": pass it to kd714 as it is, but wrap it
    // in at() to read the file from the test. The status is checked with EXPECT because the fatal
    // assertions can be used only in functions that return nothing.
    const std::string name = fixture + ".map";
    const Outcome r = kd714({"import", kFixtures + fixture + ".txt", name});
    EXPECT_EQ(r.status, 0) << fixture << ": " << r.err;
    return name;
  }

  // As many bytes as a map file has, each drawn from the full range 0 to 255, so entries with
  // values outside the valid ranges occur too. The generator belongs to the caller, whose fixed
  // seed makes a failure repeatable. The distribution is over int because the standard does not
  // define it for char types.
  std::string random_bytes(std::mt19937& rng) {
    std::string bytes(2112, '\0');
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : bytes) b = static_cast<char>(byte(rng));
    return bytes;
  }

 private:
  // Runs kd714 in the temporary folder: standard input from .stdin, or closed.
  Outcome run(const std::vector<std::string>& args, const std::string& input,
              const std::vector<std::string>& env, bool input_closed) {
    // The input goes through a file in the temporary folder, which is written even when standard
    // input will be closed. A test that uses the name .stdin itself has to expect its content to
    // be replaced here.
    write_file(at(".stdin"), input);
    const pid_t pid = fork();
    if (pid == 0) {
      // _exit rather than exit, so that the child does not flush stream buffers or run exit
      // handlers it copied from the test process. Status 127 marks a failure to set up or start
      // the program, which keeps it apart from the statuses 0, 1 and 2 the tests expect.
      if (chdir(dir_.c_str()) != 0) _exit(127);
      // Removed before the given entries are added, so a value from the developer's own
      // environment cannot leak in while one from env still counts. The rest of the environment is
      // inherited, which is how a test can pass KD714_PORT with setenv.
      unsetenv("KD714_NAMES");
      // putenv keeps the pointer instead of copying the text. That holds here because env outlives
      // the loop and execv then builds the new program's environment from it.
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      const int in = input_closed ? -1 : open(".stdin", O_RDONLY);
      // Opened after chdir, hence relative to the temporary folder, and truncated so that nothing
      // of an earlier run is read as this one's output.
      const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if ((in < 0 && !input_closed) || out < 0 || err < 0) _exit(127);
      // Descriptor 0 is closed only after the output files are open. Closed earlier, it would be
      // the lowest free number and the next open would take it, so the program would find a file
      // where it should find nothing.
      if (input_closed) {
        close(0);
      } else {
        dup2(in, 0);
      }
      dup2(out, 1);
      dup2(err, 2);
      // By convention argv[0] names the program, and execv needs a null pointer at the end. It
      // takes pointers to non-const characters but does not change them, hence the casts.
      std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kBinary.c_str(), argv.data());
      // Reached only when execv fails, since on success it does not return.
      _exit(127);
    }
    Outcome result;
    int status = 0;
    // A failed fork gives -1 and so leaves through here, with the status of Outcome still -1 and
    // both texts empty.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    // A program ended by a signal has no exit status, so it gets the number a shell would show: an
    // abort, signal 6, becomes 134. A test that expects 2 thus fails on a crash instead of taking
    // it for a reported error.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after waitpid, when the output is complete. With files instead of pipes the
    // program cannot block on a full pipe while the test is waiting for it.
    result.out = read_file(at(".stdout"));
    result.err = read_file(at(".stderr"));
    return result;
  }

  fs::path dir_;
};

// Random bytes are mostly no sensible map, so this asks for more than correct values: the text and
// the JSON must carry any bit pattern without loss, or the final comparison fails.
TEST_F(MapTools, RandomFilesComeBackByteForByteThroughShowAndImport) {
  std::mt19937 rng(4800);
  for (int i = 0; i < 12; ++i) {
    const std::string bytes = random_bytes(rng);
    write_file(at("in.map"), bytes);
    // Every third file goes through JSON: of the twelve, numbers 2, 5, 8 and 11, and the other
    // eight through the text form.
    const bool as_json = i % 3 == 2;
    Outcome show = as_json ? kd714({"show", "--json", "in.map"}) : kd714({"show", "in.map"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.err, "");
    write_file(at("map.txt"), show.out);
    const Outcome import = kd714({"import", "map.txt", "out.map"});
    // Standard error is not compared for import, which tells there what it finds wrong in the map
    // even when it succeeds, and random maps give it plenty to tell.
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(import.out, "");
    ASSERT_EQ(read_file(at("out.map")), bytes) << "file " << i << (as_json ? " (JSON)" : "");
  }
}

TEST_F(MapTools, DashIsStandardInputAndOutput) {
  std::mt19937 rng(9600);
  const std::string bytes = random_bytes(rng);
  const Outcome show = kd714({"show", "-"}, bytes);
  ASSERT_EQ(show.status, 0) << show.err;
  // The first dash is the text to read and the second the place for the map, so the binary map
  // arrives on standard output and must hold nothing else.
  const Outcome import = kd714({"import", "-", "-"}, show.out);
  ASSERT_EQ(import.status, 0) << import.err;
  EXPECT_EQ(import.out, bytes);
  write_file(at("a.map"), bytes);
  EXPECT_EQ(kd714({"diff", "a.map", "-"}, bytes).status, 0);
  // Status 1, not 0, because the random map has findings. The option stands after the file here,
  // so options are taken in either place.
  EXPECT_EQ(kd714({"check", "-", "--json"}, bytes).status, 1);
  // One stream cannot supply two files: the first reader would use it up. The command must refuse
  // this instead of comparing the bytes with nothing.
  const Outcome twice = kd714({"diff", "-", "-"}, bytes);
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("only one of A and B can be standard input"), std::string::npos) << twice.err;
}

// Each bad text (its bad line at a known number) leaves no file behind, and an existing file as it was.
TEST_F(MapTools, ImportReportsEachBadLineWithItsNumberAndWritesNothing) {
  // One bad input and the message it must produce.
  struct Case {
    std::string text;
    std::string message;  // a whole line of standard error
  };
  // A valid line put before the bad ones, so that the expected line number is not just 1 and the
  // error count stays at one.
  const std::string good = "panel 1 switch 4 group 2\n";
  const Case cases[] = {
      {good + "panel 1 switch 33 plain\n", "kd714 import: bad.txt:2: switch 33 is out of range (1 to 32)"},
      {"# one\n\n" + good + "group 2 slots 4 4 x\n",
       "kd714 import: bad.txt:4: slot 3: 'x' is neither a number nor raw:0x.."},
      {good + good + "panel 1 switch 4 group 3\n",
       "kd714 import: bad.txt:3: panel 1 switch 4 is also given on line 1, with other values"},
      {"panel 2 switch 2 answer invert\n",
       "kd714 import: bad.txt:1: an answer switch takes source, destination or bits, not 'invert'"},
      {good + "\n\n\n\nplain 1 1\n",
       "kd714 import: bad.txt:6: a line starts with 'panel' or 'group', not 'plain'"},
      {"{\"panels\": [{\"panel\": 1}],\n \"groups\": [{\"group\": 0}]}",
       "kd714 import: bad.txt: /groups/0/group: 0 is out of range (1 to 8)"},
      {"{\"panels\": [\n\n  {\"panel\": }]}",
       "kd714 import: bad.txt:3: not valid JSON: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
  };
  // As long as a real map, so a wrongly replaced file could not be told by its size, only by its
  // bytes.
  const std::string old_bytes(2112, '\x07');
  for (const Case& c : cases) {
    write_file(at("bad.txt"), c.text);
    // Removed first so that a file written in an earlier round cannot be mistaken for one of this
    // round. Removing a file that does not exist is no error.
    fs::remove(at("new.map"));
    Outcome r = kd714({"import", "bad.txt", "new.map"});
    EXPECT_EQ(r.status, 2) << c.text;
    EXPECT_EQ(r.out, "");
    const auto err = lines_of(r.err);
    // Fatal, because the two lines are indexed right after it. Exactly two also means that one
    // mistake does not set off further messages.
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], c.message);
    EXPECT_EQ(err[1], "kd714 import: bad.txt: 1 error; new.map is not written");
    EXPECT_FALSE(fs::exists(at("new.map"))) << c.text;

    write_file(at("old.map"), old_bytes);
    r = kd714({"import", "bad.txt", "old.map"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(at("old.map")), old_bytes) << c.text;
  }
  // Every bad line, not only the first; standard input is named as such.
  const Outcome r = kd714({"import", "-", "x.map"}, "panel 0 switch 1 plain\n" + good + "group 9 slots\n");
  // The bad lines are 1 and 3 with a good one between them, so import goes on after an error and
  // still counts correctly. The group line has no slots either, but its number is the one thing
  // told.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines_of(r.err),
            (std::vector<std::string>{"kd714 import: standard input:1: panel 0 is out of range (1 to 32)",
                                      "kd714 import: standard input:3: group 9 is out of range (1 to 8)",
                                      "kd714 import: standard input: 2 errors; x.map is not written"}));
  EXPECT_FALSE(fs::exists(at("x.map")));
}

TEST_F(MapTools, ImportReplacesAnExistingFileWithTheMapOfTheText) {
  write_file(at("old.map"), std::string(2112, '\x07'));
  const Outcome r = kd714({"import", kFixtures + "studio.txt", "old.map"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Outcome show = kd714({"show", "old.map"});
  const auto lines = lines_of(show.out);
  // One line before the entries, 32 × 32 = 1024 switches and 8 groups make 1033. Panel p switch s
  // is therefore at index (p - 1) × 32 + s, which puts panel 2 switch 1 at 33, and group 1 follows
  // the last switch at 1025. The assertion is fatal because the indices below rely on it.
  ASSERT_EQ(lines.size(), 1033u);
  EXPECT_EQ(lines[4], "panel 1 switch 4 group 1");
  EXPECT_EQ(lines[5], "panel 1 switch 5 plain source 3 destination 12 invert");
  EXPECT_EQ(lines[6], "panel 1 switch 6 plain source 1 destination 6");
  EXPECT_EQ(lines[33], "panel 2 switch 1 answer source 2 destination 1");
  EXPECT_EQ(lines[1025], "group 1 slots 6 7 8 - - - - -");
}

// Notes alone leave the status at 0, and at least one finding makes it 1. A script can thus rely
// on the status without reading the lines.
TEST_F(MapTools, CheckTellsFindingsAndNotesWithItsStatus) {
  struct Case {
    std::string fixture;
    int status;
    std::vector<std::string> lines;
  };
  // "drawn" has two notes and no finding. "faulty" has four findings and one note, so its status
  // is 1. Its group 2 is reported twice for separate reasons: slot 4 holds 0x30, which is 48 and
  // beyond 32, and the order is wrong because 9 stands before 4 and an empty slot before a filled
  // one.
  const Case cases[] = {
      {"studio", 0, {}},
      {"drawn",
       0,
       {"panel 1 switch 4: note: group 1 source 9 becomes group 1 when its panel is drawn",
        "panel 2 switch 1: note: answer source 2 destination 1 bits 0x20 becomes answer source 2 destination "
        "1 "
        "when its panel is drawn"}},
      {"faulty",
       1,
       {"panel 1 switch 6: the control of group 1, which has switch 6 as a member",
        "panel 2 switch 1: note: answer source 5 destination 1 bits 0x20 becomes answer source 2 destination "
        "1 "
        "when its panel is drawn",
        "panel 3 switch 2: source raw:0x40 is outside 1 to 32",
        "group 2: slot 4 holds raw:0x30, neither a member 1 to 32 nor empty",
        "group 2: slots 9 4 - raw:0x30 - - - - are not ascending with the empty ones last"}},
  };
  // The lines are compared as a whole list, so their order counts too: by panel and switch first,
  // then the groups.
  for (const Case& c : cases) {
    const std::string map = fixture_map(c.fixture);
    const Outcome r = kd714({"check", map});
    EXPECT_EQ(r.status, c.status) << c.fixture;
    EXPECT_EQ(lines_of(r.out), c.lines) << c.fixture;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(MapTools, DiffTellsWhatDiffersWithItsStatus) {
  const std::string studio = fixture_map("studio");
  const std::string faulty = fixture_map("faulty");
  Outcome r = kd714({"diff", studio, studio});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = kd714({"diff", studio, faulty});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "panel 1 switch 6: plain source 1 destination 6 -> group 1",
                "panel 2 switch 1: answer source 2 destination 1 -> answer source 5 destination 1 bits 0x20",
                "panel 3 switch 2: source 3 -> raw:0x40",
                "group 2: slots - - - - - - - - -> 9 4 - raw:0x30 - - - -",
            }));
  EXPECT_EQ(r.err, "");
}

TEST_F(MapTools, JsonOfShowCheckAndDiffParses) {
  const std::string studio = fixture_map("studio");
  const std::string faulty = fixture_map("faulty");

  Outcome r = kd714({"show", "--json", studio});
  ASSERT_EQ(r.status, 0);
  // json::parse throws on anything that is not one whole JSON document, which the test framework
  // reports as a failure. Stray text on standard output would therefore be noticed here.
  const json map = json::parse(r.out);
  ASSERT_EQ(map["panels"].size(), 32u);
  // Positions count from 0 and panel and switch numbers from 1, so position 0 must say 1. The
  // checks are fatal to avoid up to a thousand repeated failures from one shift.
  for (std::size_t p = 0; p < 32; ++p) {
    ASSERT_EQ(map["panels"][p]["panel"], p + 1);
    ASSERT_EQ(map["panels"][p]["switches"].size(), 32u);
    for (std::size_t s = 0; s < 32; ++s) ASSERT_EQ(map["panels"][p]["switches"][s]["switch"], s + 1);
  }
  // Position 0, 3 is panel 1 switch 4, the group control that the text form shows at line index 4.
  const json& control = map["panels"][0]["switches"][3];
  EXPECT_EQ(control["kind"], "group");
  EXPECT_EQ(control["group"], 1);
  EXPECT_FALSE(control.contains("word"));  // its fields tell the entry
  const json& inverted = map["panels"][0]["switches"][4];
  EXPECT_EQ(inverted["kind"], "plain");
  EXPECT_EQ(inverted["source"], 3);
  EXPECT_EQ(inverted["destination"], 12);
  EXPECT_EQ(inverted["invert"], true);
  // Empty slots are null and keep their places, so the array has eight entries however few members
  // there are. Both sides are parsed values, so spacing does not matter.
  EXPECT_EQ(map["groups"][0]["slots"], json::parse("[6, 7, 8, null, null, null, null, null]"));

  r = kd714({"check", "--json", faulty});
  EXPECT_EQ(r.status, 1);
  const json findings = json::parse(r.out);
  ASSERT_TRUE(findings.is_array());
  // The same five entries as in the text form of check, in the same order; the note is at position
  // 1.
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(findings[0]["panel"], 1);
  EXPECT_EQ(findings[0]["switch"], 6);
  EXPECT_EQ(findings[0]["code"], "member-control");
  EXPECT_EQ(findings[0]["note"], false);
  EXPECT_EQ(findings[1]["note"], true);
  EXPECT_EQ(findings[3]["group"], 2);
  // A finding about a group leaves the panel key out instead of setting it to null. Absence has to
  // be asked with contains, since reading a missing key of a const object with [] is not defined
  // by the library.
  EXPECT_FALSE(findings[3].contains("panel"));
  EXPECT_EQ(findings[3]["code"], "slot-value");

  r = kd714({"check", "--json", studio});
  EXPECT_EQ(r.status, 0);
  // No findings still give a document, the empty array, so a consumer can parse the output without
  // a special case.
  EXPECT_EQ(json::parse(r.out), json::array());

  r = kd714({"diff", "--json", studio, faulty});
  EXPECT_EQ(r.status, 1);
  const json diff = json::parse(r.out);
  ASSERT_EQ(diff.size(), 4u);
  EXPECT_EQ(diff[0]["panel"], 1);
  EXPECT_EQ(diff[0]["switch"], 6);
  EXPECT_EQ(diff[0]["a"]["kind"], "plain");
  EXPECT_EQ(diff[0]["b"]["kind"], "group");
  EXPECT_EQ(diff[0]["b"]["group"], 1);
  EXPECT_EQ(diff[3]["group"], 2);
  // Position 3 is the difference in group 2. In studio its slots are empty, hence null.
  EXPECT_EQ(diff[3]["a"]["slots"][0], nullptr);
  // 48 is the 0x30 of the text form. Wrapped in an object, it cannot be mistaken for a member
  // number.
  EXPECT_EQ(diff[3]["b"]["slots"][3], json::parse(R"({"raw": 48})"));
}

// The names of the fixtures' panels, one of them a name that is markup.
const std::string kNames = "# the studio\n1 Producer\n2 Studio A\n3 <b>&\n12 MCR\n";

TEST_F(MapTools, NamesStandBesideTheNumbersAndTheTextStillImports) {
  const std::string studio = fixture_map("studio");
  const std::string faulty = fixture_map("faulty");
  write_file(at("studio.names"), kNames);

  Outcome r = kd714({"show", "--names", "studio.names", studio});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1033u);
  EXPECT_EQ(lines[4], "panel 1 switch 4 group 1  # Producer keys group 1: panel 6, panel 7, panel 8");
  EXPECT_EQ(lines[5],
            "panel 1 switch 5 plain source 3 destination 12 invert  # Producer hears <b>&, keys MCR");
  EXPECT_EQ(lines[33], "panel 2 switch 1 answer source 2 destination 1  # Studio A answers");
  EXPECT_EQ(lines[97],
            "panel 4 switch 1 plain source 4 destination 1  # panel 4 hears panel 4, keys Producer");
  EXPECT_EQ(lines[98],
            "panel 4 switch 2 plain source 4 destination 2  # panel 4 hears panel 4, keys Studio A");
  EXPECT_EQ(lines[100], "panel 4 switch 4 plain source 4 destination 4");  // no panel with a name in it
  EXPECT_EQ(lines[1025], "group 1 slots 6 7 8 - - - - -");
  Outcome back = kd714({"import", "-", "-"}, r.out);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, read_file(at(studio)));
  // KD714_NAMES gives the same; --names wins over it.
  EXPECT_EQ(kd714({"show", studio}, "", {"KD714_NAMES=studio.names"}).out, r.out);
  write_file(at("other.names"), "1 Elsewhere\n");
  EXPECT_EQ(kd714({"show", "--names", "studio.names", studio}, "", {"KD714_NAMES=other.names"}).out, r.out);

  r = kd714({"show", "--json", "--names", "studio.names", studio});
  ASSERT_EQ(r.status, 0) << r.err;
  const json map = json::parse(r.out);
  EXPECT_EQ(map["panels"][0]["name"], "Producer");
  EXPECT_EQ(map["panels"][3]["name"], nullptr);
  const json& inverted = map["panels"][0]["switches"][4];
  EXPECT_EQ(inverted["source"], 3);
  EXPECT_EQ(inverted["source_name"], "<b>&");
  EXPECT_EQ(inverted["destination_name"], "MCR");
  EXPECT_EQ(map["panels"][0]["switches"][3]["destination_name"], nullptr);  // a group control keys none
  back = kd714({"import", "-", "-"}, r.out);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, read_file(at(studio)));

  r = kd714({"diff", "--names", "studio.names", studio, faulty});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      lines_of(r.out),
      (std::vector<std::string>{
          "panel 1 Producer, switch 6: plain source 1 Producer destination 6 -> group 1",
          "panel 2 Studio A, switch 1: answer source 2 Studio A destination 1 Producer -> answer source 5 "
          "destination 1 Producer bits 0x20",
          "panel 3 <b>&, switch 2: source 3 <b>& -> raw:0x40",
          "group 2: slots - - - - - - - - -> 9 4 - raw:0x30 - - - -",
      }));
  // A switch that keeps its kind tells the fields that changed.
  write_file(at("moved.txt"),
             "panel 3 switch 5 plain destination 12\npanel 4 switch 1 plain source 2 invert\n");
  ASSERT_EQ(kd714({"import", "moved.txt", "moved.map"}).status, 0);
  r = kd714({"diff", "--names", "studio.names", "moved.map", studio});
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "panel 1 Producer, switch 4: plain source 1 Producer destination 4 -> group 1",
                "panel 1 Producer, switch 5: destination 5 -> 12 MCR, source 1 Producer -> 3 "
                "<b>&, not inverted -> invert",
                "panel 2 Studio A, switch 1: plain source 2 Studio A destination 1 Producer -> "
                "answer source 2 Studio A destination 1 Producer",
                "panel 2 Studio A, switch 2: plain source 2 Studio A destination 2 Studio A -> "
                "answer source 2 Studio A destination 9",
                "panel 3 <b>&, switch 5: destination 12 MCR -> 5",
                "panel 4 switch 1: source 2 Studio A -> 4, invert -> not inverted",
                "group 1: members none -> 6, 7, 8",
            }));
  r = kd714({"diff", "--json", "--names", "studio.names", studio, faulty});
  const json diff = json::parse(r.out);
  EXPECT_EQ(diff[0]["name"], "Producer");
  EXPECT_EQ(diff[0]["a"]["source_name"], "Producer");
  EXPECT_FALSE(diff[3].contains("name"));  // a group

  r = kd714({"check", "--names", "studio.names", faulty});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.out)[0],
            "panel 1 Producer, switch 6: the control of group 1, which has switch 6 as a member");
  EXPECT_EQ(
      lines_of(r.out)[1],
      "panel 2 Studio A, switch 1: note: answer source 5 destination 1 Producer bits 0x20 becomes answer "
      "source 2 Studio A destination 1 Producer when its panel is drawn");
  r = kd714({"check", "--json", "--names", "studio.names", faulty});
  EXPECT_EQ(json::parse(r.out)[2]["name"], "<b>&");
}

TEST_F(MapTools, ABadNamesFileIsTroubleWithEachBadLine) {
  const std::string studio = fixture_map("studio");
  write_file(at("bad.names"), "1 Producer\n33 Far\n# fine\n1 Again\n");
  for (const char* command : {"show", "check"}) {
    const Outcome r = kd714({command, "--names", "bad.names", studio});
    EXPECT_EQ(r.status, 2) << command;
    // The names are checked before anything is printed: a bad names file must not leave half a
    // listing on standard output.
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(lines_of(r.err),
              (std::vector<std::string>{
                  std::string("kd714 ") + command + ": bad.names:2: panel '33' is out of range (1 to 32)",
                  std::string("kd714 ") + command + ": bad.names:4: panel 1 is named on line 1 already"}));
  }
  // A file compared with itself would give 0, so status 2 can come only from the names. A variable
  // that points to a missing file is an error, not a reason to go on without names.
  Outcome r = kd714({"diff", studio, studio}, "", {"KD714_NAMES=nosuch.names"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kd714 diff: nosuch.names: No such file or directory\n");
  // An empty KD714_NAMES is no names.
  r = kd714({"show", studio}, "", {"KD714_NAMES="});
  // The same output as a run without the variable, not an attempt to open a file with an empty
  // name.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kd714({"show", studio}).out);
}

TEST_F(MapTools, MergeTakesEachSidesSwitchesInTheFormOfOurs) {
  const std::string base = fixture_map("studio");
  // Ours and theirs each change a neighbouring switch of panel 3; theirs also changes group 1.
  ASSERT_EQ(kd714({"show", base}).status, 0);
  // The complete text of the base, in which the lambda below replaces single entries. All inputs
  // and the expected result are made from it, so they differ just where the test intends.
  const std::string base_text = kd714({"show", base}).out;
  // Works on a copy, so base_text stays as it was for the next call. If the entry is not found,
  // the expectation names it and replace then throws for the position past the end, which ends the
  // test instead of going on with an unchanged text.
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = base_text;
    const std::size_t at_line = text.find(from);
    EXPECT_NE(at_line, std::string::npos) << from;
    return text.replace(at_line, from.size(), to);
  };
  write_file(at("base.txt"), base_text);
  // The two sides change adjacent lines. A merge that works by lines usually takes that for a
  // conflict; one that works by switch can accept both.
  write_file(at("ours.txt"), changed("panel 3 switch 7 plain source 3 destination 7",
                                     "panel 3 switch 7 plain source 3 destination 9"));
  write_file(at("theirs.txt"), changed("panel 3 switch 8 plain source 3 destination 8",
                                       "panel 3 switch 8 answer source 3 destination 1"));
  ASSERT_EQ(kd714({"import", "ours.txt", "ours.map"}).status, 0);
  ASSERT_EQ(kd714({"import", "theirs.txt", "theirs.map"}).status, 0);
  write_file(
      at("expected.txt"),
      changed(
          "panel 3 switch 7 plain source 3 destination 7\npanel 3 switch 8 plain source 3 destination 8",
          "panel 3 switch 7 plain source 3 destination 9\npanel 3 switch 8 answer source 3 destination 1"));
  ASSERT_EQ(kd714({"import", "expected.txt", "expected.map"}).status, 0);
  // The map is built by import from the text with both changes, so the merge is checked against a
  // result that merge itself did not make.
  const std::string expected = read_file(at("expected.map"));

  // Every mix of forms; the output takes the form of OURS.
  struct Case {
    // args[2] is OURS, after the command and BASE. The failure messages print it because the form
    // of that file decides the form of the output.
    std::vector<std::string> args;
    bool map_out;
  };
  const Case cases[] = {
      {{"merge", base, "ours.map", "theirs.map", "-o", "out"}, true},
      {{"merge", "base.txt", "ours.txt", "theirs.txt", "-o", "out"}, false},
      {{"merge", "base.txt", "ours.map", "theirs.txt", "-o", "out"}, true},
      {{"merge", base, "ours.txt", "theirs.map", "-o", "out"}, false},
  };
  for (const Case& c : cases) {
    // Without this, a merge that wrote nothing could pass on the output of the round before.
    fs::remove(at("out"));
    const Outcome r = kd714(c.args);
    EXPECT_EQ(r.status, 0) << c.args[2] << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (c.map_out) {
      EXPECT_EQ(read_file(at("out")), expected) << c.args[2];
    } else {
      EXPECT_EQ(read_file(at("out")), read_file(at("expected.txt"))) << c.args[2];
    }
  }
  // Standard output without -o, standard input for one side; in place, as git's driver writes it.
  Outcome r = kd714({"merge", base, "-", "theirs.map"}, read_file(at("ours.map")));
  // The dash stands for OURS, given as map bytes, so the output is a map as well.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // The output is also one of the inputs, which import refuses but merge has to allow. OURS must
  // therefore be read completely before it is replaced.
  r = kd714({"merge", "base.txt", "ours.txt", "theirs.txt", "-o", "ours.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(at("ours.txt")), read_file(at("expected.txt")));
}

TEST_F(MapTools, MergeConflictsWhereBothSidesChangedASwitchDifferently) {
  const std::string base = fixture_map("studio");
  write_file(at("studio.names"), kNames);
  write_file(at("ours.txt"), "panel 1 switch 5 plain source 3 destination 2\ngroup 1 slots 6 7\n");
  write_file(at("theirs.txt"),
             "panel 1 switch 5 plain source 2 destination 12 invert\ngroup 1 slots 6 7 8 9\n");
  ASSERT_EQ(kd714({"import", "ours.txt", "ours.map"}).status, 0);
  Outcome r = kd714({"merge", "--names", "studio.names", base, "ours.map", "theirs.txt", "-o", "out.map"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      lines_of(r.err),
      (std::vector<std::string>{
          "kd714 merge: ours.map: panel 1 Producer, switch 5: changed differently on both sides: base plain "
          "source 3 <b>& destination 12 MCR invert; ours plain source 3 <b>& destination 2 Studio A; theirs "
          "plain source 2 Studio A destination 12 MCR invert",
          "kd714 merge: ours.map: group 1: changed differently on both sides: base slots 6 7 8 - - - - -; "
          "ours slots 6 7 - - - - - -; theirs slots 6 7 8 9 - - - -",
      }));
  EXPECT_EQ(read_file(at("out.map")), read_file(at("ours.map")));  // a map file keeps our values
  r = kd714({"merge", base, "ours.txt", "theirs.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "<<<<<<< ours.txt\n"
            "panel 1 switch 5 plain source 3 destination 2\n"
            "=======\n"
            "panel 1 switch 5 plain source 2 destination 12 invert\n"
            ">>>>>>> theirs.txt\n"
            "<<<<<<< ours.txt\n"
            "group 1 slots 6 7\n"
            "=======\n"
            "group 1 slots 6 7 8 9\n"
            ">>>>>>> theirs.txt\n");
}

TEST_F(MapTools, MergeTroubleWritesNothing) {
  const std::string base = fixture_map("studio");
  write_file(at("bad.txt"), "panel 1 switch 1 plain\n<<<<<<< left\n");
  write_file(at("short.map"), std::string(2111, '\0'));
  write_file(at("out.map"), "old");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // a whole line of standard error
  };
  const Case cases[] = {
      {{"merge", base, "bad.txt", base, "-o", "out.map"}, "kd714 merge: bad.txt:2: "},
      {{"merge", base, base, "nosuch.map", "-o", "out.map"},
       "kd714 merge: nosuch.map: No such file or directory"},
      {{"merge", "-", "-", base, "-o", "out.map"},
       "kd714 merge: only one of BASE, OURS and THEIRS can be standard input"},
      {{"merge", base, base, base, "-o", "no/such/out.map"},
       "kd714 merge: no/such/out.map: cannot be created"},
      {{"merge", base, base}, "kd714 merge: THEIRS is missing; see 'kd714 merge --help'"},
      {{"merge", base, "short.map", base, "-o", "out.map"},
       "kd714 merge: short.map: not a map file (2111 bytes; a map file has 2112), nor its text form or JSON"},
  };
  for (const Case& c : cases) {
    const Outcome r = kd714(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "got: " << r.err << "want: " << c.message;
    EXPECT_EQ(read_file(at("out.map")), "old") << c.message;
  }
}

// Every message is one line in one form: "kd714 COMMAND: FILE: reason".
TEST_F(MapTools, TroubleIsStatusTwoWithAMessageNamingTheCommandAndTheFile) {
  // One byte too few, the exact size and clearly too many, to test the size check from both sides.
  write_file(at("short.map"), std::string(2111, '\0'));
  write_file(at("good.map"), std::string(2112, '\0'));
  write_file(at("long.map"), std::string(3000, '\0'));
  fs::create_directory(at("folder"));
  struct Case {
    std::vector<std::string> args;
    std::string start;      // how standard error starts: the command, then the file
    std::string reason;     // a part of the rest
    std::size_t lines = 1;  // an import that could not read its text also says that it wrote nothing
  };
  const std::string studio = kFixtures + "studio.txt";
  // /dev/zero never ends, so the program has to stop reading soon after 2112 bytes and cannot give
  // a total, as it does for the short and long files. An import that fails on its input has two
  // lines, the reason and the note that nothing was written; one that fails on its output has a
  // single line.
  const Case cases[] = {
      {{"show", "nosuch.map"}, "kd714 show: nosuch.map: ", "No such file or directory"},
      {{"check", "short.map"},
       "kd714 check: short.map: ",
       "not a map file (2111 bytes; a map file has 2112)"},
      {{"check", "long.map"}, "kd714 check: long.map: ", "not a map file (3000 bytes; a map file has 2112)"},
      {{"show", "/dev/zero"}, "kd714 show: /dev/zero: ", "not a map file (more than 2112 bytes"},
      {{"show", "folder"}, "kd714 show: folder: ", "Is a directory"},
      {{"import", "folder", "out.map"}, "kd714 import: folder: ", "Is a directory", 2},
      {{"diff", "good.map", "nosuch.map"}, "kd714 diff: nosuch.map: ", "No such file or directory"},
      {{"diff", "short.map", "good.map"}, "kd714 diff: short.map: ", "not a map file"},
      {{"diff", "-", "-"}, "kd714 diff: ", "only one of A and B can be standard input"},
      {{"import", "nosuch.txt", "out.map"}, "kd714 import: nosuch.txt: ", "No such file or directory", 2},
      {{"import", studio, "no/such/folder/out.map"},
       "kd714 import: no/such/folder/out.map: ",
       "cannot be created or opened for writing: No such file or directory"},
      {{"report", "nosuch.map"}, "kd714 report: nosuch.map: ", "No such file or directory"},
  };
  for (const Case& c : cases) {
    const Outcome r = kd714(c.args);
    EXPECT_EQ(r.status, 2) << c.start;
    EXPECT_EQ(r.out, "") << c.start;
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(r.err.rfind(c.start, 0), 0u) << "got: " << r.err << "want: " << c.start;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << "got: " << r.err << "want: " << c.reason;
    EXPECT_EQ(lines_of(r.err).size(), c.lines) << r.err;
  }
}

// A file system that takes no more bytes, or none at all: the message gives the system's reason, as every
// other message does, and the old file keeps its bytes. On a small tmpfs of the test's own.
TEST_F(MapTools, AFullOrReadOnlyFileSystemIsToldWithTheSystemsReason) {
  const fs::path mount_point = at("small");
  fs::create_directory(mount_point);
  // Mounting needs privileges that an ordinary user or a container often lacks, so a failure skips
  // the test instead of failing it.
  if (mount("kd714-test", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  // Unmounts when the test body ends, also through a fatal assertion, and so before TearDown.
  // Otherwise remove_all would meet a mount point it cannot remove and, later in the test, files
  // on a read-only file system. MNT_DETACH lets this succeed even if something there is still in
  // use.
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const std::string studio = kFixtures + "studio.txt";
  // Written before the space is filled, while there is still room for it.
  write_file(mount_point / "studio.map", "old");
  {
    // The rest of the space filled, up to the last byte the file system takes.
    std::ofstream fill(mount_point / "fill", std::ios::binary);
    // The file system holds 64 KiB, about 16 blocks of this size, so the loop soon ends when a
    // write fails and the stream turns false.
    const std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  Outcome r = kd714({"import", studio, "small/studio.map"});
  EXPECT_EQ(r.status, 2);
  // With no space left, the new map cannot replace the old file, and the message says so. The read
  // below confirms it: had the program truncated the file first, "old" would be gone.
  EXPECT_EQ(
      r.err,
      "kd714 import: small/studio.map: cannot be written (the old file, if any, is as it was): No space "
      "left on device\n");
  EXPECT_EQ(read_file(mount_point / "studio.map"), "old");

  // The remount needs all files there closed for writing, which is why the filling stream lives in
  // a block of its own that has ended by now.
  ASSERT_EQ(mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  // An existing file and a new one must give the same message, since neither can be opened for
  // writing.
  for (const std::string name : {"small/studio.map", "small/new.map"}) {
    r = kd714({"import", studio, name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kd714 import: " + name + ": cannot be created or opened for writing: Read-only file system\n");
  }
  EXPECT_EQ(read_file(mount_point / "studio.map"), "old");
}

// A bad command line gets one line in the program's words, which ends by pointing at the help of the
// command it was for, and status 2; nothing is read, written or sent.
TEST_F(MapTools, BadUsageIsToldInTheProgramsWordsWithTheHelpToSee) {
  write_file(at("good.map"), std::string(2112, '\0'));
  // Were a bad --port taken after all, the exchange would find no unit at once instead of waiting.
  setenv("KD714_PORT", at("no-port").c_str(), 1);
  // A command line and the one line it must produce, without its newline.
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the whole of standard error
  };
  // The tail shared by four of the cases below. It names the help of read, so a case for another
  // command cannot use it.
  const std::string seconds = "is not a number of seconds (0.001 to 86400); see 'kd714 read --help'";
  const std::string empty_port = "--port: an empty name names no device; see ";
  // For --timeout, '1s', 'nan', 'inf' and the empty text are no numbers of seconds, while '-1' and
  // '0' are numbers outside the range and get another message. An empty --port is refused even
  // after a good one. A mistake before any command is known points to the general help, otherwise
  // to the help of that command.
  const Case cases[] = {
      {{"bogus"}, "kd714: 'bogus' is not a command; see 'kd714 --help'"},
      {{"--bogus"}, "kd714: '--bogus' is not an option; see 'kd714 --help'"},
      {{"--bogus", "show", "good.map"}, "kd714: '--bogus' is not an option; see 'kd714 --help'"},
      {{"show"}, "kd714 show: FILE is missing; see 'kd714 show --help'"},
      {{"diff", "good.map"}, "kd714 diff: B is missing; see 'kd714 diff --help'"},
      {{"show", "--yaml", "good.map"}, "kd714 show: '--yaml' is not an option; see 'kd714 show --help'"},
      {{"show", "good.map", "good.map"},
       "kd714 show: 'good.map' is one argument too many; see 'kd714 show --help'"},
      {{"show", "-x.map"},
       "kd714 show: '-x.map' is not an option; a file whose name begins with '-' is given as './-x.map' or "
       "after '--'; see 'kd714 show --help'"},
      {{"report", "--title"}, "kd714 report: --title TEXT: TEXT is missing; see 'kd714 report --help'"},
      {{"read", "--timeout", "1s", "x.map"}, "kd714 read: --timeout: '1s' " + seconds},
      {{"read", "--timeout", "nan", "x.map"}, "kd714 read: --timeout: 'nan' " + seconds},
      {{"read", "--timeout", "inf", "x.map"}, "kd714 read: --timeout: 'inf' " + seconds},
      {{"read", "--timeout", "", "x.map"}, "kd714 read: --timeout: '' " + seconds},
      {{"read", "--timeout", "-1", "x.map"},
       "kd714 read: --timeout: '-1' is outside 0.001 to 86400 seconds; see 'kd714 read --help'"},
      {{"send", "--timeout", "0", "good.map"},
       "kd714 send: --timeout: '0' is outside 0.001 to 86400 seconds; see 'kd714 send --help'"},
      {{"read", "--port", "", "x.map"}, "kd714 read: " + empty_port + "'kd714 read --help'"},
      {{"send", "--port", "", "good.map"}, "kd714 send: " + empty_port + "'kd714 send --help'"},
      {{"send", "--port", "a", "--port", "", "good.map"},
       "kd714 send: " + empty_port + "'kd714 send --help'"},
      {{"port", "--port", ""}, "kd714 port: " + empty_port + "'kd714 port --help'"},
      {{"--port", ""}, "kd714: " + empty_port + "'kd714 --help'"},
      {{"read", "--port"}, "kd714 read: --port DEV: DEV is missing; see 'kd714 read --help'"},
      // The program's --port before a command: the hint is one that the command accepts.
      {{"--port", "/dev/x", "show", "good.map"},
       "kd714: --port is the interactive program's; kd714 show uses no port; see 'kd714 --help'"},
      {{"--port", "/dev/x", "send", "good.map"},
       "kd714: --port goes after the command that uses it: kd714 send --port DEV ...; see 'kd714 send "
       "--help'"},
  };
  for (const Case& c : cases) {
    const Outcome r = kd714(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // Compared whole, so a second line or extra text from the option parser would fail the test.
    EXPECT_EQ(r.err, c.message + "\n");
  }
  // x.map is the file the read commands above were to write, so none of them got that far.
  EXPECT_FALSE(fs::exists(at("x.map")));
  // What the hint names is taken.
  write_file(at("-x.map"), std::string(2112, '\0'));
  // Both ways name the same file, "-x.map" in the temporary folder: the first hides the dash
  // behind "./", the second ends the options.
  for (const auto& args : {std::vector<std::string>{"show", "./-x.map"}, {"show", "--", "-x.map"}}) {
    const Outcome r = kd714(args);
    EXPECT_EQ(r.status, 0) << args.back() << ": " << r.err;
  }
  // The variable belongs to the whole test process, and the programs of later tests would inherit
  // it. The checks above are all non-fatal, so none of them ends the body before this line.
  unsetenv("KD714_PORT");
}

TEST_F(MapTools, HelpGoesToStandardOutput) {
  const Outcome r = kd714({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Every command that the help lists (a line naming a command names it alone makes only its own set of
  // commands) has the same usage line in its own help.
  std::vector<std::pair<std::string, std::string>> listed;  // each command and its usage line
  bool in_usage = false;
  for (const std::string& line : lines_of(r.out)) {
    if (line.rfind("  kd714 ", 0) == 0)
      listed.emplace_back(line.substr(8, line.find(' ', 8) - 8), line.substr(2));
    else if (in_usage && line.rfind("        ", 0) == 0)  // a usage line's continuation
      listed.back().second += " " + line.substr(8);
    in_usage = line.rfind("  kd714 ", 0) == 0 || (in_usage && line.rfind("        ", 0) == 0);
  }
  EXPECT_GE(listed.size(), 11u) << r.out;
  for (const auto& [command, usage] : listed) {
    const Outcome own = kd714({command, "--help"});
    EXPECT_EQ(own.status, 0) << command << ": " << own.err;
    EXPECT_EQ(own.err, "");
    // Its own usage line, with the lines that continue it where it wraps between whole options.
    std::string own_usage;
    for (const std::string& line : lines_of(own.out)) {
      if (own_usage.empty())
        own_usage = line;
      else if (line.rfind("       ", 0) == 0)
        own_usage += " " + line.substr(7);
      else
        break;
    }
    EXPECT_EQ(own_usage, "Usage: " + usage);
  }
  // Each command's usage line in the list of commands, which only the help prints.
  for (const char* usage :
       {"show [--json] [--names FILE] FILE", "check [--json] [--names FILE] FILE",
        "diff [--json] [--names FILE] A B", "import TEXT FILE",
        "merge [--output OUT] [-L LABEL]... [--path NAME] [--names FILE] BASE\n        OURS THEIRS",
        "read [--port DEV] [--timeout SECONDS] [--quiet] FILE",
        "send [--port DEV]... [--verify] [--names FILE] [--timeout SECONDS]\n        [--quiet] FILE",
        "verify [--port DEV]... [--names FILE] [--timeout SECONDS] [--quiet] FILE",
        "port [--port DEV] [PORT]", "report [--output OUT.html] [--title TEXT] [--names FILE] FILE"})
    EXPECT_NE(r.out.find(std::string("\n  kd714 ") + usage + "\n"), std::string::npos) << usage;
}

// A command's help names its arguments and the values of its options by what they are, in the words of
// its usage line, and none by the parser's types.
TEST_F(MapTools, HelpNamesArgumentsAndValuesByWhatTheyAre) {
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> lines;  // lines of the help, whole
  };
  const Case cases[] = {
      {{"show"},
       {"Usage: kd714 show [--json] [--names FILE] FILE",
        "Arguments:", "  FILE  the map file, its text form or its JSON (- for standard input)",
        "  --json        one JSON document instead of the text form",
        "  --names FILE  the names of the panels, one 'NUMBER NAME' a line (else"}},
      {{"import"}, {"Usage: kd714 import TEXT FILE", "  TEXT  the text (- for standard input)"}},
      {{"read"},
       {"Usage: kd714 read [--port DEV] [--timeout SECONDS] [--quiet] FILE",
        "  --port DEV         a serial device or a port URL (else KD714_PORT, else",
        "  --timeout SECONDS  seconds for every wait (default 5 for an answer and between",
        "  -q, --quiet        no live progress lines, and no line for a port or unit that"}},
      {{"send"},
       {"  --timeout SECONDS  seconds for every wait (default 5 for an answer and between",
        "                     characters, 30 for a send's reply)"}},
      {{"fleet", "status"},
       {"Usage: kd714 fleet status [--units FILE] [--timeout SECONDS] [--diff] [--json]",
        "       [--nagios] [--metrics FILE] [--state FILE] [--quiet] [--wait SECONDS]", "       [UNIT...]"}},
      {{"fleet", "plan"},
       {"  --timeout SECONDS  seconds for every wait (default 5 for an answer and between",
        "                     characters)",
        "  -q, --quiet        no live progress lines, and no line for a port or unit that"}},
      {{"report"}, {"  -o, --output OUT.html  where the page goes (default: standard output)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.command;
    args.emplace_back("--help");
    const Outcome r = kd714(args);
    EXPECT_EQ(r.status, 0);
    const auto lines = lines_of(r.out);
    for (const std::string& line : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << r.out;
    for (const char* parser_word : {"TEXT REQUIRED", "FLOAT", "[OPTIONS]", "Positionals"})
      EXPECT_EQ(r.out.find(parser_word), std::string::npos) << parser_word << " in\n" << r.out;
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  }
}

// Nothing to read is no map: an empty input (a failed command before the pipe), blanks alone, an input
// that cannot be read or is endless each leave the file as it was, with status 2. Comments alone, such
// as the header, are the default map.
TEST_F(MapTools, ImportRefusesAnInputWithNoMapAndKeepsTheFile) {
  fs::create_directory(at("folder"));
  // One long comment, 5 MiB without a newline. Comments alone are valid, so the length is the sole
  // reason to refuse it.
  write_file(at("huge.txt"), std::string(5 * 1024 * 1024, '#'));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;  // a part of standard error
  };
  // The third input is a UTF-8 byte order mark and a newline, which counts as blank although it
  // has bytes. /dev/zero has no end, so the limit of 4 MiB must apply while reading and not after
  // it.
  const Case cases[] = {
      {{"import", "-", "old.map"},
       "",
       "standard input: empty, no line of the text form or of JSON; old.map is not written"},
      {{"import", "-", "old.map"}, "\n  \t\r\n\n", "standard input: only blank lines"},
      {{"import", "-", "old.map"}, "\xEF\xBB\xBF\n", "standard input: only blank lines"},
      {{"import", "/dev/zero", "old.map"},
       "",
       "/dev/zero: longer than 4 MiB, far longer than the text of any map"},
      {{"import", "huge.txt", "old.map"}, "", "huge.txt: longer than 4 MiB"},
      {{"import", "folder", "old.map"}, "", "folder: cannot be read: Is a directory"},
      {{"import", "nosuch.txt", "old.map"}, "", "nosuch.txt: No such file or directory"},
  };
  const std::string old_bytes(2112, '\x07');
  for (const Case& c : cases) {
    // Written anew in each round, so that damage by one case does not show up as the failure of
    // the next.
    write_file(at("old.map"), old_bytes);
    const Outcome r = kd714(c.args, c.input);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "got: " << r.err << "want: " << c.message;
    EXPECT_EQ(read_file(at("old.map")), old_bytes) << c.message;
  }
  // A closed standard input is an error of its own and must not pass for an empty one: the reason
  // is the system's text for a bad descriptor.
  const Outcome closed = kd714_without_input({"import", "-", "old.map"});
  EXPECT_EQ(closed.status, 2);
  EXPECT_NE(closed.err.find("standard input: cannot be read: Bad file descriptor"), std::string::npos)
      << closed.err;
  EXPECT_EQ(read_file(at("old.map")), old_bytes);

  // The counterpart to the refusals: a header without entries is a text with everything left at
  // its default, so the old file is replaced by the default map kept in the source tree.
  const Outcome header = kd714({"import", "-", "old.map"}, "# kd714 map text 1\n");
  EXPECT_EQ(header.status, 0) << header.err;
  EXPECT_EQ(read_file(at("old.map")), read_file(KD714_SOURCE_DIR "/fuzz/corpus/mapfile/default.map"));
}

// The output may not name the input: the text would be replaced by the map made from it.
TEST_F(MapTools, ImportRefusesToWriteOverItsInput) {
  const std::string text = read_file(kFixtures + "studio.txt");
  write_file(at("x.txt"), text);
  // The target is relative to the link's own folder, so the link leads to x.txt beside it.
  fs::create_symlink("x.txt", at("link.txt"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The same name, another spelling of it and a symbolic link: the second and third can be caught
  // only by comparing the files and not their names. Those two messages add the input's name,
  // since it differs from the output's.
  const Case cases[] = {
      {{"import", "x.txt", "x.txt"}, "x.txt: is also the input; the output must be another file"},
      {{"import", "x.txt", "./x.txt"}, "./x.txt: is also the input (x.txt)"},
      {{"import", "x.txt", "link.txt"}, "link.txt: is also the input (x.txt)"},
  };
  for (const Case& c : cases) {
    const Outcome r = kd714(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "got: " << r.err << "want: " << c.message;
    EXPECT_EQ(read_file(at("x.txt")), text) << c.message;
  }
  // Standard input is the file .stdin here.
  const Outcome r = kd714({"import", "-", ".stdin"}, text);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(".stdin: is also the input (standard input)"), std::string::npos) << r.err;
  // run() wrote the text to this file just before the program started, so finding it unchanged
  // shows that import did not write over it.
  EXPECT_EQ(read_file(at(".stdin")), text);
}

// Findings do not stop an import: the map is written with status 0, and the findings go to
// standard error as notes.
TEST_F(MapTools, ImportTellsWhatCheckFindsInTheMapItWrites) {
  const std::string faulty = fixture_map("faulty");
  Outcome r = kd714({"import", kFixtures + "faulty.txt", "again.map"});
  EXPECT_EQ(r.status, 0);
  // Four lines, while check gives five for this map: the one about panel 2 switch 1, a note there,
  // is left out here.
  EXPECT_EQ(
      lines_of(r.err),
      (std::vector<std::string>{
          "kd714 import: again.map: note: panel 1 switch 6: the control of group 1, which has switch 6 as a "
          "member",
          "kd714 import: again.map: note: panel 3 switch 2: source raw:0x40 is outside 1 to 32",
          "kd714 import: again.map: note: group 2: slot 4 holds raw:0x30, neither a member 1 to 32 nor empty",
          "kd714 import: again.map: note: group 2: slots 9 4 - raw:0x30 - - - - are not ascending with the "
          "empty ones "
          "last"}));
  // faulty.map came from the same text, so the findings did not alter what was written.
  EXPECT_EQ(read_file(at("again.map")), read_file(at(faulty)));
  // Notes of check alone (entries that drawing their panel changes) are no finding.
  r = kd714({"import", kFixtures + "drawn.txt", "drawn.map"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Whatever the JSON library refuses is the text's error with its line: never an abort.
TEST_F(MapTools, ImportTellsEveryErrorOfTheJsonLibraryWithItsLine) {
  // 100000 objects opened inside one another and none closed. A parser that calls itself for each
  // level could run out of stack, so the depth has to be limited while reading.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  struct Case {
    std::string text;
    std::string message;
  };
  // 1e400 is beyond the largest double, about 1.8e308. A key given twice is something JSON parsers
  // commonly accept, keeping one of the values; here it must be an error that names both lines.
  const Case cases[] = {
      {"{\"x\":1e400}\n", "kd714 import: bad.txt:1: not valid JSON: number overflow parsing '1e400'"},
      {"{\"groups\": [],\n \"groups\": []}",
       "kd714 import: bad.txt:2: the key \"groups\" is given twice in one object (first on line 1)"},
      {deep, "kd714 import: bad.txt:1: the values are nested more than 8 deep, deeper than any map"},
  };
  for (const Case& c : cases) {
    write_file(at("bad.txt"), c.text);
    const Outcome r = kd714({"import", "bad.txt", "new.map"});
    // An abort would appear as 134 from run(), so this also shows that the program ended by
    // itself.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{
                                   c.message, "kd714 import: bad.txt: 1 error; new.map is not written"}));
    EXPECT_FALSE(fs::exists(at("new.map")));
  }
}

// The edit a script makes with jq on show --json: a field of a switch changed, the rest as printed.
TEST_F(MapTools, JsonWithAFieldEditedImportsAsEdited) {
  const std::string studio = fixture_map("studio");
  json map = json::parse(kd714({"show", "--json", studio}).out);
  // Position 0, 4 is panel 1 switch 5 and position 1, 1 below is panel 2 switch 2. The other
  // fields of both entries stay as printed, as a script would leave them.
  map["panels"][0]["switches"][4]["destination"] = 20;
  map["panels"][1]["switches"][1]["source"] = 7;
  // The library keeps object keys sorted, so their order may differ from the one show printed, and
  // import must not depend on it.
  write_file(at("edited.json"), map.dump(2));
  const Outcome r = kd714({"import", "edited.json", "edited.map"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(kd714({"show", "edited.map"}).out);
  ASSERT_EQ(lines.size(), 1033u);
  EXPECT_EQ(lines[5], "panel 1 switch 5 plain source 3 destination 20 invert");
  // Index 32 + 2 = 34. The source is the new 7, while the kind and destination 9 are those of
  // studio.
  EXPECT_EQ(lines[34], "panel 2 switch 2 answer source 7 destination 9");
}

// The names are labels: a bad line of KD714_NAMES' file is a warning, and the commands that name panels
// go on with the other names; a command that names none never reads the file. A file given with
// --names must be right (ABadNamesFileIsTroubleWithEachBadLine).
TEST_F(MapTools, ABadLineOfTheNamesOfTheEnvironmentIsAWarningAndTheCommandGoesOn) {
  const std::string studio = fixture_map("studio");
  const std::string faulty = fixture_map("faulty");
  write_file(at("bad.names"), "1 Producer\n33 Far\n");
  const std::vector<std::string> env{"KD714_NAMES=bad.names"};
  const std::string warning =
      ": bad.names:2: warning: panel '33' is out of range (1 to 32); the line is left out";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named;  // a part of the output that carries the good line's name
  };
  const Case cases[] = {
      {{"show", studio}, 0, "# Producer keys group 1"},
      {{"check", faulty}, 1, "panel 1 Producer, switch 6:"},
      {{"diff", studio, faulty}, 1, "panel 1 Producer, switch 6:"},
      {{"report", studio}, 0, "Producer"},
      {{"merge", studio, studio, faulty}, 0, ""},
  };
  for (const Case& c : cases) {
    const Outcome r = kd714(c.args, "", env);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "kd714 " + c.args[0] + warning + "\n") << c.args[0];
    EXPECT_NE(r.out.find(c.named), std::string::npos) << c.args[0];
  }
  // A send without --verify names no panel: it never reads the names (here its port is missing).
  const Outcome send = kd714({"send", "--port", at("no-such-port").string(), studio}, "", env);
  EXPECT_EQ(send.status, 1) << send.err;
  EXPECT_EQ(send.err.find("bad.names"), std::string::npos) << send.err;
  // Two panels of one name: a warning, and both keep it.
  write_file(at("twice.names"), "1 Studio A\n2 Studio A\n");
  const Outcome twice = kd714({"diff", "--names", "twice.names", studio, faulty});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "kd714 diff: twice.names:2: warning: panel 2 has the name of panel 1 (line 1)\n");
  EXPECT_NE(twice.out.find("panel 2 Studio A, switch 1:"), std::string::npos) << twice.out;
}

// diff tells one form with names or without: the fields that changed, each number with its name where
// there are names, the members of a group too.
TEST_F(MapTools, DiffTellsTheChangedFieldsAndNamesTheMembersOfAGroup) {
  const std::string studio = fixture_map("studio");
  std::string moved = read_file(kFixtures + "studio.txt");
  const std::string from = "panel 1 switch 5 plain source 3 destination 12 invert";
  ASSERT_NE(moved.find(from), std::string::npos);
  moved.replace(moved.find(from), from.size(), "panel 1 switch 5 plain source 3 destination 9 invert");
  write_file(at("moved.txt"), moved + "group 2 slots 6 7 8\n");
  ASSERT_EQ(kd714({"import", "moved.txt", "moved.map"}).status, 0);
  write_file(at("studio.names"), "6 Studio A\n9 Studio C\n");
  Outcome r = kd714({"diff", studio, "moved.map"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"panel 1 switch 5: destination 12 -> 9",
                                                       "group 2: members none -> 6 7 8"}));
  r = kd714({"diff", "--names", "studio.names", studio, "moved.map"});
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"panel 1 switch 5: destination 12 -> 9 Studio C",
                                                       "group 2: members none -> 6 Studio A, 7, 8"}));
}

// show, check, diff and report take a map file, its text form or its JSON alike; a text that does not
// read is told by its line.
TEST_F(MapTools, TheMapToolsTakeEveryFormOfAMap) {
  const std::string studio = fixture_map("studio");
  write_file(at("studio.map.txt"), kd714({"show", studio}).out);
  write_file(at("studio.json"), kd714({"show", "--json", studio}).out);
  for (const char* form : {"studio.map.txt", "studio.json"}) {
    Outcome r = kd714({"diff", studio, form});
    EXPECT_EQ(r.status, 0) << form << ": " << r.err;
    EXPECT_EQ(r.out, "");
    r = kd714({"show", form});
    EXPECT_EQ(r.status, 0) << form << ": " << r.err;
    EXPECT_EQ(r.out, read_file(at("studio.map.txt"))) << form;
    EXPECT_EQ(kd714({"check", form}).status, 0) << form;
    r = kd714({"report", "--title", "t", form}, "", {"SOURCE_DATE_EPOCH=0"});
    EXPECT_EQ(r.status, 0) << form << ": " << r.err;
    EXPECT_EQ(r.out, kd714({"report", "--title", "t", studio}, "", {"SOURCE_DATE_EPOCH=0"}).out) << form;
  }
  // The hand-written fixture text and a text from standard input.
  EXPECT_EQ(kd714({"diff", kFixtures + "studio.txt", studio}).status, 0);
  EXPECT_EQ(kd714({"diff", "-", studio}, read_file(at("studio.map.txt"))).status, 0);
  // A conflicted text is told at its markers' line.
  write_file(at("conflicted.txt"),
             "panel 1 switch 1 plain\n<<<<<<< ours\npanel 1 switch 2 plain\n=======\n>>>>>>> theirs\n");
  const Outcome r = kd714({"check", "conflicted.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("kd714 check: conflicted.txt:2: a merge conflict is left in the text", 0), 0u)
      << r.err;
  EXPECT_EQ(r.out, "");
}

// A merge writes only what the sides wrote: with names, the lines from THEIRS are their own, and the
// conflicts stand between our line and theirs as written; no name comment is added.
TEST_F(MapTools, MergeWithNamesAddsNoNames) {
  const std::string base = fixture_map("studio");
  write_file(at("studio.names"), kNames);
  write_file(at("ours.txt"), "panel 1 switch 5 plain source 3 destination 2\n");
  write_file(at("theirs.txt"),
             "panel 1 switch 5 plain source 2 destination 12 invert\n"
             "panel 2 switch 3 plain source 1   # their note\n"
             "panel 2 switch 4 plain source 12\n");
  const Outcome r = kd714({"merge", "--names", "studio.names", base, "ours.txt", "theirs.txt"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "<<<<<<< ours.txt\n"
            "panel 1 switch 5 plain source 3 destination 2\n"
            "=======\n"
            "panel 1 switch 5 plain source 2 destination 12 invert\n"
            ">>>>>>> theirs.txt\n"
            "panel 2 switch 3 plain source 1   # their note\n"
            "panel 2 switch 4 plain source 12\n");
  // From a map file or JSON, THEIRS' lines are the plain ones; a JSON of ours without names stays so.
  ASSERT_EQ(kd714({"import", "theirs.txt", "theirs.map"}).status, 0);
  write_file(at("ours.txt"), kd714({"show", base}).out);
  Outcome m = kd714({"merge", "--names", "studio.names", base, "ours.txt", "theirs.map"});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out.find('#', 1), std::string::npos) << m.out;
  write_file(at("ours.json"), kd714({"show", "--json", base}).out);
  m = kd714({"merge", "--names", "studio.names", base, "ours.json", "theirs.map"});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out.find("\"name\""), std::string::npos);
}

// As git's merge driver: the markers take the labels as git merge-file does (-L ours, base, theirs),
// the messages the map's own path; the help's example line is one that can be copied.
TEST_F(MapTools, MergeTakesTheLabelsAndThePathOfItsDriver) {
  const std::string base = fixture_map("studio");
  write_file(at("ours.txt"), "panel 1 switch 5 plain source 3 destination 2\n");
  write_file(at("theirs.txt"), "panel 1 switch 5 plain source 4\n");
  Outcome r = kd714({"merge", "--path", "maps/studio.map.txt", "-L", "HEAD", "-L", "base", "-L", "feature",
                     base, "ours.txt", "theirs.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_line(r.out), "<<<<<<< HEAD");
  EXPECT_EQ(last_line(r.out), ">>>>>>> feature");
  EXPECT_EQ(r.err.rfind("kd714 merge: maps/studio.map.txt: panel 1 switch 5: changed differently", 0), 0u)
      << r.err;
  // Placeholders that an older git passes as they stand are no labels.
  r = kd714({"merge", "--path", "studio.map.txt", "-L", "%X", "-L", "%S", "-L", "%Y", base, "ours.txt",
             "theirs.txt"});
  EXPECT_EQ(first_line(r.out), "<<<<<<< ours:studio.map.txt");
  EXPECT_EQ(last_line(r.out), ">>>>>>> theirs:studio.map.txt");
  r = kd714({"merge", "-L", "a", "-L", "b", "-L", "c", "-L", "d", base, "ours.txt", "theirs.txt"});
  EXPECT_EQ(r.status, 2);
  const auto help = lines_of(kd714({"merge", "--help"}).out);
  EXPECT_NE(
      std::find(help.begin(), help.end(),
                "  git config merge.kd714.driver 'kd714 merge --path %P -L %X -L %S -L %Y %O %A %B -o %A'"),
      help.end());
}

// An option given several times (send's --port, merge's -L) takes one value each time: the arguments
// after it are still the command's, and options may follow them.
TEST_F(MapTools, ARepeatedOptionTakesOneValueEachTime) {
  const std::string studio = fixture_map("studio");
  Outcome r = kd714({"send", "--port", at("a").string(), "--port", at("b").string(), studio, "--quiet"});
  EXPECT_EQ(r.status, 1) << r.err;  // both ports missing: a failed exchange, not bad usage
  EXPECT_NE(r.err.find("kd714 send: " + at("b").string() + ": "), std::string::npos) << r.err;
  r = kd714({"merge", "-L", "ours", "-L", "base", studio, studio, studio, "-o", "out.map"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(at("out.map")), read_file(at(studio)));
}

// KD714_PORT names the port when --port is not given: an empty one (a script's KD714_PORT="$UNIT" with
// UNIT unset) or a URL that does not parse is bad usage, status 2, on every command and at the start of
// the interactive program, told once with KD714_PORT's name; never the default device instead.
TEST_F(MapTools, ABadPortEnvironmentIsBadUsageEverywhere) {
  const std::string studio = fixture_map("studio");
  struct Setting {
    std::string env;
    std::string reason;
  };
  const Setting settings[] = {
      {"KD714_PORT=", "KD714_PORT: an empty name names no device"},
      {"KD714_PORT=rfc2217://127.0.0.1", "KD714_PORT: 'rfc2217://127.0.0.1': the port URL names no TCP port"},
  };
  const std::vector<std::vector<std::string>> commands{
      {"port"}, {"read", "out.map"}, {"send", studio}, {"send", "--verify", studio}, {}};
  for (const Setting& s : settings) {
    for (const auto& args : commands) {
      const std::string name = args.empty() ? "kd714" : "kd714 " + args[0];
      const Outcome r = kd714(args, "", {s.env});
      EXPECT_EQ(r.status, 2) << s.env << " " << name << ": " << r.err;
      EXPECT_EQ(r.err.rfind(name + ": " + s.reason, 0), 0u) << s.env << " " << name << ": " << r.err;
      EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(at("out.map")));
  // --port wins over KD714_PORT, which is then not looked at.
  const Outcome r = kd714({"port", "--port", "/dev/null"}, "", {"KD714_PORT="});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(first_line(r.out), "Port /dev/null (from --port)");
}

// kd714 port takes the port as its argument too, as --port.
TEST_F(MapTools, PortTakesThePortAsItsArgument) {
  Outcome r = kd714({"port", "/dev/null"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(first_line(r.out), "Port /dev/null (from the argument)");
  r = kd714({"port", "rfc2217://127.0.0.1:1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(first_line(r.out), "Port rfc2217://127.0.0.1:1 (from the argument)");
  r = kd714({"port", "--port", "/dev/null", "/dev/null"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kd714 port: the port is given twice, as --port and as PORT: give it once\n");
  r = kd714({"port", "telnet://x:1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("kd714 port: PORT: 'telnet://x:1': ", 0), 0u) << r.err;
}

}  // namespace
