// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// How the demo site makes its media (private to the demo site).
namespace vumbrel::demo {

// A 4-second clip of the lavfi `picture` with a sine `tone`, H.264 and AAC,
// with extra ffmpeg output `options`, at `target`. False when ffmpeg fails.
bool makeClip(const std::string& ffmpeg, const std::string& picture, int tone,
              const std::vector<std::string>& options, const std::filesystem::path& target);

// Makes each HLS lesson's folder under `mediaDir` that is not there yet;
// "" on success, else what went wrong.
std::string makeDemoHls(const std::filesystem::path& mediaDir, const std::string& ffmpeg);

}  // namespace vumbrel::demo
