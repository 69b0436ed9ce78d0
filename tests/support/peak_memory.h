// SPDX-License-Identifier: MIT
#pragma once

// How much a piece of work raises the process's resident memory at its peak:
// the kernel's high-water mark (VmHWM in /proc/self/status) is reset to the
// present resident size by writing "5" to /proc/self/clear_refs, so the mark
// read afterwards belongs to the work alone, threads included.

#include <cstdint>
#include <fstream>
#include <string>

#include "sanitized_build.h"

namespace vumbrel::test {

// Sanitizers keep freed memory in quarantine and add shadow memory and red
// zones, and run several times slower: bounds on memory and time are that
// much looser under them (still far below what the unbounded cases cost).
inline constexpr int kSanitizerSlack = kSanitizedBuild ? 4 : 1;

class PeakMemory {
 public:
  // Resets the mark; false where the kernel does not allow it.
  bool start() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    startResident_ = field("VmRSS:");
    return clear.good() && startResident_ > 0;
  }
  // The peak resident bytes since start(), above the resident size then.
  std::int64_t growth() const {
    const std::int64_t peak = field("VmHWM:");
    return peak > startResident_ ? peak - startResident_ : 0;
  }

 private:
  static std::int64_t field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::int64_t kib = 0;
    while (status >> key) {
      if (key == name) {
        status >> kib;
        return kib * 1024;
      }
      status.ignore(1 << 16, '\n');
    }
    return 0;
  }

  std::int64_t startResident_ = 0;
};

}  // namespace vumbrel::test
