// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <chrono>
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
class RawTargetServer : public httplib::Server {
 public:
  // A connection whose request has not fully arrived this long after it was
  // accepted is closed, however slowly it goes on sending: a client cannot
  // hold one of the pool's threads by dripping bytes.
  void set_request_read_limit(std::chrono::milliseconds limit) { requestReadLimit_ = limit; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds requestReadLimit_{5'000};
};

}  // namespace vumbrel::resolver
