// SPDX-License-Identifier: MIT
// The remux on arbitrary segment bytes: never crashes, and a failure leaves
// the output file empty. Even inputs are one segment; odd ones are the same bytes
// twice with a discontinuity between, which moves the second run in time.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hls_remux.h"

using namespace vumbrel::engine::hls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto path =
        std::filesystem::temp_directory_path() / ("vumbrel-fuzz-remux-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  const std::string segment = (dir / "segment").string();
  const std::string output = (dir / "out.mp4").string();
  {
    std::ofstream out(segment, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  RemuxTrack track{{segment, "", false}};
  if (size % 2) track.push_back({segment, "", true});
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const std::string error = remuxToMp4(track, {}, fd);
  ::close(fd);
  if (!error.empty() && std::filesystem::file_size(output) != 0) std::abort();
  std::filesystem::remove(output);
  return 0;
}
