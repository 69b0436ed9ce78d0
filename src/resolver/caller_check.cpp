// SPDX-License-Identifier: MIT
#include "caller_check.h"

#include <random>

namespace vumbrel::resolver {

std::string makeSecret() {
  static const char digits[] = "0123456789abcdef";
  std::random_device random;  // the system's random source, not a seeded engine
  std::string secret;
  while (secret.size() < 32) {
    unsigned int bits = random();
    for (int i = 0; i < 8 && secret.size() < 32; ++i, bits >>= 4) secret += digits[bits & 15];
  }
  return secret;
}

bool isAcceptableSecret(std::string_view secret) {
  if (secret.size() < kMinSecretLength || secret.size() > kMaxSecretLength) return false;
  for (char c : secret) {
    const bool letterOrDigit =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letterOrDigit) return false;
  }
  return true;
}

bool isOwnCaller(std::string_view rawTarget, const std::string* host, bool hasOrigin,
                 std::string_view secret, int port) {
  if (secret.empty() || hasOrigin || host == nullptr) return false;
  const std::string own = "127.0.0.1:" + std::to_string(port);
  if (*host != own && !(port == 80 && *host == "127.0.0.1")) return false;
  if (rawTarget.size() < secret.size() + 2 || rawTarget[0] != '/' ||
      rawTarget[secret.size() + 1] != '/')
    return false;
  // Every byte is compared, so the time taken tells nothing of the secret.
  unsigned char differ = 0;
  for (size_t i = 0; i < secret.size(); ++i)
    differ |= static_cast<unsigned char>(rawTarget[i + 1] ^ secret[i]);
  return differ == 0;
}

LineVerdict requestLineVerdict(std::string_view line, std::string_view secret) {
  if (secret.empty()) return LineVerdict::Fail;
  size_t at = 0;
  while (at < line.size() && line[at] != ' ' && line[at] != '\n') ++at;
  if (at < line.size() && line[at] == '\n') return LineVerdict::Fail;
  while (at < line.size() && line[at] == ' ') ++at;
  if (at > kMaxTargetStart) return LineVerdict::Fail;
  // "/" + secret + "/" is judged only once all of it has come, and every
  // byte is compared: a verdict after the first wrong byte would let a
  // caller guess the secret a digit at a time.
  const size_t want = secret.size() + 2;
  const std::string_view target = line.substr(at, want);
  if (target.find('\n') != std::string_view::npos) return LineVerdict::Fail;
  if (target.size() < want) return LineVerdict::Undecided;
  unsigned char differ = static_cast<unsigned char>(target.front() ^ '/') |
                         static_cast<unsigned char>(target.back() ^ '/');
  for (size_t i = 0; i < secret.size(); ++i)
    differ |= static_cast<unsigned char>(target[i + 1] ^ secret[i]);
  return differ == 0 ? LineVerdict::Pass : LineVerdict::Fail;
}

}  // namespace vumbrel::resolver
