// SPDX-License-Identifier: MIT
#include "json_ld.h"

#include <cstdint>

#include "text_util.h"

namespace vumbrel::resolver {
namespace {

// Gives the value of one hex digit of either case, or -1 for any other character, which readHex4
// takes to mean there is no escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hex digits at json[at]; -1 when they are not there.
long readHex4(std::string_view json, size_t at) {
  if (json.size() < at + 4) return -1;
  long value = 0;
  for (size_t i = 0; i < 4; ++i) {
    int d = hexValue(json[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Reads the string whose opening quote is at json[pos]; leaves pos behind its
// closing quote (or at the end of an unterminated string).
std::string readString(std::string_view json, size_t& pos) {
  std::string out;
  // Skips the opening quote.
  ++pos;
  while (pos < json.size()) {
    char c = json[pos++];
    if (c == '"') return out;
    // A backslash as the last character is kept as it is, since no escape letter follows it.
    if (c != '\\' || pos >= json.size()) {
      out += c;
      continue;
    }
    char e = json[pos++];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        long unit = readHex4(json, pos);
        if (unit < 0) {
          out += "\\u";
          break;
        }
        pos += 4;
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF && pos + 1 < json.size() && json[pos] == '\\' &&
            json[pos + 1] == 'u') {
          long low = readHex4(json, pos + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
            pos += 6;
          }
        }
        // A surrogate left unpaired has no UTF-8 form, so it becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        appendUtf8(out, cp);
        break;
      }
      default:
        out += e;
        break;  // \" \\ \/ and unknown escapes stand for themselves
    }
  }
  return out;
}

void skipSpace(std::string_view json, size_t& pos) {
  while (pos < json.size() &&
         (json[pos] == ' ' || json[pos] == '\t' || json[pos] == '\n' || json[pos] == '\r')) {
    ++pos;
  }
}

}  // namespace

// Scans the text string by string rather than parsing a tree. Whenever a string is "contentUrl"
// followed by a colon and a string, that second string is kept. Values that are not strings are
// passed over, and neither nesting nor malformed JSON stops the scan.
std::vector<std::string> jsonContentUrls(std::string_view json) {
  std::vector<std::string> urls;
  size_t pos = 0;
  while (pos < json.size()) {
    if (json[pos] != '"') {
      ++pos;
      continue;
    }
    std::string key = readString(json, pos);
    // pos already stands past this string, so the next search starts after it.
    if (key != "contentUrl") continue;
    size_t at = pos;
    skipSpace(json, at);
    if (at >= json.size() || json[at] != ':') continue;  // a value, not a member name
    ++at;
    skipSpace(json, at);
    if (at < json.size() && json[at] == '"') {
      urls.push_back(readString(json, at));
      // Resuming after the value keeps a value spelled "contentUrl" from being taken for a key.
      pos = at;
    }
  }
  return urls;
}

}  // namespace vumbrel::resolver
