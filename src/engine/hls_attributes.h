// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The value grammar of playlist tags: attribute lists, numbers, hex IVs and
// byte ranges. Every parser returns nullopt on anything it does not accept.
namespace vumbrel::engine::hls {

// NAME=value pairs in order; a quoted value comes without its quotes.
class AttributeList {
 public:
  static std::optional<AttributeList> parse(std::string_view text);
  // The first value of `name`, or nullopt.
  std::optional<std::string> get(std::string_view name) const;
  std::string getOr(std::string_view name, std::string fallback) const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// A decimal integer of at most 18 digits (fits int64 with room to add).
std::optional<int64_t> parseDecimal(std::string_view text);
// A finite, non-negative decimal number ("10", "9.97").
std::optional<double> parseDuration(std::string_view text);
// "0x" and 1..32 hex digits, right-aligned into 16 bytes.
std::optional<std::array<uint8_t, 16>> parseIv(std::string_view text);
// The media sequence number as a 128-bit big-endian IV.
std::array<uint8_t, 16> sequenceIv(int64_t sequence);

// "length[@offset]": the offset is nullopt when absent.
struct RangeSpec {
  int64_t length = 0;
  std::optional<int64_t> offset;
};
std::optional<RangeSpec> parseRangeSpec(std::string_view text);

}  // namespace vumbrel::engine::hls
