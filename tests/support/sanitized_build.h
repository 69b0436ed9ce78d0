// SPDX-License-Identifier: MIT
#pragma once

namespace vumbrel::test {

// Whether this build runs under ASan or TSan: its timings and its memory
// figures are the sanitizer's, not the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace vumbrel::test
