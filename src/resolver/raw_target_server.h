// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

namespace vumbrel::resolver {

// The request line made acceptable to the HTTP parser: a target that holds
// blanks or more than one "?" (an address appended to a query unescaped) has
// them percent-encoded behind its first "?". Other lines stay as they are.
// `rawTarget` receives the target exactly as it arrived.
std::string acceptableRequestLine(std::string_view line, std::string& rawTarget);

// An httplib server whose handlers see the request target exactly as the
// client sent it in Request::target, even where the parser would refuse it
// (httplib takes a second "?" or a blank for a malformed request). Serves one
// request per connection.
//
// Nothing a client sends can hold it: a request (line and headers; the
// service's requests have no body) is read only up to kMaxRequestBytes and
// the read limit after the connection was taken up. With a secret, a
// request line whose target does not begin "/<secret>/" gets 403 before any
// header is read (see requestLineVerdict), and of the connections that have
// not shown the secret yet at most kMaxUnprovenConnections are kept: one
// more closes the oldest of them. The pool has room for those and as many
// requests of the program besides, so the program's own request starts at
// once however many connections a stranger opens or drips.
class RawTargetServer : public httplib::Server {
 public:
  // 64 KiB: the program's requests are a few hundred bytes; httplib alone
  // would take header lines of any length, and any number of them.
  static constexpr size_t kMaxRequestBytes = 64 * 1024;
  static constexpr size_t kMaxUnprovenConnections = 8;
  static constexpr size_t kPoolThreads = 2 * kMaxUnprovenConnections;

  RawTargetServer();

  // A connection whose request has not fully arrived this long after it was
  // taken up is closed, however slowly it goes on sending: a client cannot
  // hold one of the pool's threads by dripping bytes.
  void set_request_read_limit(std::chrono::milliseconds limit) { requestReadLimit_ = limit; }
  // The secret every request target must begin with ("" lets every line on
  // to the handlers). Set before the server starts.
  void set_required_secret(std::string secret) { secret_ = std::move(secret); }
  // Closes every connection that has not shown the secret yet, so that a
  // stop need not wait for their read limit.
  void close_unproven();

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Registers `sock` as not yet shown the secret, closing the oldest such
  // connection when there are too many.
  void addUnproven(socket_t sock);
  void dropUnproven(socket_t sock);

  std::chrono::milliseconds requestReadLimit_{5'000};
  std::string secret_;
  std::mutex unprovenMutex_;
  std::list<socket_t> unproven_;  // oldest first
};

}  // namespace vumbrel::resolver
