// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;

namespace vumbrel::engine::hls {

// A demuxer over files read one after the other as one stream: an fMP4 init
// section and its segments, or TS segments. Only the container formats of
// HLS segments are probed and no other file or address is ever opened, so a
// hostile segment cannot make the demuxer read anything else.
class ConcatInput {
 public:
  // Opens the files (native paths) and reads the streams' parameters;
  // nullptr with `error` set on failure.
  static std::unique_ptr<ConcatInput> open(std::vector<std::string> files, std::string& error);
  ~ConcatInput();
  ConcatInput(const ConcatInput&) = delete;
  ConcatInput& operator=(const ConcatInput&) = delete;

  AVFormatContext* context() const { return format_; }
  // Why reading stopped early ("" when it did not).
  const std::string& readError() const { return readError_; }

 private:
  explicit ConcatInput(std::vector<std::string> files) : files_(std::move(files)) {}
  static int read(void* opaque, uint8_t* buffer, int size);

  std::vector<std::string> files_;
  size_t next_ = 0;
  std::FILE* file_ = nullptr;
  std::string readError_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

}  // namespace vumbrel::engine::hls
