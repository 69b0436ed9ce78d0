// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vumbrel::resolver {

// A secret for one run of the service: 32 hexadecimal digits from the
// system's random source.
std::string makeSecret();

// Whether `secret` may be a service's secret: 16 to 128 ASCII letters and
// digits (it becomes a path segment of every request, and 16 such
// characters are more than 90 bits).
inline constexpr size_t kMinSecretLength = 16;
inline constexpr size_t kMaxSecretLength = 128;
bool isAcceptableSecret(std::string_view secret);

// Whether a request comes from the program the service was started for, and
// not from another local user or from a web page in a browser:
//   - its raw target starts with "/" + secret + "/";
//   - its Host header (null when there is none) names the service's own
//     address, "127.0.0.1:" + port ("127.0.0.1" alone too on port 80), so a
//     name that a hostile DNS server turned into 127.0.0.1 does not pass;
//   - it carries no Origin header, which browsers send and programs do not.
// An empty secret lets nothing through.
bool isOwnCaller(std::string_view rawTarget, const std::string* host, bool hasOrigin,
                 std::string_view secret, int port);

// What the first bytes of a request line already tell of its target, so that
// a caller without the secret is refused before anything more is read:
// Pass once the line begins "<method> /<secret>/" (a method and blanks of at
// most kMaxTargetStart bytes together), Fail once it cannot, Undecided before.
// The target's first secret.size() + 2 bytes are judged together, never
// byte by byte, so a verdict tells nothing of which digit was wrong. No line
// that Fail refuses gives a target isOwnCaller accepts. An empty secret fails
// every line.
enum class LineVerdict { Undecided, Pass, Fail };
inline constexpr size_t kMaxTargetStart = 64;
LineVerdict requestLineVerdict(std::string_view lineSoFar, std::string_view secret);

}  // namespace vumbrel::resolver
