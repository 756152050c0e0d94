#include "link/net/socket/net_line.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

}  // namespace

NetLine::NetLine(PortName name, std::chrono::milliseconds timeout)
    : name_(std::move(name)), timeout_(timeout), codec_(name_.kind == PortName::Kind::kRfc2217) {}

void NetLine::fail(Failure failure, std::string why) {
  close();
  phase_ = Phase::kFailed;
  failure_ = failure;
  why_ = std::move(why);
}

void NetLine::stop() {
  lookup_.reset();
  if (opening()) fail(Failure::kClosed, "interrupted");
}

namespace {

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
  ~Lookup() {
    if (found != nullptr) ::freeaddrinfo(found);
    if (done_fd >= 0) ::close(done_fd);
  }
};

void NetLine::start(Clock::time_point now) {
  until_ = now + timeout_;
  const std::string service = std::to_string(name_.port);
  // An address needs no resolver: at once.
  addrinfo* found = nullptr;
  if (lookup(name_.host, service, AI_NUMERICHOST, &found) == 0) {
    resolved(found, now);
    return;
  }
  lookup_ = std::make_shared<Lookup>();
  lookup_->host = name_.host;
  lookup_->service = service;
  lookup_->done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup_->done_fd < 0) {
    fail(Failure::kUnresolved,
         std::string("not on line: the name cannot be looked up (") + std::strerror(errno) + ")");
    return;
  }
  phase_ = Phase::kResolving;
  std::thread([l = lookup_] {
    l->rc = lookup(l->host, l->service, 0, &l->found);
    l->done.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(l->done_fd, &one, sizeof one);
  }).detach();
}

void NetLine::resolved(addrinfo* found, Clock::time_point now) {
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
    addresses_.emplace_back(bytes, bytes + a->ai_addrlen);
    families_.push_back(a->ai_family);
    const std::string text = numeric(a->ai_addr, a->ai_addrlen);
    if (resolved_.find(text) == std::string::npos) resolved_ += (resolved_.empty() ? "" : ", ") + text;
  }
  ::freeaddrinfo(found);
  connect_next(now);
}

void NetLine::connect_next(Clock::time_point now) {
  while (next_address_ < addresses_.size()) {
    const auto& addr = addresses_[next_address_];
    fd_ = ::socket(families_[next_address_], SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      last_error_ = std::strerror(errno);
      ++next_address_;
      continue;
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(addr.data());
    const auto len = static_cast<socklen_t>(addr.size());
    peer_ = numeric(sa, len);
    if (::connect(fd_, sa, len) == 0 || errno == EINPROGRESS) {
      phase_ = Phase::kConnecting;
      return;
    }
    last_error_ = std::strerror(errno);
    if (errno == ECONNREFUSED) last_error_ = "refused";
    ::close(fd_);
    fd_ = -1;
    ++next_address_;
  }
  peer_.clear();
  if (last_error_ == "refused") {
    fail(Failure::kRefused,
         "not on line: the server refused the connection (nothing listens at " + where(name_) + ")");
  } else {
    fail(Failure::kUnreachable, "not on line: " + where(name_) + " cannot be reached (" + last_error_ + ")");
  }
  (void)now;
}

int NetLine::poll_fd() const { return phase_ == Phase::kResolving && lookup_ ? lookup_->done_fd : fd_; }

short NetLine::events() const {
  switch (phase_) {
    case Phase::kResolving:
      return POLLIN;
    case Phase::kConnecting:
      return POLLOUT;
    case Phase::kNegotiating:
    case Phase::kSettling:
      return static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
    default:
      return 0;
  }
}

std::optional<Clock::time_point> NetLine::deadline() const {
  if (!opening()) return std::nullopt;
  if (phase_ == Phase::kSettling) return std::min(until_, settled_by_);
  return until_;
}

void NetLine::closed_while_opening(const std::string& reason) {
  const std::string said = words(early_);
  const bool in_use = contains_nocase(said, "in use") || contains_nocase(said, "busy");
  if (in_use && contains_nocase(said, "open failure")) {
    // ser2net could not open its serial device: a program on the server holds it (its lock file).
    fail(Failure::kBusy,
         "busy: the server's serial device is held by another program (it said \"" + said + "\")");
  } else if (in_use) {
    fail(Failure::kBusy, "busy: the server serves another client (it said \"" + said + "\")");
  } else if (!said.empty()) {
    fail(Failure::kClosed, "not on line: the server closed the connection (it said \"" + said + "\")");
  } else {
    fail(Failure::kClosed, "not on line: the server closed the connection at once (" + reason + ")");
  }
}

void NetLine::negotiated(Clock::time_point) {
  phase_ = Phase::kOpen;
  early_.clear();  // what came before the exchange is no answer to it
}

// Takes what the socket has while the line opens: commands for the codec, the line's bytes kept as the
// server's words.
void NetLine::pump_in(Clock::time_point) {
  std::uint8_t buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      std::vector<std::uint8_t> data;
      if (telnet()) {
        codec_.feed(buffer, static_cast<std::size_t>(n), data);
        queue(codec_.take_output());
      } else {
        data.assign(buffer, buffer + n);
      }
      for (std::uint8_t c : data)
        if (early_.size() < kEarlyKept) early_ += static_cast<char>(c);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    gone_ = n == 0 ? "the server closed the connection" : std::strerror(errno);
    break;
  }
  if (!flush() && gone_.empty()) gone_ = "the connection failed";
}

void NetLine::advance(Clock::time_point now, short revents) {
  if (phase_ == Phase::kResolving) {
    if (lookup_->done.load(std::memory_order_acquire)) {
      const std::shared_ptr<Lookup> l = std::move(lookup_);
      if (l->rc != 0) {
        fail(Failure::kUnresolved, "not on line: the name " + escaped(name_.host) + " does not resolve (" +
                                       ::gai_strerror(l->rc) + ")");
        return;
      }
      addrinfo* found = l->found;
      l->found = nullptr;
      resolved(found, now);
    } else if (now >= until_) {
      lookup_.reset();
      fail(Failure::kUnresolved,
           "not on line: the name " + escaped(name_.host) + " did not resolve within " + seconds(timeout_));
    }
    return;
  }
  if (phase_ == Phase::kConnecting) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last_error_ = err == ECONNREFUSED ? "refused" : std::strerror(err);
        ::close(fd_);
        fd_ = -1;
        ++next_address_;
        connect_next(now);
        return;
      }
      connected_ = true;
      const int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (telnet()) {
        phase_ = Phase::kNegotiating;
        queue(codec_.take_output());
        flush();
      } else {
        phase_ = Phase::kSettling;
        settled_by_ = now + kSettle;
      }
    } else if (now >= until_) {
      fail(Failure::kTimedOut,
           "not on line: no connection to " + where(name_) + " within " + seconds(timeout_));
    }
    return;
  }
  if (phase_ != Phase::kNegotiating && phase_ != Phase::kSettling) return;
  if ((revents & POLLOUT) != 0) flush();
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) pump_in(now);
  if (!gone_.empty()) {
    closed_while_opening(gone_);
    return;
  }
  if (phase_ == Phase::kNegotiating) {
    if (codec_.com_port_refused()) {
      fail(Failure::kSettings,
           "refused: the server does not take the COM-PORT-OPTION, so the line's settings cannot be set "
           "(socket:// takes the bytes as they are)");
    } else if (codec_.settings_answered()) {
      const std::string problem = codec_.problem();
      if (!problem.empty())
        fail(Failure::kSettings, "refused: " + problem);
      else
        negotiated(now);
    } else if (now >= until_) {
      fail(Failure::kTimedOut,
           codec_.local(telnet::kComPort)
               ? "refused: the server did not answer the settings within " + seconds(timeout_)
               : "not on line: the server took up no COM-PORT-OPTION within " + seconds(timeout_) +
                     " (a telnet server with RFC 2217?)");
    }
  } else if (now >= settled_by_) {
    negotiated(now);
  }
}

bool NetLine::open_waiting(int wake_fd) {
  if (phase_ == Phase::kIdle) start(Clock::now());
  while (opening()) {
    pollfd fds[2] = {{poll_fd(), events(), 0}, {wake_fd, POLLIN, 0}};
    const auto now = Clock::now();
    int ms = 0;
    if (const auto d = deadline()) {
      ms = static_cast<int>(
          std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(*d - now).count(), 0, 60000));
    }
    const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, ms);
    if (ready < 0 && errno != EINTR) {
      fail(Failure::kClosed, std::string("not on line: ") + std::strerror(errno));
      break;
    }
    if (ready > 0 && wake_fd >= 0 && (fds[1].revents & POLLIN) != 0) return false;
    advance(Clock::now(), ready > 0 ? fds[0].revents : short{0});
  }
  return opened();
}

void NetLine::queue(const std::vector<std::uint8_t>& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

bool NetLine::flush() {
  while (!out_.empty() && fd_ >= 0) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(out_.begin(), out_.begin() + n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (gone_.empty())
      gone_ = n < 0 && errno == EPIPE ? "the server closed the connection" : std::strerror(errno);
    return false;
  }
  return fd_ >= 0;
}

short NetLine::own_events() const { return out_.empty() || !opened() ? 0 : POLLOUT; }

void NetLine::service(short revents) {
  if (opened() && (revents & POLLOUT) != 0) flush();
}

long NetLine::read(std::uint8_t* data, std::size_t n) {
  if (!opened() || fd_ < 0 || !gone_.empty()) return -1;
  std::uint8_t buffer[4096];
  const ssize_t got = ::recv(fd_, buffer, std::min(n, sizeof buffer), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (got <= 0) {
    gone_ = got == 0 ? "the server closed the connection" : std::strerror(errno);
    return -1;
  }
  if (!telnet()) {
    std::copy(buffer, buffer + got, data);
    return got;
  }
  std::vector<std::uint8_t> decoded;
  decoded.reserve(static_cast<std::size_t>(got));
  codec_.feed(buffer, static_cast<std::size_t>(got), decoded);  // never more bytes than it was fed
  std::copy(decoded.begin(), decoded.end(), data);
  const std::vector<std::uint8_t> answers = codec_.take_output();
  if (!answers.empty()) {
    queue(answers);
    if (!flush()) return -1;
  }
  return static_cast<long>(decoded.size());
}

long NetLine::write(const std::uint8_t* data, std::size_t n) {
  if (!opened() || fd_ < 0 || !gone_.empty()) return -1;
  if (!flush()) return -1;
  if (!out_.empty()) return 0;
  if (telnet()) {
    codec_.encode(data, n, out_);
  } else {
    out_.insert(out_.end(), data, data + n);
  }
  const Clock::time_point now = Clock::now();
  line_free_at_ =
      std::max(line_free_at_, now) + std::chrono::duration_cast<Clock::duration>(kLineCharTime * n);
  return flush() ? static_cast<long>(n) : -1;
}

void NetLine::discard_input() {
  if (!opened() || fd_ < 0) return;
  std::uint8_t buffer[1024];
  for (int rounds = 0; rounds < 64; ++rounds) {  // bounded: a server that never stops sending
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (got <= 0) {
      gone_ = got == 0 ? "the server closed the connection" : std::strerror(errno);
      return;
    }
    if (telnet()) {
      std::vector<std::uint8_t> dropped;
      codec_.feed(buffer, static_cast<std::size_t>(got), dropped);
    }
  }
  if (telnet()) codec_.purge(telnet::kPurgeReceived);
  queue(codec_.take_output());
  flush();
}

bool NetLine::discard_output() {
  if (!opened() || fd_ < 0) return false;
  out_.clear();
  line_free_at_ = {};
  if (!telnet() || !codec_.local(telnet::kComPort)) return false;
  codec_.purge(telnet::kPurgeToSend);
  queue(codec_.take_output());
  return flush();
}

std::size_t NetLine::line_queued(Clock::time_point now) const {
  if (line_free_at_ <= now) return 0;
  return static_cast<std::size_t>((line_free_at_ - now + kLineCharTime - std::chrono::nanoseconds{1}) /
                                  kLineCharTime);
}

bool NetLine::wait(short events, int ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, static_cast<short>(events | own_events()), 0};
  const int ready = ::poll(&p, 1, ms);
  if (ready <= 0) return false;
  if ((p.revents & POLLOUT) != 0) flush();
  return (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

void NetLine::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kd714::net
