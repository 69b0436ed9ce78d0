// SPDX-License-Identifier: MIT
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace vumbrel::engine::hls {

// The functions of FFmpeg's libraries that the remux calls.
#define VUMBREL_LIBAV_FUNCTIONS(X)  \
  X(av_compare_ts)                  \
  X(av_dict_free)                   \
  X(av_dict_set)                    \
  X(av_free)                        \
  X(av_freep)                       \
  X(av_interleaved_write_frame)     \
  X(av_log_set_level)               \
  X(av_malloc)                      \
  X(av_max_alloc)                   \
  X(av_packet_alloc)                \
  X(av_packet_free)                 \
  X(av_packet_unref)                \
  X(av_read_frame)                  \
  X(av_rescale_q)                   \
  X(av_strdup)                      \
  X(av_strerror)                    \
  X(av_write_trailer)               \
  X(avcodec_get_name)               \
  X(avcodec_parameters_copy)        \
  X(avformat_alloc_context)         \
  X(avformat_alloc_output_context2) \
  X(avformat_close_input)           \
  X(avformat_find_stream_info)      \
  X(avformat_free_context)          \
  X(avformat_new_stream)            \
  X(avformat_open_input)            \
  X(avformat_query_codec)           \
  X(avformat_write_header)          \
  X(avio_alloc_context)             \
  X(avio_closep)                    \
  X(avio_context_free)              \
  X(avio_open2)

// FFmpeg's libraries are loaded when the first stream is remuxed, not when
// the program starts: with the codecs' libraries they pull in they are some
// hundred and fifty libraries, which cost every start of the program (and of
// vumbrel-fetch) about 30 ms and 20 MiB, while most downloads never remux.
struct Libav {
#define VUMBREL_LIBAV_POINTER(name) decltype(&::name) name = nullptr;
  VUMBREL_LIBAV_FUNCTIONS(VUMBREL_LIBAV_POINTER)
#undef VUMBREL_LIBAV_POINTER
};

// Loads the libraries once in the process (they stay loaded) and returns
// true; false, with the reason in `error`, when they or one of the functions
// cannot be had. Thread-safe.
bool loadLibav(std::string& error);

// The loaded functions. Only after loadLibav has returned true.
const Libav& av();

}  // namespace vumbrel::engine::hls
