// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// HLS test material made with ffmpeg at test time, and ffprobe/ffmpeg checks
// of what a remux produced.
namespace vumbrel::test::hls {

// Runs ffmpeg or ffprobe (found on PATH) with `args`; its standard output,
// or nullopt when it is missing, fails or times out.
std::optional<std::string> runTool(const std::string& tool, const std::vector<std::string>& args);

// A clip of `seconds` at 25 frames a second (H.264, one key frame a second)
// with an AAC tone. "" on success, else what went wrong.
std::string makeClip(const std::filesystem::path& file, const std::string& size, int tone,
                     int seconds = 4);

// Segments `source` by stream copy into `dir`/`playlist` with one-second
// segments and the given extra options of ffmpeg's HLS muxer.
std::string segment(const std::filesystem::path& source, const std::filesystem::path& dir,
                    const std::vector<std::string>& options,
                    const std::string& playlist = "index.m3u8");

// "codec_name,codec_type" of each stream, one a line.
std::string probeStreams(const std::filesystem::path& file);
// The container's duration in seconds, or -1.
double probeDuration(const std::filesystem::path& file);
// The first video stream's duration in seconds, or -1.
double probeVideoDuration(const std::filesystem::path& file);
// The first audio stream's duration in seconds, or -1 (also when it has none).
double probeAudioDuration(const std::filesystem::path& file);
// One AAC frame of the test clips' sound (1024 samples at 44.1 kHz).
inline constexpr double kAudioFrame = 1024.0 / 44100;

// ffmpeg's own stream copy of the inputs (ffmpeg arguments such as
// {"-i", "a.m3u8"}) into an MP4 file; "" on success.
std::string copyToMp4(const std::vector<std::string>& inputs, const std::filesystem::path& file);

// One packet as ffmpeg's framemd5 shows it.
struct Packet {
  long long dts = 0;
  std::string sizeAndHash;  // "size,md5"
};
// The packets of every stream of the inputs (ffmpeg arguments such as
// {"-i", "a.m3u8"}), read by stream copy, per output stream index, in order.
// H.264 goes through h264_mp4toannexb and h264_metadata (a canonical
// Annex B), AAC through aac_adtstoasc (raw frames): then TS and MP4 packets of
// the same frames have the same bytes whatever container they came from.
std::optional<std::map<int, std::vector<Packet>>> framePackets(
    const std::vector<std::string>& inputs);

}  // namespace vumbrel::test::hls
