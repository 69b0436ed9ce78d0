// SPDX-License-Identifier: MIT
#include "hls_remux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>

#include "hls_concat_input.h"
#include "hls_libav.h"

namespace vumbrel::engine::hls {
namespace {

// Files read as one stream: an init section (if any) and the segments up to
// the next discontinuity or change of init section.
using Run = std::vector<std::string>;

std::vector<Run> runsOf(const RemuxTrack& track) {
  std::vector<Run> runs;
  const std::string* init = nullptr;
  for (const auto& segment : track) {
    if (runs.empty() || segment.discontinuity || segment.init != *init) {
      runs.emplace_back();
      if (!segment.init.empty()) runs.back().push_back(segment.init);
    }
    init = &segment.init;
    runs.back().push_back(segment.file);
  }
  return runs;
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, text, sizeof text);
  return text;
}

struct PacketFree {
  void operator()(AVPacket* packet) const { av().av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Timestamps beyond this (in any time base) are taken as missing, so that
// a hostile one cannot overflow the arithmetic below.
constexpr int64_t kTimeLimit = int64_t{1} << 50;
int64_t sane(int64_t time) {
  return time > -kTimeLimit && time < kTimeLimit ? time : AV_NOPTS_VALUE;
}

// Enough read-ahead to see every stream's first timestamp in a run.
constexpr size_t kMaxLookahead = 500;

// One track (the variant or the audio rendition): its runs in order, its
// streams in the output, and its packets moved into output time.
class Track {
 public:
  Track(std::vector<Run> runs, bool keepVideo, bool keepAudio)
      : runs_(std::move(runs)), keepVideo_(keepVideo), keepAudio_(keepAudio) {}

  // Opens the first run; "" or what went wrong.
  std::string start() { return runs_.empty() ? "" : openRun(0); }
  // Adds an output stream for each stream the first run keeps.
  std::string addStreams(AVFormatContext* out);
  // The earliest timestamp of the first run (AV_TIME_BASE), or INT64_MAX.
  int64_t firstStart() const { return queue_.empty() ? INT64_MAX : runStart_; }
  void setBaseline(int64_t baseline) { offset_ = -baseline; }
  // The next packet, in its output stream's time, or nullptr at the end or
  // on failure (then error() says why).
  AVPacket* peek(AVFormatContext* out);
  PacketPtr take() { return std::move(ready_); }
  const std::string& error() const { return error_; }

 private:
  struct Kept {
    AVMediaType type;
    int ordinal;  // among the run's streams of that type
    AVCodecID codec;
    AVCodecParameters* parameters;  // of the first run, until addStreams
    int out = -1;
  };
  std::string openRun(size_t index);
  bool fill();

  std::vector<Run> runs_;
  bool keepVideo_;
  bool keepAudio_;
  size_t run_ = 0;
  std::unique_ptr<ConcatInput> input_;
  std::vector<int> map_;  // input stream -> index into kept_, or -1
  std::vector<Kept> kept_;
  std::deque<PacketPtr> queue_;   // read ahead, in input time
  int64_t runStart_ = 0;          // AV_TIME_BASE
  int64_t offset_ = 0;            // added to the run's times, AV_TIME_BASE
  int64_t end_ = INT64_MIN;       // the end of the latest packet written, AV_TIME_BASE
  std::vector<int64_t> lastDts_;  // per kept stream, in output time
  PacketPtr ready_;
  std::string error_;
};

std::string Track::openRun(size_t index) {
  run_ = index;
  input_ = ConcatInput::open(runs_[index], error_);
  if (!input_) return error_;
  AVFormatContext* format = input_->context();
  map_.assign(format->nb_streams, -1);
  int ordinals[AVMEDIA_TYPE_NB] = {};
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    AVMediaType type = stream->codecpar->codec_type;
    bool wanted =
        (type == AVMEDIA_TYPE_VIDEO && keepVideo_) || (type == AVMEDIA_TYPE_AUDIO && keepAudio_);
    if (!wanted || stream->codecpar->codec_id == AV_CODEC_ID_NONE ||
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    int ordinal = ordinals[type]++;
    if (index == 0) {
      kept_.push_back({type, ordinal, stream->codecpar->codec_id, stream->codecpar});
      map_[i] = static_cast<int>(kept_.size() - 1);
      continue;
    }
    for (size_t k = 0; k < kept_.size(); ++k) {
      if (kept_[k].type != type || kept_[k].ordinal != ordinal) continue;
      if (kept_[k].codec != stream->codecpar->codec_id)
        return error_ = "the codec changes at a discontinuity";
      map_[i] = static_cast<int>(k);
    }
  }
  // Read ahead until every kept stream has shown a timestamp.
  std::vector<bool> seen(kept_.size(), false);
  size_t seenCount = 0;
  runStart_ = INT64_MAX;
  PacketPtr packet(av().av_packet_alloc());
  while (seenCount < kept_.size() && queue_.size() < kMaxLookahead) {
    int result = av().av_read_frame(format, packet.get());
    if (result == AVERROR_EOF) break;
    if (result < 0) return error_ = "cannot read a segment: " + avError(result);
    int k = map_[static_cast<size_t>(packet->stream_index)];
    if (k < 0) {
      av().av_packet_unref(packet.get());
      continue;
    }
    int64_t time = sane(packet->dts) != AV_NOPTS_VALUE ? packet->dts : sane(packet->pts);
    AVRational base = format->streams[packet->stream_index]->time_base;
    if (time != AV_NOPTS_VALUE) time = sane(av().av_rescale_q(time, base, AV_TIME_BASE_Q));
    if (time != AV_NOPTS_VALUE) {
      runStart_ = std::min(runStart_, time);
      if (!seen[static_cast<size_t>(k)]) {
        seen[static_cast<size_t>(k)] = true;
        ++seenCount;
      }
    }
    queue_.push_back(std::move(packet));
    packet.reset(av().av_packet_alloc());
  }
  if (runStart_ == INT64_MAX) runStart_ = 0;
  if (index > 0 && end_ != INT64_MIN) offset_ = end_ - runStart_;
  if (offset_ <= -kTimeLimit * 64 || offset_ >= kTimeLimit * 64)
    return error_ = "timestamps out of range";
  return "";
}

std::string Track::addStreams(AVFormatContext* out) {
  for (auto& kept : kept_) {
    if (av().avformat_query_codec(out->oformat, kept.codec, FF_COMPLIANCE_NORMAL) == 0)
      return std::string("an MP4 file cannot hold ") + av().avcodec_get_name(kept.codec);
    AVStream* stream = av().avformat_new_stream(out, nullptr);
    if (!stream || av().avcodec_parameters_copy(stream->codecpar, kept.parameters) < 0)
      return "out of memory";
    stream->codecpar->codec_tag = 0;
    kept.out = stream->index;
    kept.parameters = nullptr;
  }
  lastDts_.assign(kept_.size(), INT64_MIN);
  return "";
}

bool Track::fill() {
  while (queue_.empty()) {
    if (input_) {
      PacketPtr packet(av().av_packet_alloc());
      int result = av().av_read_frame(input_->context(), packet.get());
      if (result >= 0) {
        if (map_[static_cast<size_t>(packet->stream_index)] >= 0)
          queue_.push_back(std::move(packet));
        continue;
      }
      if (result != AVERROR_EOF) {
        error_ = "cannot read a segment: " +
                 (input_->readError().empty() ? avError(result) : input_->readError());
        return false;
      }
      input_.reset();
    }
    if (run_ + 1 >= runs_.size()) return false;
    if (!openRun(run_ + 1).empty()) return false;
  }
  return true;
}

AVPacket* Track::peek(AVFormatContext* out) {
  if (ready_) return ready_.get();
  if (!error_.empty() || !fill()) return nullptr;
  PacketPtr packet = std::move(queue_.front());
  queue_.pop_front();
  auto k = static_cast<size_t>(map_[static_cast<size_t>(packet->stream_index)]);
  AVRational from = input_->context()->streams[packet->stream_index]->time_base;
  AVRational to = out->streams[kept_[k].out]->time_base;
  int64_t& last = lastDts_[k];
  int64_t dts = sane(packet->dts);
  int64_t pts = sane(packet->pts);
  if (dts == AV_NOPTS_VALUE) dts = pts;
  if (pts == AV_NOPTS_VALUE) pts = dts;
  int64_t duration =
      std::clamp<int64_t>(sane(av().av_rescale_q(packet->duration, from, to)), 0, kTimeLimit);
  if (dts != AV_NOPTS_VALUE) {
    int64_t offset = av().av_rescale_q(offset_, AV_TIME_BASE_Q, to);
    dts = sane(av().av_rescale_q(dts, from, to));
    pts = sane(av().av_rescale_q(pts, from, to));
    if (dts != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE) {
      dts += offset;
      pts += offset;
    }
  }
  if (dts == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE)
    dts = pts = last == INT64_MIN ? 0 : last + std::max<int64_t>(duration, 1);
  // The muxer takes only rising decoding times.
  if (last != INT64_MIN && dts <= last) dts = last + 1;
  if (pts < dts) pts = dts;
  last = dts;
  end_ = std::max(end_, av().av_rescale_q(pts + duration, to, AV_TIME_BASE_Q));
  packet->dts = dts;
  packet->pts = pts;
  packet->duration = duration;
  packet->stream_index = kept_[k].out;
  packet->pos = -1;
  ready_ = std::move(packet);
  return ready_.get();
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }
int interrupted(void* cancel) { return cancelled(static_cast<std::atomic<bool>*>(cancel)); }

// The output: the caller's open file, reached through /proc/self/fd, which
// opens that same file again whatever its name has become, never a name in a
// folder; libav's file protocol writes it and reads it back for faststart.
// Every read and write first asks `cancel`.
class Output {
 public:
  Output(int fd, const std::atomic<bool>* cancel) : fd_(fd), cancel_(cancel) {
    interrupt_.callback = &interrupted;
    interrupt_.opaque = const_cast<std::atomic<bool>*>(cancel);  // only ever read
  }
  ~Output() {
    if (context_ && context_->pb) av().avio_closep(&context_->pb);
    av().avformat_free_context(context_);
    // Nothing to do when this fails: the caller removes a failed output.
    if (valid_ && !finished_ && ::ftruncate(fd_, 0) != 0) return;
  }
  std::string create() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return "no output file";
    valid_ = true;
    std::string url = "file:/proc/self/fd/" + std::to_string(fd_);
    if (av().avformat_alloc_output_context2(&context_, nullptr, "mp4", url.c_str()) < 0 ||
        !context_)
      return "cannot set up the MP4 writer";
    context_->interrupt_callback = interrupt_;
    // The faststart pass opens the output again; nothing else may be opened.
    context_->protocol_whitelist = av().av_strdup("file");
    if (!context_->protocol_whitelist) return "out of memory";
    return "";
  }
  std::string open() {
    if (cancelled(cancel_)) return "stopped";
    int result =
        av().avio_open2(&context_->pb, context_->url, AVIO_FLAG_WRITE, &interrupt_, nullptr);
    if (result < 0) return "cannot write the MP4 file: " + avError(result);
    return "";
  }
  AVFormatContext* context() const { return context_; }
  void finished() { finished_ = true; }

 private:
  int fd_;
  const std::atomic<bool>* cancel_;
  AVIOInterruptCB interrupt_{};
  AVFormatContext* context_ = nullptr;
  bool valid_ = false;  // a regular file, emptied again unless finished
  bool finished_ = false;
};

}  // namespace

std::string remuxToMp4(const RemuxTrack& main, const RemuxTrack& audio, int outputFd,
                       const std::atomic<bool>* cancel) {
  if (std::string unavailable; !loadLibav(unavailable)) return unavailable;
  // libav's messages would go to standard error; failures come back as text.
  // A hostile segment can declare millions of samples, for which the MP4
  // reader would allocate gigabytes: no single block may pass 256 MiB.
  static std::once_flag setUp;
  std::call_once(setUp, [] {
    av().av_log_set_level(AV_LOG_QUIET);
    av().av_max_alloc(256 << 20);
  });
  Output output(outputFd, cancel);
  if (auto error = output.create(); !error.empty()) return error;
  if (main.empty()) return "no segments to remux";
  if (cancelled(cancel)) return "stopped";
  Track video(runsOf(main), true, audio.empty());
  Track sound(runsOf(audio), false, true);
  if (auto error = video.start(); !error.empty()) return error;
  if (auto error = sound.start(); !error.empty()) return error;
  AVFormatContext* out = output.context();
  if (auto error = video.addStreams(out); !error.empty()) return error;
  if (auto error = sound.addStreams(out); !error.empty()) return error;
  if (out->nb_streams == 0) return "no audio or video stream in the segments";
  if (auto error = output.open(); !error.empty()) return error;
  AVDictionary* options = nullptr;
  av().av_dict_set(&options, "movflags", "+faststart", 0);
  int result = av().avformat_write_header(out, &options);
  av().av_dict_free(&options);
  if (result < 0) {
    if (cancelled(cancel)) return "stopped";
    return "cannot write the MP4 header: " + avError(result);
  }

  // Both tracks share one timeline: the earlier of the two starts at zero.
  int64_t baseline = std::min(video.firstStart(), sound.firstStart());
  if (baseline == INT64_MAX) baseline = 0;
  video.setBaseline(baseline);
  sound.setBaseline(baseline);

  while (true) {
    if (cancel && cancel->load()) return "stopped";
    AVPacket* a = video.peek(out);
    if (!a && !video.error().empty()) return video.error();
    AVPacket* b = sound.peek(out);
    if (!b && !sound.error().empty()) return sound.error();
    if (!a && !b) break;
    // Feed the muxer in time order, so that its interleaving queue stays short.
    bool first =
        !b || (a && av().av_compare_ts(a->dts, out->streams[a->stream_index]->time_base, b->dts,
                                       out->streams[b->stream_index]->time_base) <= 0);
    PacketPtr packet = first ? video.take() : sound.take();
    result = av().av_interleaved_write_frame(out, packet.get());
    if (result < 0) return "cannot write the MP4 file: " + avError(result);
  }
  result = av().av_write_trailer(out);
  if (result < 0 && cancelled(cancel)) return "stopped";
  if (result < 0) return "cannot finish the MP4 file: " + avError(result);
  result = av().avio_closep(&out->pb);
  if (result < 0) return "cannot write the MP4 file: " + avError(result);
  output.finished();
  return "";
}

}  // namespace vumbrel::engine::hls
