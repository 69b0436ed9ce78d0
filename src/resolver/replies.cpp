// SPDX-License-Identifier: MIT
#include "replies.h"

#include "text_util.h"

namespace vumbrel::resolver {
namespace {

// Gives the value 0 to 15 of one hex digit, either case, or -1 for any other character; for
// example 'F' gives 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = toLowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape is decoded only where two hex digits follow the '%'; a trailing '%' or one like
    // "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      // For example "%3A" gives 3 * 16 + 10 = 58, a ':'.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string queryAddress(std::string_view target) {
  size_t query = target.find('?');
  if (query == std::string_view::npos) return {};
  // Everything after the first "url=" past the '?' is the value, to the end of the target, so an
  // address holding its own '?' or '&' stays whole.
  size_t at = target.find("url=", query + 1);
  if (at == std::string_view::npos) return {};
  std::string_view value = target.substr(at + 4);
  if (value.find("://") == std::string_view::npos &&
      (startsWithNoCase(value, "http%3a%2f%2f") || startsWithNoCase(value, "https%3a%2f%2f"))) {
    return percentDecode(value);
  }
  return std::string(value);
}

std::string pageReply(int code, std::string_view address) {
  std::string reply = "{\"code\": " + std::to_string(code) + ", \"url\": \"";
  reply.append(address);
  reply += "\"}\n";
  return reply;
}

// The count attribute is the number of addresses; an empty list gives count="0" and no item.
std::string streamListReply(const std::vector<std::string>& addresses, std::string_view source) {
  std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<streams source=\"";
  reply.append(source);
  reply += "\" count=\"" + std::to_string(addresses.size()) + "\">\n";
  for (const auto& address : addresses) {
    reply += "<item><![CDATA[";
    reply += address;
    reply += "]]></item>\n";
  }
  reply += "</streams>\n";
  return reply;
}

}  // namespace vumbrel::resolver
