// SPDX-License-Identifier: MIT
#include "cell_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vumbrel {
namespace {

constexpr double kNearlyWhole = 1e-12;

}  // namespace

// Floors the value, except that one lying within 1e-12 below the next whole number counts as that
// number. For example, 2.9999999999999996 gives 3 rather than 2, so a quotient that floating point
// lands just short of whole is not shown one too small.
double floorNearlyWhole(double value) {
  const double whole = std::floor(value);
  return whole + 1 - value < kNearlyWhole ? whole + 1 : whole;
}

std::string speedText(int64_t downloaded, int32_t seconds) {
  if (seconds == 0) return "0";
  // Thousands of bytes per second, floored. For example, 50000 bytes in 10 s gives 5; 9999 bytes
  // in 1 s gives 9.
  const double whole = floorNearlyWhole(static_cast<double>(downloaded) / seconds / 1000.0);
  if (!std::isfinite(whole)) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", whole);
  return text;
}

std::string progressText(int64_t downloaded, const std::string& sizeText) {
  const double size = std::strtod(sizeText.c_str(), nullptr);
  // A size of 0 stands for one the engine never learnt: no share can be told.
  if (!(size > 0) || !std::isfinite(size)) return "0.00";
  const double value = static_cast<double>(downloaded) / size * 100.0;
  // Rounds half away from zero to two decimals. For example, 1 of 3 bytes gives 33.333…, then
  // 3333.83 after scaling and the half, so 33.33.
  const double magnitude = std::floor((std::fabs(value) + kNearlyWhole) * 100.0 + 0.5) / 100.0;
  const double rounded = std::copysign(magnitude, value);

  char text[64];
  std::snprintf(text, sizeof text, "%.13g", rounded);
  std::string out = text;
  if (out.find_first_of("eE") != std::string::npos) {
    std::snprintf(text, sizeof text, "%.2f", rounded);
    return text;
  }
  const size_t point = out.find('.');
  if (point == std::string::npos) return out + ".00";
  // Pads to two decimals: "50" becomes "50.00" and "33.3" becomes "33.30".
  out.append(2 - std::min<size_t>(2, out.size() - point - 1), '0');
  return out;
}

}  // namespace vumbrel
