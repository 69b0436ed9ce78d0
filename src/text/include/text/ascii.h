// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// ASCII case helpers: only 'A'..'Z' and 'a'..'z' fold; every other byte, GBK
// and UTF-8 bytes included, compares as itself. Locale-free, so that a header
// name or a tag name compares the same on every machine.
namespace vumbrel {

constexpr char toLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char toUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string lowerAscii(std::string text) {
  for (char& c : text) c = toLowerAscii(c);
  return text;
}
inline std::string upperAscii(std::string text) {
  for (char& c : text) c = toUpperAscii(c);
  return text;
}

constexpr bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  return true;
}

constexpr bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// The first position of `part` in `text` without regard to ASCII case, or npos.
inline size_t findNoCase(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [](char a, char b) { return toLowerAscii(a) == toLowerAscii(b); });
  return it == text.end() && !part.empty() ? std::string_view::npos
                                           : static_cast<size_t>(it - text.begin());
}

}  // namespace vumbrel
