// SPDX-License-Identifier: MIT
#include "raw_target_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "caller_check.h"

namespace vumbrel::resolver {
namespace {

// For other address families, ip becomes "" and port is left unchanged.
void addressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

// For example, 5 s and 500000 µs give 5500 ms.
int toMillis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// Content-Length 10 is the length of "forbidden\n".
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
    "Connection: close\r\n\r\nforbidden\n";

// A socket read through a buffer whose front may be replaced: the request
// line is read first, mended, and put back before httplib reads it. Reads at
// most `maxBytes` from the socket in all, and nothing after `readDeadline`.
class MendedSocketStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  MendedSocketStream(int sock, int readMillis, int writeMillis, Clock::time_point readDeadline,
                     size_t maxBytes)
      : sock_(sock),
        readMillis_(readMillis),
        writeMillis_(writeMillis),
        readDeadline_(readDeadline),
        budget_(maxBytes) {}

  // Reads up to and including the first "\n", at most `max` bytes; after
  // each byte `goOn(lineSoFar)` may end the reading (false).
  template <typename GoOn>
  bool readLine(std::string& line, size_t max, GoOn goOn) {
    line.clear();
    while (line.size() < max) {
      // Returns false when the connection closes, times out or uses up its byte budget before the
      // line ends.
      if (off_ == buf_.size() && !fill()) return false;
      char c = buf_[off_++];
      line += c;
      if (!goOn(std::string_view(line))) return false;
      if (c == '\n') return true;
    }
    // A line that reaches `max` without a newline still counts as read, and the caller passes it
    // on unmended.
    return true;
  }

  // Each write waits up to the write time-out for the socket to take bytes, and a time-out or
  // error gives false.
  bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = write(bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads and drops what has already arrived (within the byte budget),
  // without waiting: a close with unread bytes would reset the connection,
  // and the client could lose the reply it was sent.
  void dropArrived() {
    char chunk[4096];
    while (budget_ > 0) {
      ssize_t n = recv(sock_, chunk, std::min(sizeof chunk, budget_), MSG_DONTWAIT);
      if (n <= 0) return;
      budget_ -= static_cast<size_t>(n);
    }
  }

  void putBack(const std::string& bytes) {
    // Bytes already buffered but not yet read stay behind the new front. With "GET /a b
    // HTTP/1.1\r\nHost" held and off_ past the line, the mended line comes first, then "Host".
    buf_ = bytes + buf_.substr(off_);
    off_ = 0;
  }

  // Bytes still in the buffer make the stream readable without waiting on the socket.
  bool is_readable() const override { return off_ < buf_.size() || waitFor(POLLIN, readWait()); }
  bool is_writable() const override { return waitFor(POLLOUT, writeMillis_); }

  // Hands out at most what the buffer holds, which is at most one recv's chunk, and gives -1 when
  // nothing more can be filled.
  ssize_t read(char* ptr, size_t size) override {
    if (off_ == buf_.size() && !fill()) return -1;
    size_t n = std::min(size, buf_.size() - off_);
    std::copy_n(buf_.data() + off_, n, ptr);
    off_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
      n = send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      addressOf(addr, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      addressOf(addr, ip, port);
  }

  socket_t socket() const override { return sock_; }

 private:
  bool waitFor(short events, int millis) const {
    pollfd p{sock_, events, 0};
    int r;
    do {
      r = poll(&p, 1, millis);
    } while (r < 0 && errno == EINTR);
    return r > 0;
  }

  // The read time-out, cut to what is left before the request's deadline.
  int readWait() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline_ - Clock::now());
    // With readMillis_ 5000 and 1200 ms left before the deadline, the wait is 1200. Once past the
    // deadline it is 0, so poll returns at once and the read fails.
    return static_cast<int>(std::clamp<long long>(left.count(), 0, readMillis_));
  }

  bool fill() {
    // A budget of 0 ends reading, so no connection reads more than maxBytes in all.
    if (budget_ == 0 || !waitFor(POLLIN, readWait())) return false;
    char chunk[4096];
    ssize_t n;
    do {
      n = recv(sock_, chunk, std::min(sizeof chunk, budget_), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    budget_ -= static_cast<size_t>(n);
    buf_.assign(chunk, static_cast<size_t>(n));
    off_ = 0;
    return true;
  }

  int sock_;
  int readMillis_;
  int writeMillis_;
  Clock::time_point readDeadline_;
  size_t budget_;
  std::string buf_;
  size_t off_ = 0;
};

}  // namespace

// The line is split at its first and last space, so spaces inside the target survive. "GET
// /s/api.php?url=a b?c HTTP/1.1\r\n" gives rawTarget "/s/api.php?url=a b?c" and the line "GET
// /s/api.php?url=a%20b%3Fc HTTP/1.1\r\n". A line with fewer than two spaces comes back unchanged,
// with rawTarget empty.
std::string acceptableRequestLine(std::string_view line, std::string& rawTarget) {
  rawTarget.clear();
  std::string_view body = line;
  std::string_view ending;
  if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") {
    ending = body.substr(body.size() - 2);
    body.remove_suffix(2);
  } else if (!body.empty() && body.back() == '\n') {
    ending = body.substr(body.size() - 1);
    body.remove_suffix(1);
  }
  size_t first = body.find(' ');
  size_t last = body.rfind(' ');
  if (first == std::string_view::npos || last == first) return std::string(line);
  std::string_view method = body.substr(0, first);
  std::string_view version = body.substr(last + 1);
  std::string_view target = body.substr(first + 1, last - first - 1);
  while (!target.empty() && target.front() == ' ') target.remove_prefix(1);
  while (!target.empty() && target.back() == ' ') target.remove_suffix(1);
  rawTarget = std::string(target);

  std::string mended;
  // Only the first '?' stays as the start of the query, and each later one is escaped.
  size_t query = target.find('?');
  for (size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    if (c == ' ')
      mended += "%20";
    else if (c == '?' && i != query)
      mended += "%3F";
    else
      mended += c;
  }
  std::string out(method);
  out += ' ';
  out += mended;
  out += ' ';
  out += version;
  // The original line ending is restored, so the parser sees the same ending the client sent.
  out += ending;
  return out;
}

RawTargetServer::RawTargetServer() {
  // Requests of this server run on a pool of kPoolThreads threads.
  new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
}

// Keeps at most kMaxUnprovenConnections connections waiting for their verdict. When the list is
// full, the oldest is shut down to make room.
void RawTargetServer::addUnproven(socket_t sock) {
  std::lock_guard<std::mutex> lock(unprovenMutex_);
  if (unproven_.size() >= kMaxUnprovenConnections) {
    // Its thread wakes from its read at once and closes it.
    shutdown(unproven_.front(), SHUT_RDWR);
    unproven_.pop_front();
  }
  unproven_.push_back(sock);
}

void RawTargetServer::dropUnproven(socket_t sock) {
  std::lock_guard<std::mutex> lock(unprovenMutex_);
  unproven_.remove(sock);
}

// Wakes every connection still waiting for its verdict so that its thread can end.
void RawTargetServer::close_unproven() {
  std::lock_guard<std::mutex> lock(unprovenMutex_);
  for (socket_t sock : unproven_) shutdown(sock, SHUT_RDWR);
  unproven_.clear();
}

bool RawTargetServer::process_and_close_socket(socket_t sock) {
  // The read deadline is fixed when the connection starts, so requestReadLimit_ bounds the whole
  // request, not each read.
  MendedSocketStream stream(sock, toMillis(read_timeout_sec_, read_timeout_usec_),
                            toMillis(write_timeout_sec_, write_timeout_usec_),
                            MendedSocketStream::Clock::now() + requestReadLimit_, kMaxRequestBytes);
  // A socket leaves the list before it is closed, so a number the system
  // hands out again is never shut down by mistake.
  const bool gated = !secret_.empty();
  // With no secret there is no gate, and every line passes.
  if (gated) addUnproven(sock);
  LineVerdict verdict = gated ? LineVerdict::Undecided : LineVerdict::Pass;
  bool ok = false;
  std::string line;
  // A line longer than the parser takes goes on unmended, so it refuses it.
  const bool lineRead =
      stream.readLine(line, CPPHTTPLIB_REQUEST_URI_MAX_LENGTH + 64, [&](std::string_view soFar) {
        // Once decided, the verdict is not asked again. Returning false on Fail stops reading at
        // the byte where the line failed.
        if (verdict != LineVerdict::Undecided) return true;
        verdict = requestLineVerdict(soFar, secret_);
        // A caller is removed from the list as soon as it passes, so neither the cap in
        // addUnproven nor close_unproven can shut down its request.
        if (verdict == LineVerdict::Pass) dropUnproven(sock);
        return verdict != LineVerdict::Fail;
      });
  if (gated && verdict != LineVerdict::Pass) dropUnproven(sock);
  // A refused caller gets 403, and what it already sent is drained before the close.
  if (verdict == LineVerdict::Fail) {
    stream.writeAll(kForbidden);
    stream.dropArrived();
  } else if (lineRead && verdict == LineVerdict::Pass) {
    std::string rawTarget;
    stream.putBack(acceptableRequestLine(line, rawTarget));
    bool closed = false;
    // The handlers see the target as the client sent it, before it was mended, so the appended
    // address keeps its "&" and "?".
    ok = process_request(stream, true, closed,
                         [&](httplib::Request& req) { req.target = rawTarget; });
  }
  // Shutdown before close ends the connection for the peer at once.
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ok;
}

}  // namespace vumbrel::resolver
