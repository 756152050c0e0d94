// The signal chain, in forked children: each handler writes its mark to a pipe before it passes the
// signal on, and the parent reads the marks in their order and how the child ended.
#include "platform/sigchain/sigchain.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace kd714 {
namespace {

int g_marks = -1;  // the child's end of the pipe

void mark(char c) { [[maybe_unused]] const ssize_t n = ::write(g_marks, &c, 1); }

void handler_a(int sig, siginfo_t* info, void* context) {
  mark('a');
  sigchain::pass_on(sig, info, context);
}
void handler_b(int sig, siginfo_t* info, void* context) {
  mark('b');
  sigchain::pass_on(sig, info, context);
}
void handler_keeps(int, siginfo_t*, void*) { mark('k'); }  // passes nothing on: the program goes on
void plain_handler(int) { mark('p'); }                     // another library's, found in force

struct Child {
  int status = 0;
  std::string marks;
};

// Runs body in a child; the child exits 0 when body returns.
Child run_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    g_marks = pipe_fds[1];
    body();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Child c;
  char buf[64];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) c.marks.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(pid, &c.status, 0);
  return c;
}

void set_plain(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

TEST(SignalChain, TheLastPushRunsFirstAndTheDefaultEndsTheProgramAtTheEnd) {
  for (const int sig : sigchain::kStopSignals) {
    SCOPED_TRACE(strsignal(sig));
    const Child c = run_child([sig] {
      set_plain(sig, SIG_DFL);
      sigchain::push(sig, handler_a);
      sigchain::push(sig, handler_b);
      ::raise(sig);
    });
    ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status;
    EXPECT_EQ(WTERMSIG(c.status), sig);
    EXPECT_EQ(c.marks, "ba");
  }
}

TEST(SignalChain, AHandlerOfAnotherLibraryBelowIsCalledAndTheProgramGoesOn) {
  const Child c = run_child([] {
    set_plain(SIGTERM, plain_handler);
    sigchain::push(SIGTERM, handler_a);
    ::raise(SIGTERM);
    sigchain::pop(SIGTERM);
    ::raise(SIGTERM);  // the plain handler alone again
  });
  ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
  EXPECT_EQ(c.marks, "app");
}

TEST(SignalChain, PopsPutBackTheHandlerBeforeInTheirOrder) {
  const Child c = run_child([] {
    set_plain(SIGHUP, SIG_DFL);
    sigchain::push(SIGHUP, handler_keeps);
    sigchain::push(SIGHUP, handler_a);
    ::raise(SIGHUP);  // a, then the one that keeps the program going
    sigchain::pop(SIGHUP);
    ::raise(SIGHUP);  // the one that keeps it going alone
    sigchain::pop(SIGHUP);
    ::raise(SIGHUP);  // the default: ends the child
  });
  ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status;
  EXPECT_EQ(WTERMSIG(c.status), SIGHUP);
  EXPECT_EQ(c.marks, "akk");
}

TEST(SignalChain, AnIgnoredSignalStaysIgnoredUnlessThePushCatchesIt) {
  const Child kept = run_child([] {
    set_plain(SIGINT, SIG_IGN);
    if (sigchain::push(SIGINT, handler_a)) ::_exit(3);
    ::raise(SIGINT);
    sigchain::pop(SIGINT);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    if (!sigchain::ignores(now)) ::_exit(4);
  });
  ASSERT_TRUE(WIFEXITED(kept.status)) << kept.status;
  EXPECT_EQ(WEXITSTATUS(kept.status), 0);
  EXPECT_EQ(kept.marks, "");

  // A handler that passes an ignored signal on leaves the program going.
  const Child caught = run_child([] {
    set_plain(SIGINT, SIG_IGN);
    if (!sigchain::push(SIGINT, handler_a, sigchain::WhenIgnored::Catch)) ::_exit(3);
    ::raise(SIGINT);
  });
  ASSERT_TRUE(WIFEXITED(caught.status)) << caught.status;
  EXPECT_EQ(WEXITSTATUS(caught.status), 0);
  EXPECT_EQ(caught.marks, "a");
}

TEST(SignalChain, APushGivenTheActionBelowPassesTheSignalToItAndPutsItBack) {
  // As the console does: the action found before a library put in its own.
  const Child c = run_child([] {
    struct sigaction found {};
    found.sa_handler = plain_handler;
    sigemptyset(&found.sa_mask);
    set_plain(SIGQUIT, SIG_DFL);  // in force, but not the one to pass the signal on to
    sigchain::push(SIGQUIT, handler_a, sigchain::WhenIgnored::Keep, &found);
    ::raise(SIGQUIT);
    sigchain::pop(SIGQUIT);
    ::raise(SIGQUIT);
  });
  ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
  EXPECT_EQ(c.marks, "app");
}

}  // namespace
}  // namespace kd714
