// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vumbrel::engine::hls {

// AES-128-CBC decryption of one segment with PKCS#7 padding, fed in pieces
// as the segment's bytes arrive.
class SegmentDecryptor {
 public:
  // `key` must be 16 bytes; otherwise every call fails.
  SegmentDecryptor(std::string_view key, const std::array<uint8_t, 16>& iv);
  ~SegmentDecryptor();
  SegmentDecryptor(const SegmentDecryptor&) = delete;
  SegmentDecryptor& operator=(const SegmentDecryptor&) = delete;

  // Appends the plain bytes of `cipher` that are known so far to `plain`
  // (the last block waits for finish(), which removes its padding).
  bool update(std::string_view cipher, std::string& plain);
  // Appends the last plain bytes; false when the length or the padding is
  // wrong (a wrong key shows here too, most of the time).
  bool finish(std::string& plain);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole segment at once: true with the plain bytes in `plain`.
bool decryptSegment(std::string_view key, const std::array<uint8_t, 16>& iv,
                    std::string_view cipher, std::string& plain);

}  // namespace vumbrel::engine::hls
