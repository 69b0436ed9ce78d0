// SPDX-License-Identifier: MIT
// HLS tasks end to end: playlists made with ffmpeg, served over loopback,
// downloaded by the engine into one MP4 that is checked against ffmpeg's own
// reading of the same playlists.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "engine_harness.h"
#include "hls_test_media.h"
#include "http_handlers.h"
#include "loopback_server.h"
#include "temp_dir.h"

namespace vumbrel::test {
namespace {

namespace fs = std::filesystem;
namespace th = vumbrel::test::hls;

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Serves the media folder. Paths under /plain/ are served as text/plain
// (a playlist known by its body only); GETs of the paths in failOnce fail
// once, those in failAlways every time. Records the bytes of every distinct
// media part it sent whole.
class MediaServer {
 public:
  explicit MediaServer(fs::path root) : root_(std::move(root)) {
    server_.fallback([this](const RecordedRequest& request, Connection& connection) {
      std::string path = request.path;
      bool plain = false;
      if (path.rfind("/plain/", 0) == 0) {
        path = path.substr(6);
        plain = true;
      }
      const bool playlist = endsWith(path, ".m3u8");
      if (request.method == "GET" && !playlist) {
        std::lock_guard lock(mutex_);
        if (failAlways.count(path) || (failOnce.count(path) && !failed_.count(path))) {
          failed_.insert(path);
          sendReply(request, connection, {.status = 500, .body = "try again"});
          return;
        }
      }
      const std::string body = readFile(root_ / path.substr(1));
      if (body.empty() || path.find("..") != std::string::npos) {
        sendReply(request, connection, {.status = 404, .body = "not found"});
        return;
      }
      BodyOptions options;
      options.ranges = ranges;
      options.contentType = plain      ? "text/plain"
                            : playlist ? "application/vnd.apple.mpegurl"
                                       : "video/mp2t";
      if (request.method == "GET" && !playlist && !endsWith(path, ".bin")) {
        std::uint64_t first = 0, last = 0;
        bool satisfiable = false;
        std::uint64_t sent = body.size();
        if (parseSingleRange(request.header("Range"), body.size(), first, last, satisfiable) &&
            satisfiable)
          sent = last - first + 1;
        std::lock_guard lock(mutex_);
        parts_[path + " " + request.header("Range")] = sent;
      }
      sendBody(
          request, connection, body.size(),
          [&](std::uint64_t offset, char* out, std::size_t length) {
            body.copy(out, length, offset);
          },
          options);
    });
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  LoopbackServer& server() { return server_; }
  // The bytes of the distinct media parts sent.
  int64_t partBytes() const {
    std::lock_guard lock(mutex_);
    int64_t sum = 0;
    for (const auto& [key, size] : parts_) sum += static_cast<int64_t>(size);
    return sum;
  }

  std::set<std::string> failOnce, failAlways;
  bool ranges = true;  // false: every GET gets the whole file

 private:
  fs::path root_;
  mutable std::mutex mutex_;
  std::set<std::string> failed_;
  std::map<std::string, std::uint64_t> parts_;
  // Last, so that it stops serving before what its handler uses goes.
  LoopbackServer server_;
};

// The streams, made once with ffmpeg.
class HlsTask : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new TempDir();
    made_ = makeMedia(media_->path());
  }
  static void TearDownTestSuite() { delete media_; }

  static std::string makeMedia(const fs::path& root) {
    for (auto [name, size, tone] :
         {std::tuple{"hi.mp4", "320x180", 440}, std::tuple{"lo.mp4", "160x90", 550}}) {
      if (auto error = th::makeClip(root / name, size, tone); !error.empty()) return error;
    }
    auto seg = [&](const char* dir, std::vector<std::string> options,
                   const char* playlist = "index.m3u8") {
      return th::segment(root / "hi.mp4", root / dir, options, playlist);
    };
    fs::create_directories(root / "aes");
    writeFile(root / "aes" / "key.bin", "0123456789abcdef");
    writeFile(root / "aes" / "keyinfo", "key.bin\n" + (root / "aes" / "key.bin").string() + "\n");
    for (auto made : {
             seg("ts", {}),
             th::segment(root / "lo.mp4", root / "lo", {}),
             seg("aes", {"-hls_key_info_file", (root / "aes" / "keyinfo").string()}),
             seg("fmp4", {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"}),
             seg("single", {"-hls_flags", "single_file"}),
             seg("audio",
                 {"-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes", "-master_pl_name",
                  "master.m3u8", "-hls_segment_filename", (root / "audio" / "s%v_%d.ts").string()},
                 "p%v.m3u8"),
         }) {
      if (!made.empty()) return made;
    }
    writeFile(root / "master.m3u8",
              "#EXTM3U\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90\nlo/index.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x180\nts/index.m3u8\n");
    std::string live = readFile(root / "ts" / "index.m3u8");
    live.erase(live.find("#EXT-X-ENDLIST"));
    writeFile(root / "ts" / "live.m3u8", live);
    return "";
  }

  // The output has the source's streams, its video's duration within a
  // frame, and the packets ffmpeg reads from the playlists on disk.
  static void expectSameStream(const fs::path& output, std::vector<std::string> playlists) {
    const fs::path root = media_->path();
    EXPECT_EQ(th::probeStreams(output), th::probeStreams(root / "hi.mp4"));
    EXPECT_NEAR(th::probeVideoDuration(output), th::probeVideoDuration(root / "hi.mp4"), 1.0 / 25);
    std::vector<std::string> inputs;
    for (const auto& p : playlists)
      inputs.insert(inputs.end(), {"-allowed_extensions", "ALL", "-i", (root / p).string()});
    auto want = th::framePackets(inputs);
    auto got = th::framePackets({"-i", output.string()});
    ASSERT_TRUE(want && got);
    ASSERT_EQ(got->size(), want->size());
    for (const auto& [stream, list] : *got) {
      std::vector<std::string> a, b;
      for (const auto& p : list) a.push_back(p.sizeAndHash);
      for (const auto& p : want->at(stream)) b.push_back(p.sizeAndHash);
      EXPECT_EQ(a, b) << "stream " << stream;
    }
  }

  // Nothing of the task beside the target: no temporary file or folder.
  static std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    return names;
  }

  static TempDir* media_;
  static std::string made_;
};
TempDir* HlsTask::media_ = nullptr;
std::string HlsTask::made_;

struct Case {
  const char* name;
  const char* path;                  // the address's path on the server
  std::vector<std::string> sources;  // the playlists ffmpeg reads for comparison
  const char* failOnce = "";         // a media part whose first GET fails
  bool ranges = true;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HlsTaskStreams : public HlsTask, public ::testing::WithParamInterface<Case> {};

TEST_P(HlsTaskStreams, DownloadsTheStreamIntoOneExactMp4) {
  ASSERT_EQ(made_, "");
  const Case& c = GetParam();
  MediaServer server(media_->path());
  server.server().route("/moved/index.m3u8", redirectTo(server.url("/ts/index.m3u8")));
  if (*c.failOnce) server.failOnce.insert(c.failOnce);
  server.ranges = c.ranges;
  TempDir work;
  const fs::path target = work / "lesson.mp4";
  EngineRun run;
  // Whenever the downloaded bytes reach the total, the file is in place.
  std::atomic<bool> wholeBeforeFile{false};
  run.onStatus = [&](const StatusCall& call) {
    if (call.type != StatusBlockWritten) return;
    const int64_t total = getTaskDataItem(nullptr, call.taskData, ItemTotalSize, 0);
    const int64_t done = getTaskDataItem(nullptr, call.taskData, ItemDownloaded, 0);
    if (total > 0 && done >= total && !fs::exists(target)) wholeBeforeFile = true;
  };
  ASSERT_TRUE(run.start(run.param(server.url(c.path), target.string(), 2)));
  ASSERT_TRUE(run.waitEnd());
  ASSERT_EQ(run.endReason(), EndCompleted);
  expectSameStream(target, c.sources);
  EXPECT_EQ(leftovers(work.path()), std::vector<std::string>{"lesson.mp4"});

  // The total comes with the first data, exact: the media parts' bytes.
  const std::vector<StatusCall> calls = run.calls();
  int64_t started = -1, lastDone = 0;
  for (const StatusCall& call : calls) {
    if (call.type == StatusStarted) started = call.b;
    if (call.type != StatusBlockWritten) continue;
    EXPECT_GT(started, 0) << "type 16 before type 3";
    const int64_t done = getTaskDataItem(nullptr, call.taskData, ItemDownloaded, 0);
    EXPECT_GE(done, lastDone);
    lastDone = done;
  }
  EXPECT_EQ(started, server.partBytes());
  EXPECT_EQ(lastDone, started);
  EXPECT_FALSE(wholeBeforeFile);
  if (*c.failOnce) {
    int gets = 0;
    for (const RecordedRequest& r : server.server().requests())
      gets += r.method == "GET" && r.path == c.failOnce;
    EXPECT_EQ(gets, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hls, HlsTaskStreams,
    ::testing::Values(
        Case{"Ts", "/ts/index.m3u8", {"ts/index.m3u8"}},
        Case{"Fmp4", "/fmp4/index.m3u8", {"fmp4/index.m3u8"}},
        Case{"ByteRangesKnownByBody", "/plain/single/index.m3u8", {"single/index.m3u8"}},
        Case{"ByteRangesFromAServerWithoutRanges",
             "/single/index.m3u8",
             {"single/index.m3u8"},
             "",
             false},
        Case{"Aes128", "/aes/index.m3u8", {"aes/index.m3u8"}},
        Case{"MasterWithSeparateAudio", "/audio/master.m3u8", {"audio/p0.m3u8", "audio/p1.m3u8"}},
        Case{"MasterChoosesTheBestVariant", "/master.m3u8", {"ts/index.m3u8"}},
        Case{"RelativeUrisAfterRedirect", "/moved/index.m3u8", {"ts/index.m3u8"}},
        Case{"SegmentFailsOnce", "/ts/index.m3u8", {"ts/index.m3u8"}, "/ts/index2.ts"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HlsTask, FailuresAndRefusalsLeaveNoFile) {
  ASSERT_EQ(made_, "");
  for (auto [path, reason] :
       {std::pair{"/ts/index.m3u8", "giving up on"}, std::pair{"/ts/live.m3u8", "refused"}}) {
    SCOPED_TRACE(path);
    MediaServer server(media_->path());
    server.failAlways.insert("/ts/index1.ts");
    TempDir work;
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url(path), (work / "lesson.mp4").string(), 2)));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), EndFailed);
    EXPECT_TRUE(leftovers(work.path()).empty());
    const std::vector<ThreadMessage> messages = run.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().message.find(reason), std::string::npos) << messages.back().message;
  }
}

TEST_F(HlsTask, StopInMidDownloadLeavesNoFile) {
  ASSERT_EQ(made_, "");
  MediaServer server(media_->path());
  TempDir work;
  EngineRun run;
  TaskParam param = run.param(server.url("/ts/index.m3u8"), (work / "lesson.mp4").string(), 2);
  param.speedLimit = 64 * 1024;
  ASSERT_TRUE(run.start(param));
  ASSERT_TRUE(run.waitBlocks(1));
  std::string data;
  ASSERT_TRUE(stopTask(run.engine(), data, 0));
  EXPECT_EQ(run.endReason(), EndStopped);
  EXPECT_GT(getTaskDataItem(nullptr, data, ItemDownloaded, 0), 0);
  EXPECT_LT(getTaskDataItem(nullptr, data, ItemDownloaded, 0),
            getTaskDataItem(nullptr, data, ItemTotalSize, 0));
  run.destroy();
  EXPECT_TRUE(leftovers(work.path()).empty());
}

}  // namespace
}  // namespace vumbrel::test
