// SPDX-License-Identifier: MIT
// The page request's header handling on arbitrary bytes: the default lines,
// the request line's target, the url and target built for the request
// (direct and through a proxy), the cookie key and the Set-Cookie round trip.
//
// Input: an address, a zero byte, then a caller's header block (also read
// as a response's raw headers). Whatever the address holds, the default
// lines add exactly three lines and none of them holds a control byte; the
// target holds no byte that could end the request line; the request built
// for it either is refused (exactly when its host part holds a control byte
// or a blank) or has a url and a target without such bytes; an address keys
// the same cookies with and without its default port; no stored cookie comes
// back as a line break.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "header_text.h"
#include "net/cookie_store.h"
#include "page_request.h"
#include "resolve/url_parts.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool hasControl(const std::string& s) {
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

bool breaksALine(const std::string& s) { return hasControl(s) || s.find(' ') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t zero = bytes.find('\0');
  const std::string address = bytes.substr(0, zero);
  const std::string block = zero == std::string::npos ? "" : bytes.substr(zero + 1);

  std::string headers;
  vumbrel::addDefaultHeaders(headers, address);
  const auto lines = vumbrel::headerLinesOf(headers);
  check(lines.size() == 3);
  for (const std::string& line : lines) check(!hasControl(line));
  check(lines[1].starts_with("Referer: "));

  // A caller's own block keeps its lines; the defaults only join it.
  std::string extended = block;
  vumbrel::addDefaultHeaders(extended, address);
  check(extended.starts_with(block));
  const auto added = vumbrel::headerLinesOf(extended.substr(block.size()));
  check(added.size() <= 3);
  for (const std::string& line : added) check(!hasControl(line));

  const std::string target = vumbrel::requestTarget(address);
  for (char c : target) {
    const unsigned char u = static_cast<unsigned char>(c);
    check(u > 0x20 && u < 0x7F);
  }

  // The address as webRequest amends it.
  const std::string amended = address.starts_with("http://") || address.starts_with("https://")
                                  ? address
                                  : "http://" + address;
  const bool secure = amended.starts_with("https://");
  const bool refused = breaksALine(vumbrel::hostOfUrl(amended));
  for (bool viaProxy : {false, true}) {
    const auto request = vumbrel::pageRequestFor(amended, viaProxy);
    check(request.has_value() != refused);
    if (!request) continue;
    check(!breaksALine(request->url) && !breaksALine(request->target));
    check(request->url.starts_with(secure ? "https://" : "http://"));
    check(request->target.starts_with(viaProxy && !secure ? "http://" : "/"));
  }

  const std::string key = vumbrel::cookieKeyOf(address);
  check(key.starts_with("http://"));
  if (address.starts_with("http://") && address.find_first_of("/", 7) == std::string::npos &&
      address.find(':', 7) == std::string::npos)
    check(vumbrel::cookieKeyOf(address + ":80") == key);

  vumbrel::CookieStore store;
  vumbrel::storeSetCookies(store, key, block);
  const std::string line = store.cookieLine(key);
  check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
  return 0;
}
