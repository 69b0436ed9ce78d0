// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <thread>

namespace vumbrel::test {

// Asks `done` every 2 ms until it holds; false when `limit` passes first.
// For what a test cannot wait on directly (another thread's progress, a file).
template <typename Done>
bool pollUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vumbrel::test
