// SPDX-License-Identifier: MIT
#include "hls_concat_input.h"

#include "hls_libav.h"

namespace vumbrel::engine::hls {
namespace {

// Passed to avio_alloc_context, which holds it from then on; the destructor frees io_->buffer
// rather than this pointer.
constexpr int kBufferSize = 64 << 10;
// The containers HLS segments and renditions come in.
constexpr const char* kFormats = "mpegts,mov,mp4,m4a,3gp,3g2,mj2,aac,mp3,ac3,eac3";

}  // namespace

// Files are opened only when needed. At the end of one file it is closed and the loop moves to the
// next, so the demuxer never sees a file boundary and never gets 0 bytes. It gets AVERROR_EOF
// after the last file. An open or read failure records its reason in readError_ and returns EIO.
int ConcatInput::read(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<ConcatInput*>(opaque);
  while (true) {
    if (!self->file_) {
      if (self->next_ == self->files_.size()) return AVERROR_EOF;
      const std::string& name = self->files_[self->next_++];
      self->file_ = std::fopen(name.c_str(), "rb");
      if (!self->file_) {
        self->readError_ = "cannot open " + name;
        return AVERROR(EIO);
      }
    }
    size_t got = std::fread(buffer, 1, static_cast<size_t>(size), self->file_);
    if (got > 0) return static_cast<int>(got);
    bool failed = std::ferror(self->file_) != 0;
    std::fclose(self->file_);
    self->file_ = nullptr;
    if (failed) {
      self->readError_ = "cannot read " + self->files_[self->next_ - 1];
      return AVERROR(EIO);
    }
  }
}

std::unique_ptr<ConcatInput> ConcatInput::open(std::vector<std::string> files, std::string& error) {
  std::unique_ptr<ConcatInput> input(new ConcatInput(std::move(files)));
  auto* buffer = static_cast<unsigned char*>(av().av_malloc(kBufferSize));
  if (buffer)
    input->io_ =
        av().avio_alloc_context(buffer, kBufferSize, 0, input.get(), &read, nullptr, nullptr);
  // Whether the buffer or the context failed, the buffer is still ours here; av_free accepts null.
  if (!input->io_) {
    av().av_free(buffer);
    error = "out of memory";
    return nullptr;
  }
  AVFormatContext* format = av().avformat_alloc_context();
  // On this return, the ConcatInput's destructor frees io_ and its buffer.
  if (!format) {
    error = "out of memory";
    return nullptr;
  }
  format->pb = input->io_;
  // With custom I/O, avformat_close_input leaves pb open, and the destructor frees it itself.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->format_whitelist = av().av_strdup(kFormats);
  format->protocol_whitelist = av().av_strdup("none");  // no nested opens of any kind
  // On failure avformat_open_input frees the context itself.
  if (av().avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
    // A file that cannot be opened or read surfaces here as a failed probe, so its recorded reason
    // comes first.
    error = input->readError_.empty() ? "not a stream in a known container" : input->readError_;
    return nullptr;
  }
  // Stored only now: on failure, avformat_open_input has already freed the context.
  input->format_ = format;
  if (av().avformat_find_stream_info(format, nullptr) < 0) {
    error = "cannot read the stream's parameters";
    return nullptr;
  }
  return input;
}

// The input is closed first because it still reads through io_; then come the buffer, the context
// and any file left open.
ConcatInput::~ConcatInput() {
  av().avformat_close_input(&format_);
  if (io_) av().av_freep(&io_->buffer);
  av().avio_context_free(&io_);
  if (file_) std::fclose(file_);
}

}  // namespace vumbrel::engine::hls
