// SPDX-License-Identifier: MIT
#include "header_text.h"

#include <algorithm>

#include "resolve/url_parts.h"
#include "text/ascii.h"

namespace vumbrel {
namespace {

// The marker may stand anywhere in a line and in any case, yet its length, 12, is what
// storeSetCookies cuts from each matching line.
constexpr std::string_view kCookieMarker = "Set-Cookie: ";
// storeSetCookies compares the block's size plus one against this, so a 1023-byte block is read
// and a 1024-byte one stores nothing.
constexpr std::size_t kRawHeaderBuffer = 1024;  // the terminating zero included
constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
constexpr std::string_view kLanguageLine = "Accept-Language: zh-cn\r\n";

// Bytes of 0x80 and more are not control bytes, so the bytes of GBK characters pass through
// unchanged.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Writes the byte as "%" and two upper-case hex digits: a line feed, 0x0A, becomes "%0A".
void appendEncoded(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 15];
}

}  // namespace

bool containsNoCase(std::string_view text, std::string_view part) {
  return findNoCase(text, part) != std::string_view::npos;
}

std::string encodeControlBytes(std::string_view text) {
  std::string out;
  // Each encoded byte adds two more, so this size is only a lower bound.
  out.reserve(text.size());
  for (char ch : text) {
    if (isControl(static_cast<unsigned char>(ch)))
      appendEncoded(out, static_cast<unsigned char>(ch));
    else
      out += ch;
  }
  return out;
}

// Each name is searched for in the whole block, so "X-Accept: " in another line, or the name
// inside a value, also keeps that default out.
void addDefaultHeaders(std::string& headers, std::string_view address) {
  if (!containsNoCase(headers, "Accept: ")) headers += kAcceptLine;
  if (!containsNoCase(headers, "Referer: "))
    headers += "Referer: " + encodeControlBytes(address) + "\r\n";
  if (!containsNoCase(headers, "Accept-Language: ")) headers += kLanguageLine;
}

// Unlike encodeControlBytes, a blank is encoded too and high bytes are split: "/a b" becomes
// "/a%20b".
std::string requestTarget(std::string_view path) {
  std::string out;
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F)
      appendEncoded(out, c);
    else
      out += ch;
  }
  return out;
}

std::vector<std::string> headerLinesOf(std::string_view block) {
  std::vector<std::string> lines;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    // With no line feed left, the rest is the last line and the loop ends after it.
    block = end == std::string_view::npos ? "" : block.substr(end + 1);
    // Only one carriage return is dropped: "a\r\r\n" gives the line "a\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::string cookieKeyOf(const std::string& address) {
  return cookieKey(hostOfUrl(address), address.starts_with("https://"));
}

void storeSetCookies(CookieStore& cookies, const std::string& key, const std::string& rawHeaders) {
  // Both checks run on the whole block first, so an oversized block or one with no marker costs no
  // per-line work.
  if (rawHeaders.size() + 1 > kRawHeaderBuffer || !containsNoCase(rawHeaders, kCookieMarker))
    return;
  std::string_view block = rawHeaders;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? "" : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!containsNoCase(line, kCookieMarker)) continue;
    // The first 12 bytes go wherever the marker stood.
    std::string_view rest = line.substr(kCookieMarker.size());
    // The carriage return before the line feed is already gone, so any carriage return found here
    // stood inside the line.
    if (rest.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) continue;
    std::size_t eq = rest.find('=');
    // "a=b; path=/" gives name "a" and data "b; path=/"; with no "=" the name is empty and
    // cookieLine later sends the value alone.
    std::string name(eq == std::string_view::npos ? "" : rest.substr(0, eq));
    std::string data(eq == std::string_view::npos ? rest : rest.substr(eq + 1));
    cookies.set(key, name, data);
  }
}

}  // namespace vumbrel
