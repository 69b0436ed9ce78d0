// SPDX-License-Identifier: MIT
#include "hls_attributes.h"

#include <charconv>
#include <cmath>

namespace vumbrel::engine::hls {
namespace {

// Name characters are upper-case letters, digits and '-', so a lower-case name such as
// "bandwidth=1" stops at its first letter and parse rejects it for the missing '='.
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

// Accepts both cases of hex letters; the -1 for any other character makes parseIv return nullopt.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Walks the text once, left to right, and keeps duplicates in order, so get() returns the first.
// For `BANDWIDTH=800000,CODECS="avc1,mp4a"` it yields two items, the second being avc1,mp4a,
// because a quoted value may hold commas. An empty text gives an empty list.
std::optional<AttributeList> AttributeList::parse(std::string_view text) {
  AttributeList list;
  size_t at = 0;
  while (at < text.size()) {
    size_t nameEnd = at;
    while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
    // Rejects an empty name, and a name that runs to the end of the text without an '='.
    if (nameEnd == at || nameEnd == text.size() || text[nameEnd] != '=') return std::nullopt;
    std::string name(text.substr(at, nameEnd - at));
    at = nameEnd + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = std::string(text.substr(at + 1, close - at - 1));
      at = close + 1;
      // After a closing quote, only a comma or the end of the text may follow.
      if (at < text.size() && text[at] != ',') return std::nullopt;
    } else {
      size_t comma = text.find(',', at);
      if (comma == std::string_view::npos) comma = text.size();
      value = std::string(text.substr(at, comma - at));
      // An unquoted value may not be empty ("A=,B=1" fails), while a quoted "" is accepted.
      if (value.empty()) return std::nullopt;
      at = comma;
    }
    // A trailing comma, as in "A=1,", is accepted, because the loop then ends.
    if (at < text.size()) ++at;  // the comma
    list.items_.emplace_back(std::move(name), std::move(value));
  }
  return list;
}

std::optional<std::string> AttributeList::get(std::string_view name) const {
  for (const auto& [key, value] : items_)
    if (key == name) return value;
  return std::nullopt;
}

std::string AttributeList::getOr(std::string_view name, std::string fallback) const {
  auto value = get(name);
  return value ? *value : std::move(fallback);
}

std::optional<int64_t> parseDecimal(std::string_view text) {
  // Eighteen nines stay below 2^63, so the loop cannot overflow. There is no sign, so the result
  // is never negative.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<double> parseDuration(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  // Filtering to digits and dots keeps signs, exponents, "inf" and "nan" away from from_chars. The
  // end check then rejects text such as "1.2.3".
  for (char c : text)
    if ((c < '0' || c > '9') && c != '.') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<std::array<uint8_t, 16>> parseIv(std::string_view text) {
  // A bare "0x" is rejected because the digits must number at least one.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::string_view digits = text.substr(2);
  if (digits.size() > 32) return std::nullopt;
  std::array<uint8_t, 16> iv{};
  // Right-aligned: the last digit is the low nibble of the last byte.
  for (size_t i = 0; i < digits.size(); ++i) {
    int v = hexValue(digits[digits.size() - 1 - i]);
    if (v < 0) return std::nullopt;
    // Even i fills the low nibble and odd i the high one. "0x1A" gives iv[15] = 0x1A. "0xABC"
    // gives iv[15] = 0xBC and iv[14] = 0x0A.
    iv[15 - i / 2] |= static_cast<uint8_t>(i % 2 ? v << 4 : v);
  }
  return iv;
}

std::array<uint8_t, 16> sequenceIv(int64_t sequence) {
  std::array<uint8_t, 16> iv{};
  auto value = static_cast<uint64_t>(sequence);
  // Only the low eight bytes are filled, and the high eight stay zero. For 300, iv[14] = 1 and
  // iv[15] = 44. A negative sequence is taken as its two's-complement bits.
  for (int i = 15; i >= 8; --i, value >>= 8) iv[i] = static_cast<uint8_t>(value & 0xff);
  return iv;
}

std::optional<RangeSpec> parseRangeSpec(std::string_view text) {
  RangeSpec parsed;
  // Without '@', find returns npos and substr takes the whole text. "1000@500" gives length 1000
  // and offset 500; "@5" fails on its empty length.
  size_t at = text.find('@');
  auto length = parseDecimal(text.substr(0, at));
  if (!length) return std::nullopt;
  parsed.length = *length;
  if (at != std::string_view::npos) {
    auto offset = parseDecimal(text.substr(at + 1));
    if (!offset) return std::nullopt;
    parsed.offset = *offset;
  }
  return parsed;
}

}  // namespace vumbrel::engine::hls
