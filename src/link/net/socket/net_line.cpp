/*
 * Carries the unit's bytes over TCP, either raw or through a telnet codec that also settles the
 * serial settings with the server. Opening is a chain of phases without blocking: start() looks
 * the host up, connect_next() tries its addresses, and advance(), called with what poll()
 * reported, moves on through negotiating or settling to open. The caller waits on poll_fd(),
 * events() and deadline() between calls. Once open, read(), write() and service() take over. Bytes
 * to send, data and telnet answers alike, share the buffer out_, and a lost connection is noted in
 * gone_, which later calls test.
 */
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

}  // namespace

// codec_ is built from name_.kind, which needs name_ to be declared before it in the class:
// members are set up in that order, not in the order of this list.
NetLine::NetLine(PortName name, std::chrono::milliseconds timeout, LinkClock& clock)
    : name_(std::move(name)),
      timeout_(timeout),
      clock_(clock),
      codec_(name_.kind == PortName::Kind::kRfc2217) {}

// Brings back the state before a first opening, so that one object can be opened again. The socket
// is closed before the fields are cleared, and the codec is replaced because options agreed with
// the last server do not hold for the next.
void NetLine::reset() {
  close();
  lookup_.reset();
  codec_ = TelnetCodec(telnet());
  phase_ = Phase::kIdle;
  failure_ = Failure::kNone;
  why_.clear();
  resolved_.clear();
  peer_.clear();
  addresses_.clear();
  families_.clear();
  next_address_ = 0;
  last_error_.clear();
  connected_ = false;
  out_.clear();
  out_from_ = 0;
  out_dropped_ = out_full_ = false;
  line_free_at_ = {};
  early_.clear();
  commands_in_ = 0;
  gone_.clear();
}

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
  until_ = now + timeout_;
  const std::string service = std::to_string(name_.port);
  // An address needs no resolver: at once.
  addrinfo* found = nullptr;
  // AI_NUMERICHOST makes the call fail at once for anything but a written-out address, so a name
  // goes on to the thread below.
  if (lookup(name_.host, service, AI_NUMERICHOST, &found) == 0) {
    resolved(found);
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
  // The thread takes its own share of the Lookup and never touches the NetLine, which may be gone
  // by the time the resolver answers.
  std::thread([l = lookup_] {
    l->rc = lookup(l->host, l->service, 0, &l->found);
    // done is set before the eventfd is written, so whoever the eventfd wakes finds it true. The
    // release pairs with the acquire in advance(), which makes rc and found visible there.
    l->done.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(l->done_fd, &one, sizeof one);
  }).detach();
}

// Takes over the list and frees it: the addresses are copied out as raw bytes, since
// connect_next() may need them long after.
void NetLine::resolved(addrinfo* found) {
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
    addresses_.emplace_back(bytes, bytes + a->ai_addrlen);
    families_.push_back(a->ai_family);
    const std::string text = numeric(a->ai_addr, a->ai_addrlen);
    if (resolved_.find(text) == std::string::npos) resolved_ += (resolved_.empty() ? "" : ", ") + text;
  }
  ::freeaddrinfo(found);
  connect_next();
}

// next_address_ stays on the address being tried and moves on only when that one fails, so a later
// call goes on with the next. When none is left, the message tells of the last failure: refused
// first and unreachable second ends as kUnreachable.
void NetLine::connect_next() {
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
    // On a non-blocking socket EINPROGRESS is the normal answer. A connection made at once takes
    // the same way, as its socket is writable at the next poll.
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
      // Nothing more is taken from a server that does not take what is held for it.
      return static_cast<short>((out_full_ || pending_out() >= kOutCap ? 0 : POLLIN) |
                                (pending_out() == 0 ? 0 : POLLOUT));
    default:
      return 0;
  }
}

std::optional<Clock::time_point> NetLine::deadline() const {
  if (!opening()) return std::nullopt;
  if (phase_ == Phase::kSettling) return std::min(until_, settled_by_);
  return until_;
}

void NetLine::connected_now(Clock::time_point now) {
  connected_ = true;
  if (telnet()) {
    phase_ = Phase::kNegotiating;
    queue_answers();
    flush();
  } else {
    phase_ = Phase::kSettling;
    // With no handshake on a raw socket, time has to serve: connected at 1.000 s, the line counts
    // as open from 1.150 s if the server has not closed it.
    settled_by_ = now + kSettle;
  }
}

void NetLine::start_connected(int fd, Clock::time_point now) {
  // reset() closes whatever socket was held, so it must run before fd is taken over; from then on
  // close() closes fd.
  reset();
  until_ = now + timeout_;
  fd_ = fd;
  peer_ = "a connected socket";
  connected_now(now);
}

void NetLine::closed_while_opening(const std::string& reason) {
  // From the narrowest case to the widest: "open failure" with a word of use, then use alone, then
  // any words, then silence. "Port already in use" thus ends as kBusy, while "Goodbye" ends as
  // kClosed with the words quoted.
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

void NetLine::negotiated() {
  phase_ = Phase::kOpen;
  early_.clear();  // what came before the exchange is no answer to it
}

// Takes what the socket has while the line opens, at most kIntakePerPass bytes: commands for the codec,
// the line's bytes kept as the server's words. Nothing is taken while kOutCap bytes wait to go out.
void NetLine::pump_in() {
  std::uint8_t buffer[1024];
  std::vector<std::uint8_t> data;
  for (std::size_t taken = 0; taken < kIntakePerPass && !out_full_ && pending_out() < kOutCap;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      data.clear();
      if (telnet()) {
        codec_.feed(buffer, static_cast<std::size_t>(n), data);
        commands_in_ += static_cast<std::size_t>(n) - data.size();
        queue_answers();
      } else {
        // Looked at only while nothing has been kept, so that the same byte pair later in the data
        // is not taken for telnet.
        if (early_.empty() && n >= 2 && buffer[0] == telnet::kIAC && buffer[1] >= telnet::kSB &&
            buffer[1] <= telnet::kDONT) {
          // socket:// to a telnet server: its option negotiation would reach the unit as junk.
          fail(Failure::kSettings,
               "refused: the server speaks telnet (it opened with option negotiation); use rfc2217://" +
                   name_.host + ":" + std::to_string(name_.port));
          return;
        }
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
      // resolved() frees the list; without this the Lookup's destructor would free it a second
      // time.
      l->found = nullptr;
      resolved(found);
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
        // The next address gets what is left until until_, not a fresh time-out.
        ++next_address_;
        connect_next();
        return;
      }
      // Without TCP_NODELAY the kernel could hold a small send back until earlier ones are
      // acknowledged.
      const int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      connected_now(now);
    } else if (now >= until_) {
      fail(Failure::kTimedOut,
           "not on line: no connection to " + where(name_) + " within " + seconds(timeout_));
    }
    return;
  }
  if (phase_ != Phase::kNegotiating && phase_ != Phase::kSettling) return;
  if ((revents & POLLOUT) != 0) flush();
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) pump_in();
  if (failed()) return;
  // Tested before the codec's state: a connection that is already lost is not reported as open
  // even if the settings were answered.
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
        negotiated();
    } else if (now >= until_) {
      negotiation_timed_out();
    }
  } else if (now >= settled_by_) {
    negotiated();
  }
}

void NetLine::negotiation_timed_out() {
  // The narrower findings come first. Much turns on whether the COM-PORT-OPTION was taken up: if
  // so, only the answers to the settings are overdue; if not, the message depends on unasked
  // answers or on at least kOptionFlood command bytes.
  if (codec_.unasked_answers() && !codec_.local(telnet::kComPort)) {
    fail(Failure::kSettings,
         "refused: the server answered settings that were never sent, without taking up "
         "the COM-PORT-OPTION, so the line's settings are not known");
  } else if (commands_in_ >= kOptionFlood && !codec_.local(telnet::kComPort)) {
    fail(Failure::kTimedOut,
         "not on line: the server sent nothing but telnet options for " + seconds(timeout_) +
             (out_dropped_ || pending_out() >= kOutCap ? " and took none of the answers" : ""));
  } else if (codec_.local(telnet::kComPort)) {
    fail(Failure::kTimedOut, "refused: the server did not answer the settings within " + seconds(timeout_));
  } else {
    fail(Failure::kTimedOut, "not on line: the server took up no COM-PORT-OPTION within " +
                                 seconds(timeout_) + " (a telnet server with RFC 2217?)");
  }
}

bool NetLine::open_waiting(int wake_fd) {
  ByteStream* const lines[] = {this};
  open_streams(lines, clock_, wake_fd);
  return opened();
}

bool NetLine::set_up(const LineSettings& line) {
  if (!opened() || fd_ < 0) {
    why_ = "not open";
    return false;
  }
  if (!gone_.empty()) {
    why_ = "line gone: " + gone_;
    return false;
  }
  if (line != kLine) {
    why_ = "refused: a network serial port runs " + describe(kLine) + " only";
    return false;
  }
  return true;
}

bool NetLine::queue_answers() {
  if (!telnet() || codec_.output_size() == 0) return true;
  // The codec's output is taken whole or dropped whole, so a command is never cut in two to fit.
  if (pending_out() + codec_.output_size() > kOutCap) {
    // A server that takes nothing of what it is sent: its further commands go unanswered, and while the
    // line opens nothing more is read until it takes some.
    codec_.drop_output();
    out_dropped_ = out_full_ = true;
    return false;
  }
  codec_.take_output(out_);
  return true;
}

// True means that the connection stands, not that all was sent: when the socket is full the rest
// stays from out_from_ on for a later call.
bool NetLine::flush() {
  while (out_from_ < out_.size() && fd_ >= 0) {
    const ssize_t n =
        ::send(fd_, out_.data() + out_from_, out_.size() - out_from_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_from_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (gone_.empty())
      gone_ = n < 0 && errno == EPIPE ? "the server closed the connection" : std::strerror(errno);
    return false;
  }
  if (out_from_ == out_.size()) {
    out_.clear();
    out_from_ = 0;
  } else if (out_from_ >= kOutCap) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_from_));
    out_from_ = 0;
  }
  return fd_ >= 0;
}

short NetLine::own_events() const { return pending_out() == 0 || !opened() ? 0 : POLLOUT; }

void NetLine::service(short revents) {
  if (opened() && (revents & POLLOUT) != 0) flush();
}

// -1 means that the line is lost, 0 that there is nothing for now. A chunk that holds telnet
// commands alone also gives 0.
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
  if (!queue_answers() || pending_out() > 0) {
    if (!flush()) return -1;
  }
  return static_cast<long>(decoded.size());
}

long NetLine::write(const std::uint8_t* data, std::size_t n) {
  if (!opened() || fd_ < 0 || !gone_.empty()) return -1;
  if (!flush()) return -1;
  if (pending_out() > 0) return 0;  // a server that has not taken the last send does not take this one
  // A data byte of 255 is doubled in telnet, so at worst n bytes become 2n, and half of kOutCap
  // keeps that within the cap. The caller gets the shortened count and must send the rest.
  n = std::min(n, kOutCap / 2);
  if (telnet()) {
    codec_.encode(data, n, out_);
  } else {
    out_.insert(out_.end(), data, data + n);
  }
  const Clock::time_point now = clock_.now();
  // Reckons when the serial line will have sent it all: new bytes queue behind those still
  // running, or start now if it is idle. Two writes of 10 characters at the same moment put it 20
  // character times ahead.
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
      // The bytes are dropped but still pass the codec, which would otherwise lose its place in a
      // command that is split between reads.
      codec_.feed(buffer, static_cast<std::size_t>(got), dropped);
    }
  }
  if (!telnet()) return;  // socket:// carries the exchange's bytes and nothing else
  codec_.purge(telnet::kPurgeReceived);
  queue_answers();
  flush();
}

bool NetLine::discard_output() {
  if (!opened() || fd_ < 0) return false;
  out_.clear();
  out_from_ = 0;
  out_full_ = false;
  line_free_at_ = {};
  if (!telnet() || !codec_.local(telnet::kComPort)) return false;
  codec_.purge(telnet::kPurgeToSend);
  queue_answers();
  return flush();
}

std::size_t NetLine::line_queued(Clock::time_point now) const {
  if (line_free_at_ <= now) return 0;
  // Rounds up, so that a character partly sent still counts: at 1 ms a character, 2.5 ms left give
  // 3.5 ms less 1 ns, divided down to 3.
  return static_cast<std::size_t>((line_free_at_ - now + kLineCharTime - std::chrono::nanoseconds{1}) /
                                  kLineCharTime);
}

void NetLine::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A failed line stays failed after close(), so its reason can still be read.
  if (phase_ != Phase::kFailed) phase_ = Phase::kIdle;
}

}  // namespace kd714::net
