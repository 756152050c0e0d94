// Giving the terminal back on signals, in forked children: a pipe stands for the terminal (its settings
// cannot be set, which the handler takes in its stride) and another for the speaker; the parent reads
// what the handler wrote and how the child ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "console/signals/restore.hpp"

namespace kd714 {
namespace {

struct Child {
  int status = 0;
  std::string terminal;  // what was written to the terminal
  std::string speaker;   // what was written to the speaker
};

std::string read_all(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Runs body in a child whose terminal and speaker are set up and armed; the child exits 0 if body
// returns.
Child run_child(const std::function<void()>& body) {
  int term[2], spk[2];
  if (::pipe(term) != 0 || ::pipe(spk) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(term[0]);
    ::close(spk[0]);
    termios modes{};
    signals::set_terminal(term[1], modes);
    signals::set_reset("<reset>", 7);
    signals::set_farewell("<old farewell>", 14);
    signals::set_farewell("<farewell>", 10);  // a resize prepares a new one
    signals::set_silence(spk[1], "<quiet>", 7);
    signals::remember_handlers();
    signals::install_handlers();
    signals::arm();
    body();
    ::_exit(0);
  }
  ::close(term[1]);
  ::close(spk[1]);
  Child c;
  c.terminal = read_all(term[0]);
  c.speaker = read_all(spk[0]);
  ::waitpid(pid, &c.status, 0);
  ::close(term[0]);
  ::close(spk[0]);
  return c;
}

TEST(SignalRestore, ASignalGivesTheTerminalBackOnceAndStillEndsTheProgram) {
  // The crash signals raised by the kernel (SEGV, BUS, FPE) are left out: a sanitizer build hands them on
  // to its own handler, which ends the program itself; the end-to-end tests send SIGSEGV to the program.
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    const Child c = run_child([sig] { ::raise(sig); });
    ASSERT_TRUE(WIFSIGNALED(c.status));
    EXPECT_EQ(WTERMSIG(c.status), sig);
    EXPECT_EQ(c.terminal, "<reset><farewell>");
    EXPECT_EQ(c.speaker, "<quiet>");
  }
}

TEST(SignalRestore, ADisarmedHandlerLeavesTheTerminalAlone) {
  const Child c = run_child([] {
    if (!signals::disarm()) ::_exit(3);
    if (signals::disarm()) ::_exit(4);  // disarming twice: nothing left to give back
    ::raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(c.status));
  EXPECT_EQ(WTERMSIG(c.status), SIGTERM);
  EXPECT_EQ(c.terminal, "");
  EXPECT_EQ(c.speaker, "");
}

TEST(SignalRestore, ASignalIgnoredAtStartStaysIgnored) {
  int term[2];
  ASSERT_EQ(::pipe(term), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    signals::set_terminal(term[1], termios{});
    signals::set_reset("<reset>", 7);
    signals::remember_handlers();
    signals::install_handlers();
    signals::arm();
    ::raise(SIGHUP);
    ::_exit(signals::disarm() ? 0 : 5);  // still armed: the handler never ran
  }
  ::close(term[1]);
  EXPECT_EQ(read_all(term[0]), "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(term[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stop from outside is only noted; stop_process then stops the child until it is continued.
TEST(SignalStop, AStopIsNotedThenCarriedOut) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // a process group of its own, which job control may stop
    signals::catch_stop();
    ::raise(SIGTSTP);
    if (!signals::take_stop_request()) ::_exit(6);
    if (signals::take_stop_request()) ::_exit(7);
    signals::stop_process();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  ::kill(pid, SIGCONT);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kd714
