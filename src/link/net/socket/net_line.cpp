#include "link/net/socket/net_line.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace kd714::net {

namespace {

// socket://: how long the server must keep a fresh connection before the line counts as open. A busy
// server says so and closes at once.
constexpr std::chrono::milliseconds kSettle{150};
// The most kept of what a server says while the line opens.
constexpr std::size_t kEarlyKept = 200;

std::string seconds(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

std::string numeric(const sockaddr* addr, socklen_t len) {
  char host[NI_MAXHOST];
  if (::getnameinfo(addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
  return host;
}

// What a server said, as one line for a message: printable characters, blanks folded, cut short.
std::string words(const std::string& bytes) {
  // A run of unprintable bytes becomes one blank, and none at the start: "\r\nPort in use\r\n"
  // gives "Port in use".
  std::string text;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isprint(u))
      text += c;
    else if (!text.empty() && text.back() != ' ')
      text += ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > 80) text = text.substr(0, 80) + "...";
  return text;
}

bool contains_nocase(const std::string& text, const char* what) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(what) != std::string::npos;
}

std::string where(const PortName& n) { return escaped(n.host) + " port " + std::to_string(n.port); }

// The words of the failures, each once.
struct FailureWords {
  NetLine::Failure failure;
  const char* word;
};
constexpr FailureWords kFailureWords[] = {
    {NetLine::Failure::kNone, ""},
    {NetLine::Failure::kUnresolved, "not on line"},
    {NetLine::Failure::kRefused, "not on line"},
    {NetLine::Failure::kUnreachable, "not on line"},
    {NetLine::Failure::kTimedOut, "not on line"},
    {NetLine::Failure::kClosed, "not on line"},
    {NetLine::Failure::kBusy, "busy"},
    {NetLine::Failure::kSettings, "refused"},
    {NetLine::Failure::kStopped, "interrupted"},
};

// A close of the connection, as the server's reset of it is told too.
constexpr const char* kServerClosed = "the server closed the connection";

// Why the connection went, from a recv() or send() that gave n: 0 is the server's close, and a reset or
// a broken pipe is the same close, whichever of them the system saw first.
std::string gone_words(long n, int error) {
  if (n == 0 || error == ECONNRESET || error == EPIPE) return kServerClosed;
  return std::strerror(error);
}

}  // namespace

const char* NetLine::failure_word(Failure failure) {
  for (const FailureWords& w : kFailureWords)
    if (w.failure == failure) return w.word;
  return "";
}

NetLine::NetLine(PortName name, std::chrono::milliseconds timeout, LinkClock& clock)
    : name_(std::move(name)), timeout_(timeout), clock_(clock), attempt_(telnet()) {}

void NetLine::reset() {
  close();
  attempt_ = Attempt(telnet());
  phase_ = Phase::kIdle;
}

void NetLine::fail(Failure failure, const std::string& reason) {
  close();
  phase_ = Phase::kFailed;
  attempt_.failure = failure;
  attempt_.why = failure_word(failure);
  if (!reason.empty()) attempt_.why += ": " + reason;
}

void NetLine::went(long n, int error) {
  if (attempt_.gone.empty()) attempt_.gone = gone_words(n, error);
}

void NetLine::stop() {
  attempt_.lookup.reset();
  if (opening()) fail(Failure::kStopped);
}

namespace {

// Returns getaddrinfo()'s code; on 0 the list in found belongs to the caller. Asking for
// SOCK_STREAM keeps the same address from coming back once for each socket type.
int lookup(const std::string& host, const std::string& service, int flags, addrinfo** found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_ADDRCONFIG;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, found);
  if (rc == EAI_ADDRFAMILY || rc == EAI_NONAME) {
    hints.ai_flags = flags;  // a loopback-only machine: AI_ADDRCONFIG hides its addresses
    rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, found);
  }
  return rc;
}

}  // namespace

// A name looked up by the resolver in a thread of its own, which tells that it is done through an
// eventfd; the line may give up and go while the thread still waits for the resolver.
struct NetLine::Lookup {
  std::string host, service;
  int done_fd = -1;
  std::atomic<bool> done{false};
  int rc = 0;
  addrinfo* found = nullptr;
  // Runs when the last holder lets go, be it the line or the thread. So the eventfd is still open
  // when a late thread writes to it, and a result that nobody took is freed.
  ~Lookup() {
    if (found != nullptr) ::freeaddrinfo(found);
    if (done_fd >= 0) ::close(done_fd);
  }
};

void NetLine::start(Clock::time_point now) {
  reset();
  attempt_.until = now + timeout_;
  const std::string service = std::to_string(name_.port);
  // An address needs no resolver: at once.
  addrinfo* found = nullptr;
  if (lookup(name_.host, service, AI_NUMERICHOST, &found) == 0) {
    resolved(found);
    return;
  }
  auto l = std::make_shared<Lookup>();
  l->host = name_.host;
  l->service = service;
  l->done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l->done_fd < 0) {
    fail(Failure::kUnresolved,
         "the name " + escaped(name_.host) + " cannot be looked up (" + std::strerror(errno) + ")");
    return;
  }
  // The resolver's thread takes no signal: a stop signal sent to the process is handled by the thread
  // that waits on the lines, whose handlers (the lock files, the device's settings) expect it there.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    std::thread([l] {
      l->rc = lookup(l->host, l->service, 0, &l->found);
      l->done.store(true, std::memory_order_release);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(l->done_fd, &one, sizeof one);
    }).detach();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  } catch (const std::system_error& e) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // No thread for the resolver (the process's threads or memory at their limit): this port does not
    // open, and the others go on.
    fail(Failure::kUnresolved,
         "the name " + escaped(name_.host) +
             " cannot be looked up (no thread for the resolver: " + std::strerror(e.code().value()) + ")");
    return;
  }
  attempt_.lookup = std::move(l);
  phase_ = Phase::kResolving;
}

void NetLine::resolved(addrinfo* found) {
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
    attempt_.addresses.emplace_back(bytes, bytes + a->ai_addrlen);
    attempt_.families.push_back(a->ai_family);
    const std::string text = numeric(a->ai_addr, a->ai_addrlen);
    std::string& all = attempt_.resolved;
    if (all.find(text) == std::string::npos) all += (all.empty() ? "" : ", ") + text;
  }
  ::freeaddrinfo(found);
  connect_next();
}

void NetLine::connect_next() {
  Attempt& a = attempt_;
  while (a.next_address < a.addresses.size()) {
    const auto& addr = a.addresses[a.next_address];
    fd_ = ::socket(a.families[a.next_address], SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      a.connect_errno = errno;
      ++a.next_address;
      continue;
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(addr.data());
    const auto len = static_cast<socklen_t>(addr.size());
    a.peer = numeric(sa, len);
    if (::connect(fd_, sa, len) == 0 || errno == EINPROGRESS) {
      phase_ = Phase::kConnecting;
      return;
    }
    a.connect_errno = errno;
    ::close(fd_);
    fd_ = -1;
    ++a.next_address;
  }
  a.peer.clear();
  if (a.connect_errno == ECONNREFUSED) {
    fail(Failure::kRefused, "the server refused the connection (nothing listens at " + where(name_) + ")");
  } else {
    fail(Failure::kUnreachable, where(name_) + " cannot be reached (" + std::strerror(a.connect_errno) + ")");
  }
}

int NetLine::poll_fd() const {
  return phase_ == Phase::kResolving && attempt_.lookup ? attempt_.lookup->done_fd : fd_;
}

short NetLine::events() const {
  switch (phase_) {
    case Phase::kResolving:
      return POLLIN;
    case Phase::kConnecting:
      return POLLOUT;
    case Phase::kNegotiating:
    case Phase::kSettling:
      // Nothing more is taken from a server that does not take what is held for it.
      return static_cast<short>((attempt_.out_full || pending_out() >= kOutCap ? 0 : POLLIN) |
                                (pending_out() == 0 ? 0 : POLLOUT));
    default:
      return 0;
  }
}

std::optional<Clock::time_point> NetLine::deadline() const {
  if (!opening()) return std::nullopt;
  if (phase_ == Phase::kSettling) return std::min(attempt_.until, attempt_.settled_by);
  return attempt_.until;
}

void NetLine::connected_now(Clock::time_point now) {
  attempt_.connected = true;
  // The negotiation has the whole time-out of its own, whatever the lookup and the connection took.
  attempt_.until = now + timeout_;
  if (telnet()) {
    phase_ = Phase::kNegotiating;
    queue_answers();
    flush();
  } else {
    phase_ = Phase::kSettling;
    attempt_.settled_by = now + kSettle;
  }
}

void NetLine::start_connected(int fd, Clock::time_point now) {
  reset();
  fd_ = fd;
  attempt_.peer = "a connected socket";
  connected_now(now);
}

void NetLine::closed_while_opening() {
  const std::string said = words(attempt_.early);
  const bool in_use = contains_nocase(said, "in use") || contains_nocase(said, "busy");
  const std::string& reason = attempt_.gone;
  if (in_use && contains_nocase(said, "open failure")) {
    // ser2net could not open its serial device: a program on the server holds it (its lock file).
    fail(Failure::kBusy, "the server's serial device is held by another program (it said \"" + said + "\")");
  } else if (in_use) {
    fail(Failure::kBusy, "the server serves another client (it said \"" + said + "\")");
  } else if (!said.empty()) {
    fail(Failure::kClosed, std::string(kServerClosed) + " (it said \"" + said + "\")");
  } else {
    fail(Failure::kClosed,
         std::string(kServerClosed) + " at once" + (reason == kServerClosed ? "" : " (" + reason + ")"));
  }
}

void NetLine::negotiated() {
  phase_ = Phase::kOpen;
  attempt_.early.clear();  // what came before the exchange is no answer to it
}

// Takes what the socket has while the line opens, at most kIntakePerPass bytes: commands for the codec,
// the line's bytes kept as the server's words. Nothing is taken while kOutCap bytes wait to go out.
void NetLine::pump_in() {
  Attempt& a = attempt_;
  std::uint8_t buffer[1024];
  std::vector<std::uint8_t> data;
  for (std::size_t taken = 0; taken < kIntakePerPass && !a.out_full && pending_out() < kOutCap;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      data.clear();
      if (telnet()) {
        a.codec.feed(buffer, static_cast<std::size_t>(n), data);
        a.commands_in += static_cast<std::size_t>(n) - data.size();
        queue_answers();
      } else {
        if (a.early.empty() && n >= 2 && buffer[0] == telnet::kIAC && buffer[1] >= telnet::kSB &&
            buffer[1] <= telnet::kDONT) {
          // socket:// to a telnet server: its option negotiation would reach the unit as junk.
          fail(Failure::kSettings,
               "the server speaks telnet (it opened with option negotiation); use rfc2217://" + name_.host +
                   ":" + std::to_string(name_.port));
          return;
        }
        data.assign(buffer, buffer + n);
      }
      for (std::uint8_t c : data)
        if (a.early.size() < kEarlyKept) a.early += static_cast<char>(c);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    went(n, errno);
    break;
  }
  if (!flush() && a.gone.empty()) a.gone = "the connection failed";
}

void NetLine::advance(Clock::time_point now, short revents) {
  Attempt& a = attempt_;
  if (phase_ == Phase::kResolving) {
    if (a.lookup->done.load(std::memory_order_acquire)) {
      const std::shared_ptr<Lookup> l = std::move(a.lookup);
      if (l->rc != 0) {
        fail(Failure::kUnresolved,
             "the name " + escaped(name_.host) + " does not resolve (" + ::gai_strerror(l->rc) + ")");
        return;
      }
      addrinfo* found = l->found;
      l->found = nullptr;
      // The connection has the whole time-out of its own, whatever the lookup took.
      a.until = now + timeout_;
      resolved(found);
    } else if (now >= a.until) {
      a.lookup.reset();
      fail(Failure::kUnresolved,
           "the name " + escaped(name_.host) + " did not resolve within " + seconds(timeout_));
    }
    return;
  }
  if (phase_ == Phase::kConnecting) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        a.connect_errno = err;
        ::close(fd_);
        fd_ = -1;
        ++a.next_address;
        connect_next();
        return;
      }
      const int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      connected_now(now);
    } else if (now >= a.until) {
      fail(Failure::kTimedOut, "no connection to " + where(name_) + " within " + seconds(timeout_));
    }
    return;
  }
  if (phase_ != Phase::kNegotiating && phase_ != Phase::kSettling) return;
  if ((revents & POLLOUT) != 0) flush();
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) pump_in();
  if (failed()) return;
  if (!a.gone.empty()) {
    closed_while_opening();
    return;
  }
  if (phase_ == Phase::kNegotiating) {
    if (a.codec.settings_sent() && !a.settings_out) {
      // The settings' answer is awaited the whole time-out from when they went out.
      a.settings_out = true;
      a.until = std::max(a.until, now + timeout_);
    }
    if (a.codec.com_port_refused()) {
      fail(Failure::kSettings,
           "the server does not take the COM-PORT-OPTION, so the line's settings cannot be set "
           "(socket:// takes the bytes as they are)");
    } else if (a.codec.settings_answered()) {
      const std::string problem = a.codec.problem();
      if (!problem.empty())
        fail(Failure::kSettings, problem);
      else
        negotiated();
    } else if (now >= a.until) {
      negotiation_timed_out();
    }
  } else if (now >= a.settled_by) {
    negotiated();
  }
}

void NetLine::negotiation_timed_out() {
  const Attempt& a = attempt_;
  if (a.codec.unasked_answers() && !a.codec.local(telnet::kComPort)) {
    fail(Failure::kSettings,
         "the server answered settings that were never sent, without taking up "
         "the COM-PORT-OPTION, so the line's settings are not known");
  } else if (a.commands_in >= kOptionFlood && !a.codec.local(telnet::kComPort)) {
    fail(Failure::kTimedOut,
         "the server sent nothing but telnet options for " + seconds(timeout_) +
             (a.out_dropped || pending_out() >= kOutCap ? " and took none of the answers" : ""));
  } else if (a.codec.local(telnet::kComPort)) {
    fail(Failure::kSettings, "the server did not answer the settings within " + seconds(timeout_));
  } else {
    fail(Failure::kTimedOut, "the server took up no COM-PORT-OPTION within " + seconds(timeout_) +
                                 " (a telnet server with RFC 2217?)");
  }
}

bool NetLine::open_waiting(int wake_fd) {
  ByteStream* const lines[] = {this};
  open_streams(lines, clock_, wake_fd);
  return opened();
}

bool NetLine::set_up(const LineSettings& line) {
  if (!opened() || fd_ < 0) {
    attempt_.why = "not open";
    return false;
  }
  if (!attempt_.gone.empty()) {
    attempt_.why = "line gone: " + attempt_.gone;
    return false;
  }
  if (line != kLine) {
    attempt_.why = std::string(failure_word(Failure::kSettings)) + ": a network serial port runs " +
                   describe(kLine) + " only";
    return false;
  }
  return true;
}

bool NetLine::queue_answers() {
  Attempt& a = attempt_;
  if (!telnet() || a.codec.output_size() == 0) return true;
  if (pending_out() + a.codec.output_size() > kOutCap) {
    // A server that takes nothing of what it is sent: its further commands go unanswered, and while the
    // line opens nothing more is read until it takes some.
    a.codec.drop_output();
    a.out_dropped = a.out_full = true;
    return false;
  }
  a.codec.take_output(a.out);
  return true;
}

bool NetLine::flush() {
  Attempt& a = attempt_;
  while (a.out_from < a.out.size() && fd_ >= 0) {
    const ssize_t n =
        ::send(fd_, a.out.data() + a.out_from, a.out.size() - a.out_from, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      a.out_from += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    went(-1, n < 0 ? errno : EPIPE);
    return false;
  }
  if (a.out_from == a.out.size()) {
    a.out.clear();
    a.out_from = 0;
  } else if (a.out_from >= kOutCap) {
    a.out.erase(a.out.begin(), a.out.begin() + static_cast<std::ptrdiff_t>(a.out_from));
    a.out_from = 0;
  }
  return fd_ >= 0;
}

short NetLine::own_events() const { return pending_out() == 0 || !opened() ? 0 : POLLOUT; }

void NetLine::service(short revents) {
  if (opened() && (revents & POLLOUT) != 0) flush();
}

long NetLine::read(std::uint8_t* data, std::size_t n) {
  Attempt& a = attempt_;
  if (!opened() || fd_ < 0 || !a.gone.empty()) return -1;
  std::uint8_t buffer[4096];
  const ssize_t got = ::recv(fd_, buffer, std::min(n, sizeof buffer), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (got <= 0) {
    went(got, errno);
    return -1;
  }
  if (!telnet()) {
    std::copy(buffer, buffer + got, data);
    return got;
  }
  std::vector<std::uint8_t> decoded;
  decoded.reserve(static_cast<std::size_t>(got));
  a.codec.feed(buffer, static_cast<std::size_t>(got), decoded);  // never more bytes than it was fed
  std::copy(decoded.begin(), decoded.end(), data);
  if (!queue_answers() || pending_out() > 0) {
    if (!flush()) return -1;
  }
  return static_cast<long>(decoded.size());
}

long NetLine::write(const std::uint8_t* data, std::size_t n) {
  Attempt& a = attempt_;
  if (!opened() || fd_ < 0 || !a.gone.empty()) return -1;
  if (!flush()) return -1;
  if (pending_out() > 0) return 0;  // a server that has not taken the last send does not take this one
  n = std::min(n, kOutCap / 2);
  if (telnet()) {
    a.codec.encode(data, n, a.out);
  } else {
    a.out.insert(a.out.end(), data, data + n);
  }
  const Clock::time_point now = clock_.now();
  a.line_free_at =
      std::max(a.line_free_at, now) + std::chrono::duration_cast<Clock::duration>(kLineCharTime * n);
  return flush() ? static_cast<long>(n) : -1;
}

void NetLine::discard_input() {
  Attempt& a = attempt_;
  if (!opened() || fd_ < 0) return;
  std::uint8_t buffer[1024];
  for (int rounds = 0; rounds < 64; ++rounds) {  // bounded: a server that never stops sending
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (got <= 0) {
      went(got, errno);
      return;
    }
    if (telnet()) {
      std::vector<std::uint8_t> dropped;
      a.codec.feed(buffer, static_cast<std::size_t>(got), dropped);
    }
  }
  if (!telnet()) return;  // socket:// carries the exchange's bytes and nothing else
  a.codec.purge(telnet::kPurgeReceived);
  queue_answers();
  flush();
}

bool NetLine::discard_output() {
  Attempt& a = attempt_;
  if (!opened() || fd_ < 0) return false;
  a.out.clear();
  a.out_from = 0;
  a.out_full = false;
  a.line_free_at = {};
  if (!telnet() || !a.codec.local(telnet::kComPort)) return false;
  a.codec.purge(telnet::kPurgeToSend);
  queue_answers();
  return flush();
}

std::size_t NetLine::line_queued(Clock::time_point now) const {
  const Clock::time_point free_at = attempt_.line_free_at;
  if (free_at <= now) return 0;
  return static_cast<std::size_t>((free_at - now + kLineCharTime - std::chrono::nanoseconds{1}) /
                                  kLineCharTime);
}

void NetLine::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A failed line stays failed after close(), so its reason can still be read.
  if (phase_ != Phase::kFailed) phase_ = Phase::kIdle;
}

}  // namespace kd714::net
