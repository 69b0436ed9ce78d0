// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// The one walk over GBK texts: a byte of 0x80 or more starts a two-byte
// character, whatever its second byte is; any other byte is a character.
namespace vumbrel {

constexpr bool isGbkLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The length of the character that starts at byte `at`: 1 or 2. A lead byte
// at the end of the text still counts 2; callers clamp to the text.
constexpr size_t gbkCharLength(std::string_view text, size_t at) {
  return isGbkLeadByte(text[at]) ? 2 : 1;
}

// The longest prefix of `text`, ending at a character boundary, of at most
// `limit` bytes.
constexpr size_t gbkPrefixLength(std::string_view text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t width = gbkCharLength(text, end);
    if (end + width > limit) break;
    end += width;
  }
  return end < text.size() ? end : text.size();
}

}  // namespace vumbrel
