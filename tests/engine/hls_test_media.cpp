// SPDX-License-Identifier: MIT
#include "hls_test_media.h"

#include <chrono>
#include <sstream>

#include "resolver/program_run.h"

namespace vumbrel::test::hls {

// Finds the tool on PATH and runs it with a two-minute limit, returning its output. A tool that
// can't be found, doesn't start or exits nonzero gives nullopt, so callers can't tell these cases
// apart.
std::optional<std::string> runTool(const std::string& tool, const std::vector<std::string>& args) {
  std::string path = resolver::findOnPath(tool);
  if (path.empty()) return std::nullopt;
  std::vector<std::string> argv{path, "-nostdin", "-v", "error"};
  // Erasing index 1 drops "-nostdin" for ffprobe, leaving the path, "-v" and "error" before the
  // caller's arguments.
  if (tool == "ffprobe") argv.erase(argv.begin() + 1);
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = resolver::runProgram(argv, std::chrono::minutes(2), 64 << 20);
  if (!run.started || run.exitCode != 0) return std::nullopt;
  return run.output;
}

// Encodes a generated test pattern at 25 fps and a sine tone at 44100 Hz as H.264 and AAC, cut to
// `seconds`. "-g 25" puts a keyframe every 25 frames, one per second. Returns "" on success and a
// message otherwise.
std::string makeClip(const std::filesystem::path& file, const std::string& size, int tone,
                     int seconds) {
  auto out = runTool("ffmpeg", {"-y",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=" + size + ":rate=25",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=" + std::to_string(tone) + ":sample_rate=44100",
                                "-t",
                                std::to_string(seconds),
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-pix_fmt",
                                "yuv420p",
                                "-g",
                                "25",
                                "-c:a",
                                "aac",
                                "-b:a",
                                "64k",
                                "-shortest",
                                file.string()});
  return out ? "" : "ffmpeg could not make " + file.string();
}

// Copies every stream of the source unchanged into HLS segments of about one second. That cut
// lines up with the clip's one-second keyframes. The caller's options follow the defaults, and the
// playlist path is the output, so it comes last.
std::string segment(const std::filesystem::path& source, const std::filesystem::path& dir,
                    const std::vector<std::string>& options, const std::string& playlist) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> args{
      "-i", source.string(),      "-map", "0", "-c", "copy", "-f", "hls", "-hls_time",
      "1",  "-hls_playlist_type", "vod"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back((dir / playlist).string());
  return runTool("ffmpeg", args) ? "" : "ffmpeg could not segment into " + dir.string();
}

// One CSV line per stream as "codec_name,codec_type". If ffprobe fails, fixed text is returned in
// place of that output.
std::string probeStreams(const std::filesystem::path& file) {
  return runTool("ffprobe",
                 {"-show_entries", "stream=codec_name,codec_type", "-of", "csv=p=0", file.string()})
      .value_or("(ffprobe failed)");
}

double probeDuration(const std::filesystem::path& file) {
  auto out =
      runTool("ffprobe", {"-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
  // -1 when ffprobe fails. std::stod throws if the output isn't a number.
  return out ? std::stod(*out) : -1;
}

namespace {
// "v:0" or "a:0" picks the first stream of that kind. Empty output, as from a file without such a
// stream, also gives -1.
double probeStreamDuration(const std::filesystem::path& file, const std::string& stream) {
  auto out = runTool("ffprobe", {"-select_streams", stream, "-show_entries", "stream=duration",
                                 "-of", "csv=p=0", file.string()});
  return out && !out->empty() ? std::stod(*out) : -1;
}
}  // namespace

double probeVideoDuration(const std::filesystem::path& file) {
  return probeStreamDuration(file, "v:0");
}

double probeAudioDuration(const std::filesystem::path& file) {
  return probeStreamDuration(file, "a:0");
}

namespace {
// -map for every input of `inputs`.
std::vector<std::string> withMaps(const std::vector<std::string>& inputs) {
  // Maps are appended after all the inputs. For example {"-i","a","-i","b"} gains
  // "-map","0","-map","1", so every stream of every input is kept in input order.
  std::vector<std::string> args = inputs;
  int maps = 0;
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] == "-i") args.insert(args.end(), {"-map", std::to_string(maps++)});
  return args;
}
}  // namespace

std::string copyToMp4(const std::vector<std::string>& inputs, const std::filesystem::path& file) {
  auto args = withMaps(inputs);
  args.insert(args.end(), {"-c", "copy", "-y", file.string()});
  return runTool("ffmpeg", args) ? "" : "ffmpeg could not copy into " + file.string();
}

std::optional<std::map<int, std::vector<Packet>>> framePackets(
    const std::vector<std::string>& inputs) {
  auto args = withMaps(inputs);
  // The bitstream filters put H.264 into Annex B form and convert AAC, so TS and MP4 sources hash
  // alike. framemd5 writes one line per packet to stdout.
  args.insert(args.end(), {"-c", "copy", "-bsf:v", "h264_mp4toannexb,h264_metadata", "-bsf:a",
                           "aac_adtstoasc", "-f", "framemd5", "-"});
  auto out = runTool("ffmpeg", args);
  if (!out) return std::nullopt;
  std::map<int, std::vector<Packet>> packets;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    // Header lines start with '#'.
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash[, side data]
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, ',')) {
      // framemd5 pads fields with spaces after each comma.
      field.erase(0, field.find_first_not_of(' '));
      fields.push_back(field);
    }
    // A single short line makes the whole result nullopt, not a partial map.
    if (fields.size() < 6) return std::nullopt;
    // Keyed by stream index, keeping the dts and "size,hash". For example, fields
    // "1","1024",…,"371",h give packets[1] an entry {1024, "371,h"}.
    packets[std::stoi(fields[0])].push_back({std::stoll(fields[1]), fields[4] + "," + fields[5]});
  }
  return packets;
}

}  // namespace vumbrel::test::hls
