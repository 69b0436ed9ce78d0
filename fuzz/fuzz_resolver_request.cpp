// SPDX-License-Identifier: MIT
// The resolver service's reading of a request on arbitrary bytes: the
// request line's mending, the address taken from the query, the check of
// the caller, and the address made of it.
//
// Input: a request line (up to the first line feed), then a Host value (up
// to the next line feed), then anything. The mended line keeps the method,
// the version and the line ending, and holds at most one "?" and no blank
// inside its target; the raw target is what stood between the blanks; a
// caller passes only with the secret, its own Host and no Origin; the
// verdict on the line as it arrives never changes once given, and never
// refuses a line whose target the caller check accepts (within the bytes a
// method and blanks may take).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "address.h"
#include "caller_check.h"
#include "raw_target_server.h"
#include "replies.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t eol = bytes.find('\n');
  const std::string line = eol == std::string::npos ? bytes : bytes.substr(0, eol + 1);
  const std::string rest = eol == std::string::npos ? "" : bytes.substr(eol + 1);
  const std::string host = rest.substr(0, rest.find('\n'));

  std::string raw;
  const std::string mended = vumbrel::resolver::acceptableRequestLine(line, raw);
  if (raw.empty()) {
    check(mended == line || line.find(' ') != std::string::npos);
  } else {
    check(line.find(raw) != std::string::npos);
    const size_t first = mended.find(' ');
    check(line.substr(0, first) == mended.substr(0, first));
    check(line.ends_with("\r\n") == mended.ends_with("\r\n"));
    const size_t last = mended.rfind(' ');
    const std::string target = mended.substr(first + 1, last - first - 1);
    const size_t query = target.find('?');
    check(query == std::string::npos || target.find('?', query + 1) == std::string::npos);
  }

  const std::string address = vumbrel::resolver::queryAddress(raw);
  const std::string normal = vumbrel::resolver::normaliseAddress(address);
  check(normal.empty() || vumbrel::resolver::isHttpAddress(normal));
  check(normal.find_first_of("\"\r\n ") == std::string::npos);
  const std::string reply = vumbrel::resolver::pageReply(200, normal);
  const size_t value = reply.find("\"url\": \"") + 8;
  check(reply.find('"', value) == value + normal.size());

  const bool own = vumbrel::resolver::isOwnCaller(raw, &host, false, kSecret, 8080);
  if (own) {
    check(raw.starts_with("/" + std::string(kSecret) + "/"));
    check(host == "127.0.0.1:8080");
  }
  check(!vumbrel::resolver::isOwnCaller(raw, &host, true, kSecret, 8080));
  check(!vumbrel::resolver::isOwnCaller(raw, nullptr, false, kSecret, 8080));
  check(!vumbrel::resolver::isOwnCaller(raw, &host, false, "", 8080));

  using vumbrel::resolver::LineVerdict;
  const LineVerdict whole = vumbrel::resolver::requestLineVerdict(line, kSecret);
  const std::string ownHost = "127.0.0.1:8080";
  const size_t targetStart = line.find_first_not_of(' ', line.find(' '));
  if (vumbrel::resolver::isOwnCaller(raw, &ownHost, false, kSecret, 8080) &&
      targetStart <= vumbrel::resolver::kMaxTargetStart)
    check(whole == LineVerdict::Pass);
  if (whole == LineVerdict::Pass)
    check(line.compare(targetStart, kSecret.size() + 2, "/" + std::string(kSecret) + "/") == 0);
  // The server asks after every byte and stops asking at the first verdict.
  LineVerdict first = LineVerdict::Undecided;
  for (size_t length = 0; length <= std::min<size_t>(line.size(), 200); ++length) {
    const LineVerdict now = vumbrel::resolver::requestLineVerdict(line.substr(0, length), kSecret);
    if (first == LineVerdict::Undecided) first = now;
    check(now == first);
  }
  if (first != LineVerdict::Undecided) check(whole == first);
  return 0;
}
