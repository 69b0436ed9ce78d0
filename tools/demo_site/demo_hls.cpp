// SPDX-License-Identifier: MIT
// The HLS lessons: clips segmented by ffmpeg's HLS muxer, each lesson in a
// folder of its own that appears only once it is whole.
#include <fstream>

#include "demo_media.h"
#include "demo_site.h"
#include "resolver/program_run.h"

namespace vumbrel::demo {
namespace {

namespace fs = std::filesystem;

// The AES-128 lesson's key; a demo needs no secret.
constexpr char kKey[] = "vumbrel-demo-key";

// Truncates any old file; an open failure leaves the stream failed, so the flush converts to false
// as well.
bool writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// Segments `clip` by stream copy into `dir`/`playlist`, 1-second segments.
bool segment(const std::string& ffmpeg, const fs::path& clip, const fs::path& dir,
             const std::string& playlist, const std::vector<std::string>& options) {
  // Stream copy with "-map 0" keeps every stream of the clip without re-encoding; the vod playlist
  // type writes the complete list of segments at the end.
  std::vector<std::string> args{
      ffmpeg, "-nostdin", "-v", "error", "-y",        "-i", clip.string(),        "-map", "0",
      "-c",   "copy",     "-f", "hls",   "-hls_time", "1",  "-hls_playlist_type", "vod"};
  // Extra options go in before the output path, because ffmpeg applies output options to the
  // output that follows them.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back((dir / playlist).string());
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  // Success needs the program to have started and to exit with 0 within two minutes.
  auto run = resolver::runProgram(args, std::chrono::minutes(2), 0);
  return run.started && run.exitCode == 0;
}

// Fills the folder `work` with one lesson.
bool makeLesson(size_t index, const std::string& ffmpeg, const fs::path& work) {
  // The clips run at 25 frames a second, so a keyframe every 25 frames gives each 1-second segment
  // a keyframe to start on.
  const std::vector<std::string> oneKeyFrameASecond{"-g", "25"};
  const fs::path clip = work / "clip.mp4";
  std::error_code ignored;
  bool made = false;
  if (index == 0) {
    const fs::path low = work / "clip-low.mp4";
    // Two renditions under a master playlist; the demo driver checks against the variant with the
    // highest BANDWIDTH, here hi/index.m3u8 at 800000.
    made = makeClip(ffmpeg, "testsrc2=size=320x180:rate=25", 880, oneKeyFrameASecond, clip) &&
           makeClip(ffmpeg, "testsrc2=size=160x90:rate=25", 880, oneKeyFrameASecond, low) &&
           segment(ffmpeg, clip, work / "hi", "index.m3u8", {}) &&
           segment(ffmpeg, low, work / "lo", "index.m3u8", {}) &&
           writeText(work / "master.m3u8",
                     "#EXTM3U\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90,"
                     "CODECS=\"avc1.42c00c,mp4a.40.2\"\nlo/index.m3u8\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x180,"
                     "CODECS=\"avc1.42c00d,mp4a.40.2\"\nhi/index.m3u8\n");
    fs::remove(low, ignored);
  } else if (index == 1) {
    const fs::path keyInfo = work / "key-info";
    // The key file holds the first 16 bytes of kKey; the key-info file gives the key URI written
    // into the playlist, then the local path ffmpeg reads the key from.
    made = makeClip(ffmpeg, "smptebars=size=320x180:rate=25", 990, oneKeyFrameASecond, clip) &&
           writeText(work / "aes.key", std::string(kKey, 16)) &&
           writeText(keyInfo, "aes.key\n" + (work / "aes.key").string() + "\n") &&
           segment(ffmpeg, clip, work, "index.m3u8",
                   {"-hls_key_info_file", keyInfo.string(), "-hls_flags", "periodic_rekey"});
    fs::remove(keyInfo, ignored);  // it names a local path
  } else {
    made = makeClip(ffmpeg, "rgbtestsrc=size=320x180:rate=25", 1100, oneKeyFrameASecond, clip) &&
           segment(ffmpeg, clip, work, "index.m3u8",
                   {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"});
  }
  // The source clip is removed whether or not the steps succeeded, so only the segments and
  // playlists stay in the folder.
  fs::remove(clip, ignored);
  return made;
}

}  // namespace

const std::vector<HlsLesson>& demoHlsLessons() {
  // Built once; entry i is made by makeLesson(i), and the parent folder of its playlist is the
  // lesson's folder.
  static const std::vector<HlsLesson> lessons = {
      {"第5课 高清与标清: 分段视频", "hls/lesson-5/master.m3u8"},
      {"第6课 加密的分段视频", "hls/lesson-6/index.m3u8"},
      {"第7课 分片 MP4", "hls/lesson-7/index.m3u8"},
  };
  return lessons;
}

std::string makeDemoHls(const fs::path& mediaDir, const std::string& ffmpeg) {
  const auto& lessons = demoHlsLessons();
  for (size_t i = 0; i < lessons.size(); ++i) {
    const fs::path folder = (mediaDir / lessons[i].playlist).parent_path();
    // Existing lesson folders are skipped, so ffmpeg is needed only when at least one lesson is
    // missing.
    if (fs::exists(folder)) continue;
    if (ffmpeg.empty()) return "ffmpeg is not installed (scripts/install-deps.sh adds it)";
    fs::path work = folder;
    // Work goes into a sibling ".part" folder; any leftover from an interrupted run is removed
    // first, and the rename makes the lesson appear only when it is whole.
    work += ".part";
    std::error_code error;
    fs::remove_all(work, error);
    fs::create_directories(work, error);
    if (error) return "cannot create " + work.string() + ": " + error.message();
    // The first failure ends the loop; lessons finished earlier keep their folders.
    if (!makeLesson(i, ffmpeg, work)) return "ffmpeg failed on " + lessons[i].playlist;
    fs::rename(work, folder, error);
    if (error) return "cannot write " + folder.string() + ": " + error.message();
  }
  return "";
}

}  // namespace vumbrel::demo
