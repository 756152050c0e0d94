// A change to the fleet: the plan file that fleet plan writes and fleet apply trusts only whole, the record
// that fleet log reads back (torn lines, sends under way, control characters), the dates that --since
// takes, the outputs that are never written over an input, the operator behind sudo, the stop signals'
// rearm, and apply's decisions (moved, already held, batches, the limit of failures, a stop, the way
// back) in process against simulated units on pseudo-terminals, on the test's clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fleet/commands/log.hpp"
#include "fleet/model/apply.hpp"
#include "fleet/model/files.hpp"
#include "fleet/model/inventory.hpp"
#include "fleet/model/plan.hpp"
#include "fleet/model/record.hpp"
#include "link/signals/stop_signals.hpp"
#include "link/unit/exchange.hpp"
#include "mapfile/codec/format.hpp"
#include "support/fake_link_clock.hpp"
#include "support/simulated_unit.hpp"

namespace kd714::fleet {
namespace {

// These have the form of a SHA-256 digest, 64 lower-case hex digits, but are not computed from
// anything. Two different letters make a mix-up of most digest fields show.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// A plan with a unit in each of its three lists: one to be sent a map, one already holding its map
// and one that could not be read. The round trip compares against it, and the refusal cases each
// start from a copy.
Plan sample_plan() {
  Plan plan;
  plan.time = "2026-12-25T17:03:12Z";
  plan.operator_name = "alice@rack-pc";
  plan.inventory_file = "/srv/facility/units.toml";
  plan.inventory_sha256 = kDigestA;
  PlannedUnit u;
  u.unit = "studio-b";
  u.port = "rfc2217://rack-pc:2217";
  u.held = default_map();
  u.held_sha256 = kDigestA;
  u.send = default_map();
  // Every byte value in the card, so that the hex form carries each of them.
  for (int a = 0; a < 256; ++a) u.send.card[a] = static_cast<std::uint16_t>(a);
  u.send.groups[7][7] = 0;
  u.send_sha256 = kDigestB;
  u.send_file = "maps/studio-b.map.txt";
  u.send_file_sha256 = kDigestB;
  u.changes = {"panel 3 Producer, switch 5: destination 7 Studio A -> 9 Studio C"};
  plan.units.push_back(u);
  plan.holding = {"studio-a"};
  plan.unread = {{"mcr", "/dev/ttyUSB3", "not on line: no answer to ENQ within 5 s"}};
  return plan;
}

TEST(FleetPlanFile, ComesBackAsItWasWritten) {
  const Plan plan = sample_plan();
  std::string error;
  const std::optional<Plan> back = parse_plan(plan_text(plan), error);
  // Stops the test here on failure, as the checks below dereference the result.
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->time, plan.time);
  EXPECT_EQ(back->operator_name, plan.operator_name);
  EXPECT_EQ(back->inventory_file, plan.inventory_file);
  EXPECT_EQ(back->inventory_sha256, plan.inventory_sha256);
  ASSERT_EQ(back->units.size(), 1u);
  const PlannedUnit& u = back->units[0];
  EXPECT_EQ(u.unit, "studio-b");
  EXPECT_EQ(u.port, "rfc2217://rack-pc:2217");
  // The maps are compared in their encoded form, so one check covers the whole content of each.
  EXPECT_EQ(encode_mapfile(u.held), encode_mapfile(plan.units[0].held));
  EXPECT_EQ(encode_mapfile(u.send), encode_mapfile(plan.units[0].send));
  EXPECT_EQ(u.send_sha256, kDigestB);
  EXPECT_EQ(u.send_file, "maps/studio-b.map.txt");
  EXPECT_EQ(u.send_file_sha256, kDigestB);
  EXPECT_EQ(u.changes, plan.units[0].changes);
  EXPECT_EQ(back->holding, plan.holding);
  ASSERT_EQ(back->unread.size(), 1u);
  EXPECT_EQ(back->unread[0].why, "not on line: no answer to ENQ within 5 s");
}

TEST(FleetPlanFile, RefusesWhatIsNoWholePlan) {
  // Each case spoils one part of a good plan; none may give a plan that apply would act on.
  using Json = nlohmann::ordered_json;
  const Json good = Json::parse(plan_text(sample_plan()));
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  // Each change works on its own copy of the good plan, so no case inherits the damage of an
  // earlier one and a refusal can be put down to that single change.
  auto spoilt = [&](auto change) {
    Json j = good;
    change(j);
    return j.dump();
  };
  // The expected text tells which stage refused: the JSON object itself, the version, the head of
  // the plan or a unit. Units are counted from 1 in messages, so damage to units[0] is reported as
  // unit 1. Hex is strict about case in both directions: maps must be in upper case and digests in
  // lower case.
  const std::vector<Case> cases = {
      {"empty", "", "not a plan: not a JSON object"},
      {"an array", "[]", "not a plan: not a JSON object"},
      {"a map file's text", "# kd714 map text 1\n", "not a plan: not a JSON object"},
      {"no version", spoilt([](Json& j) { j.erase("kd714_plan"); }), "not a plan: no \"kd714_plan\""},
      {"another version", spoilt([](Json& j) { j["kd714_plan"] = 2; }), "a plan of another version than 1"},
      {"no time", spoilt([](Json& j) { j.erase("time"); }), "not a plan: its time"},
      {"a bad inventory digest", spoilt([](Json& j) { j["inventory"]["sha256"] = "abc"; }),
       "not a plan: its time"},
      {"units not a list", spoilt([](Json& j) { j["units"] = "studio-b"; }), "not a plan: its time"},
      {"a short map", spoilt([](Json& j) { j["units"][0]["send"]["map"] = "00"; }), "not a plan: unit 1"},
      {"a map with lower-case hex", spoilt([](Json& j) {
         std::string m = j["units"][0]["held"]["map"];
         m[0] = 'a';
         j["units"][0]["held"]["map"] = m;
       }),
       "not a plan: unit 1"},
      {"a map that is no hex", spoilt([](Json& j) {
         std::string m = j["units"][0]["held"]["map"];
         m[5] = 'G';
         j["units"][0]["held"]["map"] = m;
       }),
       "not a plan: unit 1"},
      {"no file digest", spoilt([](Json& j) { j["units"][0]["send"].erase("file_sha256"); }),
       "not a plan: unit 1"},
      {"an upper-case digest",
       spoilt([](Json& j) { j["units"][0]["held"]["sha256"] = std::string(64, 'A'); }), "not a plan: unit 1"},
      {"no port", spoilt([](Json& j) { j["units"][0].erase("port"); }), "not a plan: unit 1"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_plan(c.text, error)) << c.what;
    // rfind from position 0 can match only at the start, so this is a prefix check; the message
    // may go on with more detail.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
  }
}

// The entry leaves after empty, meaning that the unit's map is unknown once the sending has
// failed. It is written as null, read back as an empty string and shown as "unknown".
TEST(FleetRecord, LinesComeBackWithUnknownDigestsAsNull) {
  RecordEntry e;
  e.time = "2026-12-25T17:03:12Z";
  e.operator_name = "alice@rack-pc";
  e.plan = kDigestA;
  e.unit = "studio-b";
  e.port = "/dev/ttyUSB1";
  e.before = kDigestA;
  e.outcome = kFailed;
  e.detail = "not accepted: the unit answered 0x15 (NAK), not EOT";
  const std::string line = record_line(e);
  // The record holds one entry per line, so a line break inside an entry would split it.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(line)["after"], nullptr);
  const std::optional<RecordEntry> back = parse_record_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->before, kDigestA);
  EXPECT_EQ(back->after, "");
  EXPECT_EQ(back->outcome, "failed");
  EXPECT_EQ(back->detail, e.detail);
  // The readable form cuts digests to their first 12 characters and puts the detail after the
  // outcome.
  EXPECT_EQ(
      readable(*back),
      "2026-12-25T17:03:12Z  alice@rack-pc  studio-b  failed: not accepted: the unit answered 0x15 (NAK), "
      "not EOT  (port /dev/ttyUSB1, map aaaaaaaaaaaa -> unknown, plan aaaaaaaaaaaa)");
  // The last of these has every field and is refused only because its outcome is a number; the
  // nulls in before and after are allowed.
  for (const char* bad : {"", "{}", "[1]", "{\"time\": 1}", "not json",
                          R"({"time":"t","operator":"o","plan":"p","unit":"u","port":"p","before":null,)"
                          R"("after":null,"outcome":5,"detail":""})"})
    EXPECT_FALSE(parse_record_line(bad)) << bad;
}

// A record on disc, in a folder of the test's own.
class FleetRecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kd714-record-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path() const { return (dir_ / "units.log").string(); }
  void write(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
  std::string text() const {
    std::ifstream in(path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static RecordEntry entry(const char* unit, const char* outcome, const char* detail = "") {
    RecordEntry e;
    e.time = "2026-12-25T17:03:12Z";
    e.operator_name = "alice@rack-pc";
    e.plan = kDigestA;
    e.unit = unit;
    e.port = "/dev/ttyUSB1";
    e.outcome = outcome;
    e.detail = detail;
    return e;
  }
  std::filesystem::path dir_;
};

TEST_F(FleetRecordFile, ALineAfterATornOneStandsOnALineOfItsOwn) {
  write(record_line(entry("a", kTaken)) + "\n" + R"({"time":"2026-12-25T17:0)");
  Record record;
  std::string error;
  ASSERT_TRUE(record.open(path(), error)) << error;
  ASSERT_TRUE(record.append(entry("b", kTaken), error)) << error;
  ASSERT_TRUE(record.append(entry("c", kTaken), error)) << error;
  std::ostringstream out, err;
  EXPECT_EQ(print_log(path(), "", std::nullopt, nullptr, out, err), 2);
  // Only the torn line is lost, and told by its number.
  EXPECT_EQ(err.str(), path() + ":2: not a record line (cut short, or not written by fleet apply)\n");
  EXPECT_NE(out.str().find("  a  taken"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("  b  taken"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("  c  taken"), std::string::npos) << out.str();
}

TEST_F(FleetRecordFile, WhatIsNoRegularFileIsRefusedNeverWaitedOn) {
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  Record record;
  std::string error;
  EXPECT_FALSE(record.open(path(), error));
  EXPECT_EQ(error, "not a regular file");
  std::ostringstream out, err;
  EXPECT_EQ(print_log(path(), "", std::nullopt, nullptr, out, err), 2);
  EXPECT_EQ(err.str(), path() + ": a FIFO, not a regular file\n");
}

TEST_F(FleetRecordFile, TellsASendUnderWayOnlyWhileNoOutcomeFollowsIt) {
  // a: under way, then taken; b: under way, and the apply ended there; c: the plan run twice, its first
  // run ended under way, its second finished.
  std::string lines;
  for (const RecordEntry& e :
       {entry("a", kUnderWay, "sending"), entry("b", kUnderWay, "sending"), entry("c", kUnderWay, "sending"),
        entry("a", kTaken, "sent, accepted and verified"), entry("c", kUnderWay, "sending"),
        entry("c", kTaken, "sent, accepted and verified")})
    lines += record_line(e) + "\n";
  write(lines);
  std::ostringstream out, err;
  EXPECT_EQ(print_log(path(), "", std::nullopt, nullptr, out, err), 0) << err.str();
  const std::string shown = out.str();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 4) << shown;
  EXPECT_NE(
      shown.find("  b  under way, no outcome recorded: the apply is running, or ended before it told it"),
      std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("  a  under way"), std::string::npos) << shown;
  // c's first run stays unfinished, its second is told by its outcome.
  EXPECT_NE(shown.find("  c  under way"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  c  taken"), std::string::npos) << shown;
}

TEST_F(FleetRecordFile, NamesAUnitOnlyWhenTheRecordOrTheInventoryHasIt) {
  write(record_line(entry("a", kTaken)) + "\n");
  const std::vector<std::string> inventory = {"a", "b"};
  struct Case {
    const char* unit;
    const std::vector<std::string>* known;
    int status;
    const char* told;
  };
  for (const Case& c :
       std::vector<Case>{{"a", nullptr, 0, ""},
                         {"b", &inventory, 0, "b: no apply is recorded for it yet\n"},
                         {"nosuch", &inventory, 2, "no unit 'nosuch' in the inventory or the record\n"},
                         {"nosuch", nullptr, 2, "no unit 'nosuch' in the record\n"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(print_log(path(), c.unit, std::nullopt, c.known, out, err), c.status) << c.unit;
    EXPECT_EQ(err.str(), c.told) << c.unit;
  }
}

TEST(FleetLog, EscapesTheControlCharactersOfEveryField) {
  RecordEntry e;
  e.time = "2026-12-25T17:03:12Z";
  e.operator_name = "eve\x1b]0;owned\x07@host";
  e.plan = kDigestA;
  e.unit = "studio-b";
  e.port = "/dev/tty\r\nUSB1";
  e.outcome = kFailed;
  e.detail =
      "Studio \xC3\x84 \xC2\x9B"
      "2J";  // UTF-8 stays, the C1 CSI does not
  EXPECT_EQ(readable(e),
            "2026-12-25T17:03:12Z  eve\\x1B]0;owned\\x07@host  studio-b  failed: Studio \xC3\x84 "
            "\\xC2\\x9B2J  (port "
            "/dev/tty\\x0D\\x0AUSB1, map unknown -> unknown, plan aaaaaaaaaaaa)");
}

TEST(FleetOperator, IsThePersonBehindSudo) {
  ::unsetenv("SUDO_USER");
  const std::string own = user_name();
  const std::string other_uid = std::to_string(::getuid() + 1);
  struct Case {
    const char* user;
    std::string uid;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"alice", other_uid, "alice"},               // sudo from alice's account
      {"alice", std::to_string(::getuid()), own},  // sudo to oneself: one's own name
      {"", other_uid, own},                        // no name
      {nullptr, other_uid, own},                   // not behind sudo
  };
  for (const Case& c : cases) {
    if (c.user != nullptr)
      ::setenv("SUDO_USER", c.user, 1);
    else
      ::unsetenv("SUDO_USER");
    ::setenv("SUDO_UID", c.uid.c_str(), 1);
    EXPECT_EQ(user_name(), c.named) << (c.user != nullptr ? c.user : "(none)");
    EXPECT_EQ(operator_name(), c.named + "@" + host_name());
  }
  ::unsetenv("SUDO_USER");
  ::unsetenv("SUDO_UID");
}

TEST(FleetLog, SinceTakesADayOrATimeInUtc) {
  struct Case {
    const char* text;
    std::optional<long long> seconds;
  };
  // 2026-12-25 is day 20812 after 1970-01-01, and 20812 * 86400 = 1798156800. A day alone means
  // its midnight in UTC. The time may follow a 'T' or a blank, and trailing characters make the
  // whole text invalid.
  const std::vector<Case> cases = {
      {"1970-01-02", 86400},
      {"2026-12-25", 1798156800},
      {"2026-12-25T17:03", 1798156800 + 17 * 3600 + 3 * 60},
      {"2026-12-25 17:03", 1798156800 + 17 * 3600 + 3 * 60},
      {"2026-12-25T17:03:12Z", 1798156800 + 17 * 3600 + 3 * 60 + 12},
      {"yesterday", std::nullopt},
      {"2026-12-25x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_since(c.text), c.seconds) << c.text;
  EXPECT_EQ(parse_utc("2026-12-25T17:03:12Z"), 1798156800 + 17 * 3600 + 3 * 60 + 12);
  // parse_utc insists on the closing Z, without which the text does not say that it is in UTC.
  EXPECT_EQ(parse_utc("2026-12-25T17:03:12"), std::nullopt);
}

// A facility on disc in a folder of the test's own: an inventory, a map, a names file, a record, and a
// link to the inventory.
class FleetOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kd714-outputs-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "maps");
    write("units.toml", "[unit.a]\nport = \"/dev/null\"\nmap = \"maps/a.map\"\nnames = \"a.names\"\n");
    write("maps/a.map", "# kd714 map text 1\n");
    write("a.names", "1 Producer\n");
    write("units.log", "");
    std::filesystem::create_symlink("units.toml", dir_ / "link.toml");
    ::setenv("KD714_LOCK_DIR", dir_.c_str(), 1);  // the lock of the inventory's runs
    std::ostringstream faults;
    inventory_ = load_inventory(path("units.toml"), faults);
    ASSERT_TRUE(inventory_) << faults.str();
  }
  void TearDown() override {
    ::unsetenv("KD714_LOCK_DIR");
    std::filesystem::remove_all(dir_);
  }

  void write(const char* name, const char* text) { std::ofstream(dir_ / name) << text; }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::optional<Inventory> inventory_;
};

TEST_F(FleetOutputs, NeverOverAFileTheFleetReadsOrKeepsOrAnotherOutput) {
  struct Case {
    std::vector<std::string> outputs;
    const char* told;  // the start of what is told after the output's name; empty: no clash
  };
  const std::vector<Case> cases = {
      {{path("change.plan")}, ""},
      {{"-"}, ""},
      {{path("units.toml")}, "is also the input"},
      {{path("link.toml")}, "is also the input"},           // the same file by a link
      {{path("maps/../maps/a.map")}, "is also the input"},  // another spelling
      {{path("a.names")}, "is also the input"},
      {{path("units.log")}, "is also the input"},                      // the record, there already
      {{path("units.toml.state")}, "is also a file the fleet keeps"},  // not there yet
      {{lock_path(*inventory_)}, "is also a file the fleet keeps"},
      {{path("x.html"), path("./x.html")}, "is also another output"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    const bool clash = outputs_clash(*inventory_, c.outputs, err);
    EXPECT_EQ(clash, *c.told != '\0') << c.outputs.back() << ": " << err.str();
    if (clash) {
      EXPECT_NE(err.str().find(std::string(": ") + c.told), std::string::npos) << err.str();
    }
  }
  // A kept file that the command writes as itself clashes only with an input.
  std::ostringstream err;
  EXPECT_FALSE(kept_file_clash(*inventory_, record_path(inventory_->path), err)) << err.str();
  std::filesystem::remove(dir_ / "units.log");
  std::filesystem::create_symlink("maps/a.map", dir_ / "units.log");
  EXPECT_TRUE(kept_file_clash(*inventory_, record_path(inventory_->path), err));
  EXPECT_NE(err.str().find("units.log: is also the input"), std::string::npos) << err.str();
}

// Runs body in a forked child and gives its wait status: a check that fails ends the child with 1, a
// signal that its handlers did not catch ends it by that signal.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(StopSignalsRearm, ForgetsTheSignalThatCameAndCatchesTheNext) {
  const int status = in_child([] {
    StopSignals stop;
    ::raise(SIGINT);
    if (stop.caught() != SIGINT || !readable(stop.fd())) return false;
    stop.rearm();
    if (stop.caught() != 0 || readable(stop.fd())) return false;
    ::raise(SIGTERM);  // caught, not the default's end
    if (stop.caught() != SIGTERM || !readable(stop.fd())) return false;
    stop.rearm();
    return stop.caught() == 0 && !readable(stop.fd());
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StopSignalsRearm, NoSignalIsLostOrFatalWhileItRearms) {
  // Signals sent by another thread at any moment of the rearms (and handled in this one): the process
  // never dies of one, and whenever caught() tells one, the descriptor is readable too.
  const int status = in_child([] {
    StopSignals stop;
    std::atomic<bool> done{false};
    std::thread sender([&] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
      for (int i = 0; i < 2000; ++i) ::kill(::getpid(), SIGINT);
      done = true;
    });
    bool agree = true;
    while (!done) {
      stop.rearm();
      if (stop.caught() != 0 && !readable(stop.fd())) agree = false;
    }
    sender.join();
    ::raise(SIGINT);
    return agree && stop.caught() == SIGINT && readable(stop.fd());
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- apply's decisions, in process, on the test's clock -------------------------------------------------

using namespace std::chrono_literals;

using test::SimulatedUnit;

// A stop signal (as Ctrl-C sends it) at a moment of the test's clock.
class SignalAt final : public test::ClockPeer {
 public:
  SignalAt(test::FakeLinkClock& clock, LinkClock::time_point at, int sig = SIGINT) : at_(at), sig_(sig) {
    clock.add_peer(*this);
  }
  void act(LinkClock::time_point now) override {
    if (done_ || now < at_) return;
    done_ = true;
    ::raise(sig_);
  }
  std::optional<LinkClock::time_point> next_act() const override {
    return done_ ? std::nullopt : std::optional<LinkClock::time_point>(at_);
  }

 private:
  LinkClock::time_point at_;
  int sig_;
  bool done_ = false;
};

SwitchMap map_with(int panel, int destination) {
  SwitchMap map = default_map();
  map.card[static_cast<std::size_t>(panel)] = static_cast<std::uint16_t>(destination);
  return map;
}

std::string digest_of(const SwitchMap& map) {
  const MapFileBytes bytes = encode_mapfile(map);
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A facility of simulated units and a plan for them, the record in a folder of the test's own, and the
// apply's options on the test's clock.
class FleetApply : public ::testing::Test {
 protected:
  const SwitchMap kOld = default_map();
  const SwitchMap kNew = map_with(3, 9);

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kd714-apply-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "locks");
    ::setenv("KD714_LOCK_DIR", (dir_ / "locks").c_str(), 1);
    std::string error;
    ASSERT_TRUE(record_.open((dir_ / "units.log").string(), error)) << error;
    recording_.base.operator_name = "alice@rack-pc";
    recording_.base.plan = kDigestA;
    plan_.time = "2026-12-25T17:03:12Z";
  }
  void TearDown() override {
    ::unsetenv("KD714_LOCK_DIR");
    std::filesystem::remove_all(dir_);
  }

  // A unit that holds `holds` (and its faults), planned to go from kOld to kNew.
  SimulatedUnit& add(const SwitchMap& holds, const unit::Faults& faults = {}, bool pace = false) {
    units_.push_back(std::make_unique<SimulatedUnit>(clock_, holds, faults, pace));
    PlannedUnit p;
    p.unit = "u" + std::to_string(plan_.units.size() + 1);
    p.port = units_.back()->port();
    p.held = kOld;
    p.held_sha256 = digest_of(kOld);
    p.send = kNew;
    p.send_sha256 = digest_of(kNew);
    p.send_file = "maps/" + p.unit + ".map";
    p.changes = change_lines(kOld, kNew, {});
    plan_.units.push_back(p);
    names_.emplace_back();
    return *units_.back();
  }

  ApplyResult apply(std::size_t batch = 0, std::size_t max_failures = 1) {
    const ApplyOptions o{.batch = batch,
                         .max_failures = max_failures,
                         .timeouts = {.answer = 2s, .between = 2s, .reply = 5s},
                         .clock = &clock_};
    return apply_plan(
        plan_, [this](const PlannedUnit& p) { return on_disc(p); }, digest_of, o, recording_, names_, stop_,
        told_);
  }
  void roll(ApplyResult& result, const std::vector<std::size_t>& units) {
    const ApplyOptions o{.timeouts = {.answer = 2s, .between = 2s, .reply = 5s}, .clock = &clock_};
    roll_back(plan_, units, digest_of, o, recording_, names_, stop_, result, told_);
  }
  // What the unit's files say: its map file holds kNew, unless the test moved it.
  OnDisc on_disc(const PlannedUnit& p) {
    if (const auto it = moved_.find(p.unit); it != moved_.end()) return {.moved = it->second};
    return {.map = kNew};
  }

  std::vector<std::string> outcomes(const ApplyResult& r) const {
    std::vector<std::string> out;
    for (const UnitOutcome& u : r.units) out.push_back(u.outcome);
    return out;
  }
  // The record's outcomes (with its under way lines), in order, as "unit outcome".
  std::vector<std::string> recorded() const {
    std::ifstream in(dir_ / "units.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const std::optional<RecordEntry> e = parse_record_line(line);
      lines.push_back(e ? e->unit + " " + e->outcome : "?");
    }
    return lines;
  }

  std::filesystem::path dir_;
  test::FakeLinkClock clock_;
  std::vector<std::unique_ptr<SimulatedUnit>> units_;
  Plan plan_;
  std::vector<names::Names> names_;
  std::map<std::string, std::string> moved_;
  Record record_;
  Recording recording_{.record = record_, .base = {}};
  StopSignals stop_;
  std::ostringstream told_;
};

TEST_F(FleetApply, SendsAUnitThatHoldsWhatItHeldRecordingTheSendFirst) {
  SimulatedUnit& a = add(kOld);
  const ApplyResult r = apply();
  EXPECT_EQ(outcomes(r), std::vector<std::string>{kTaken}) << told_.str();
  EXPECT_EQ(encode_mapfile(a.holds()), encode_mapfile(kNew));
  EXPECT_EQ(r.units[0].before, digest_of(kOld));
  EXPECT_EQ(r.units[0].after, digest_of(kNew));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"u1 under way", "u1 taken"}));
}

TEST_F(FleetApply, LeavesAloneAUnitThatMovedOrHoldsThePlannedMapAlready) {
  SimulatedUnit& moved = add(map_with(5, 1));  // changed by hand since the plan
  SimulatedUnit& done = add(kNew);             // an earlier apply of the same plan got this far
  SimulatedUnit& file = add(kOld);             // its map file changed since the plan
  moved_["u3"] = "its map file maps/u3.map changed since the plan; plan again";
  const ApplyResult r = apply(0, 3);
  EXPECT_EQ(outcomes(r), (std::vector<std::string>{kMoved, kAlreadyHeld, kMoved})) << told_.str();
  EXPECT_EQ(moved.taken() + done.taken() + file.taken(), 0);
  EXPECT_EQ(r.units[0].line, "the unit changed since the plan: 1 switch differs; plan again");
  EXPECT_EQ(r.units[1].line, "already holds the planned map");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"u1 moved", "u2 already held", "u3 moved"}));
}

TEST_F(FleetApply, TheChangesAreWorkedOutAgainNotReadFromThePlan) {
  SimulatedUnit& a = add(kOld);
  plan_.units[0].changes = {"panel 1, switch 1: nothing much"};  // the plan's words, rewritten
  const ApplyResult r = apply();
  EXPECT_EQ(outcomes(r), std::vector<std::string>{kMoved});
  EXPECT_EQ(a.taken(), 0);
}

TEST_F(FleetApply, StartsNoBatchOnceEnoughUnitsFailed) {
  unit::Faults nak;
  nak.reply = 0x15;
  struct Case {
    std::size_t batch, max_failures;
    std::vector<std::string> outcomes;
  };
  const std::vector<Case> cases = {
      // One at a time, stopping at the first failure.
      {1, 1, {kTaken, kFailed, kNotStarted, kNotStarted, kNotStarted}},
      // Two at a time, two failures allowed: the batch of the second ends, and no further one starts.
      {2, 2, {kTaken, kFailed, kFailed, kTaken, kNotStarted}},
      // All at once: every unit is sent to, whatever fails.
      {0, 1, {kTaken, kFailed, kFailed, kTaken, kTaken}},
  };
  for (const Case& c : cases) {
    // A fresh facility a case (the clock keeps the earlier units, idle).
    const std::size_t first = units_.size();
    plan_.units.clear();
    names_.clear();
    add(kOld);
    add(kOld, nak);
    add(kOld, nak);
    add(kOld);
    add(kOld);
    const ApplyResult r = apply(c.batch, c.max_failures);
    EXPECT_EQ(outcomes(r), c.outcomes) << "batch " << c.batch << ", max failures " << c.max_failures << "\n"
                                       << told_.str();
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      if (c.outcomes[i] == kNotStarted) {
        EXPECT_EQ(units_[first + i]->taken(), 0) << i;
      }
    }
  }
}

TEST_F(FleetApply, AUnitThatMovedCountsTowardsTheFailures) {
  add(map_with(5, 1));
  SimulatedUnit& next = add(kOld);
  const ApplyResult r = apply(1, 1);
  EXPECT_EQ(outcomes(r), (std::vector<std::string>{kMoved, kNotStarted})) << told_.str();
  EXPECT_EQ(next.taken(), 0);
}

TEST_F(FleetApply, AStopSignalStartsNoFurtherUnitAndTellsWhatTheUnitUnderWayKeeps) {
  SimulatedUnit& a = add(kOld, {}, true);  // paced: its send takes the line's nine seconds
  SimulatedUnit& b = add(kOld);
  // Ten seconds in: the read (about ten seconds at the line's rate) is over, the send under way.
  SignalAt ctrl_c(clock_, clock_.now() + 12s);
  ApplyResult r = apply(1);
  stop_.rearm();
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(outcomes(r), (std::vector<std::string>{kInterrupted, kNotStarted})) << told_.str();
  EXPECT_EQ(r.units[0].line, engine::kStoppedBefore);
  EXPECT_EQ(encode_mapfile(a.holds()), encode_mapfile(kOld));
  EXPECT_EQ(b.taken(), 0);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"u1 under way", "u1 interrupted", "u2 not started"}));
  // The plan run again finishes the stopped apply.
  r = apply(1);
  EXPECT_EQ(outcomes(r), (std::vector<std::string>{kTaken, kTaken})) << told_.str();
  r = apply(1);
  EXPECT_EQ(outcomes(r), (std::vector<std::string>{kAlreadyHeld, kAlreadyHeld})) << told_.str();
}

TEST_F(FleetApply, TheWayBackHoldsOnThroughAStopSignal) {
  SimulatedUnit& a = add(kOld, {}, true);
  SimulatedUnit& b = add(kOld);
  ApplyResult r = apply();
  ASSERT_EQ(outcomes(r), (std::vector<std::string>{kTaken, kTaken})) << told_.str();
  // A stop signal in the middle of the paced unit's way back: told, and waited out.
  SignalAt ctrl_c(clock_, clock_.now() + 3s);
  roll(r, {0, 1});
  EXPECT_NE(stop_.caught(), 0);
  stop_.rearm();
  EXPECT_EQ(outcomes(r), (std::vector<std::string>{kRolledBack, kRolledBack})) << told_.str();
  EXPECT_NE(told_.str().find("a stop signal came: the way back goes on until the units are back"),
            std::string::npos)
      << told_.str();
  EXPECT_EQ(encode_mapfile(a.holds()), encode_mapfile(kOld));
  EXPECT_EQ(encode_mapfile(b.holds()), encode_mapfile(kOld));
  EXPECT_EQ(r.units[0].before, digest_of(kNew));
  EXPECT_EQ(r.units[0].after, digest_of(kOld));
  const std::vector<std::string> lines = recorded();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"u1 under way", "u2 under way", "u1 rolled back", "u2 rolled back"}));
}

}  // namespace
}  // namespace kd714::fleet
