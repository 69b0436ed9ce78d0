// SPDX-License-Identifier: MIT
#include "hls_decrypt.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vumbrel::engine::hls {

// `failed` is sticky: a bad key, a failed init or update, and any finish() all make every later
// call return false.
struct SegmentDecryptor::State {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool failed = false;
  ~State() { EVP_CIPHER_CTX_free(ctx); }
};

SegmentDecryptor::SegmentDecryptor(std::string_view key, const std::array<uint8_t, 16>& iv)
    : state_(std::make_unique<State>()) {
  state_->ctx = EVP_CIPHER_CTX_new();
  // The key length is checked first, so a key that is not 16 bytes never reaches EVP.
  state_->failed =
      key.size() != 16 || !state_->ctx ||
      EVP_DecryptInit_ex(state_->ctx, EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv.data()) != 1;
}

SegmentDecryptor::~SegmentDecryptor() = default;

bool SegmentDecryptor::update(std::string_view cipher, std::string& plain) {
  while (!state_->failed && !cipher.empty()) {
    // EVP takes int lengths and may give back one block more than it takes.
    int chunk = static_cast<int>(std::min<size_t>(cipher.size(), 1 << 20));
    size_t at = plain.size();
    // With padding on, EVP holds back the last whole block. Sixteen-byte blocks of 32 bytes in
    // give 16 out, and finish() gives the rest.
    plain.resize(at + static_cast<size_t>(chunk) + 16);
    int written = 0;
    if (EVP_DecryptUpdate(state_->ctx, reinterpret_cast<unsigned char*>(plain.data() + at),
                          &written, reinterpret_cast<const unsigned char*>(cipher.data()),
                          chunk) != 1) {
      state_->failed = true;
      // Zero written shrinks `plain` back to its size before this call.
      written = 0;
    }
    plain.resize(at + static_cast<size_t>(written));
    cipher.remove_prefix(static_cast<size_t>(chunk));
  }
  return !state_->failed;
}

bool SegmentDecryptor::finish(std::string& plain) {
  if (state_->failed) return false;
  size_t at = plain.size();
  // Room for the one held-back block, of which the padding is dropped.
  plain.resize(at + 16);
  int written = 0;
  bool ok = EVP_DecryptFinal_ex(state_->ctx, reinterpret_cast<unsigned char*>(plain.data() + at),
                                &written) == 1;
  plain.resize(at + (ok ? static_cast<size_t>(written) : 0));
  state_->failed = true;  // nothing more may come
  return ok;
}

bool decryptSegment(std::string_view key, const std::array<uint8_t, 16>& iv,
                    std::string_view cipher, std::string& plain) {
  // `plain` is cleared first and filled only on success, so after a failure it is empty.
  plain.clear();
  SegmentDecryptor decryptor(key, iv);
  std::string out;
  out.reserve(cipher.size());
  if (!decryptor.update(cipher, out) || !decryptor.finish(out)) return false;
  plain = std::move(out);
  return true;
}

}  // namespace vumbrel::engine::hls
