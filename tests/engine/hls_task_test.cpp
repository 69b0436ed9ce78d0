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
#include <thread>

#include "engine_harness.h"
#include "hls_test_media.h"
#include "http_handlers.h"
#include "loopback_server.h"
#include "net/cookie_store.h"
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
// media part it sent whole. HEAD requests of media parts can be refused or
// answered without a length, and keys (.bin) refused without a cookie.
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
      if (request.method == "HEAD" && !playlist && (headStatus || !headLength)) {
        sendReply(request, connection,
                  {.status = headStatus ? headStatus : 200, .contentLength = headStatus != 0});
        return;
      }
      if (!keyCookie.empty() && endsWith(path, ".bin") && request.header("Cookie") != keyCookie) {
        sendReply(request, connection, {.status = 403, .body = "who are you?"});
        return;
      }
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
      const std::string range = request.header("Range");
      if (request.method == "GET" && !playlist && !endsWith(path, ".bin") &&
          (range != "bytes=0-0" || !ranges)) {
        // A request of the first byte asks for the size; without ranges it
        // gets the whole part.
        std::uint64_t first = 0, last = 0;
        bool satisfiable = false;
        std::uint64_t sent = body.size();
        if (range != "bytes=0-0" &&
            parseSingleRange(range, body.size(), first, last, satisfiable) && satisfiable)
          sent = last - first + 1;
        std::lock_guard lock(mutex_);
        parts_[path + " " + (range == "bytes=0-0" ? "" : range)] = sent;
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
  int headStatus = 0;  // when set, the status of every HEAD of a media part
  bool headLength = true;
  std::string keyCookie;  // when set, the Cookie line a key's request needs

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
    // The sound as long as in ffmpeg's own copy of the playlists (TS keeps
    // the encoder's delay, so not the clip's): not a frame of it missing.
    TempDir copy;
    ASSERT_EQ(th::copyToMp4(inputs, copy / "copy.mp4"), "");
    const double audio = th::probeAudioDuration(copy / "copy.mp4");
    ASSERT_GT(audio, 0);
    EXPECT_NEAR(th::probeAudioDuration(output), audio, th::kAudioFrame / 2);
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
  int headStatus = 0;      // see MediaServer
  bool headLength = true;  // see MediaServer
  size_t nameLength = 0;   // of the file's name; 0: "lesson.mp4"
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
  server.headStatus = c.headStatus;
  server.headLength = c.headLength;
  TempDir work;
  const std::string name =
      c.nameLength ? std::string(c.nameLength - 4, 'n') + ".mp4" : std::string("lesson.mp4");
  const fs::path target = work / name;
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
  ASSERT_EQ(run.endReason(), EndCompleted) << run.messages().back().message;
  expectSameStream(target, c.sources);
  EXPECT_EQ(leftovers(work.path()), std::vector<std::string>{name});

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
  // Every media part is fetched once (the one that fails once, twice).
  std::map<std::string, int> gets;
  for (const RecordedRequest& r : server.server().requests())
    if (r.method == "GET" && !endsWith(r.path, ".m3u8") && !endsWith(r.path, ".bin"))
      ++gets[r.path + " " + r.header("Range")];
  for (const auto& [part, count] : gets)
    EXPECT_EQ(count, part.rfind(std::string(c.failOnce) + " ", 0) == 0 && *c.failOnce ? 2 : 1)
        << part;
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
        Case{"SegmentFailsOnce", "/ts/index.m3u8", {"ts/index.m3u8"}, "/ts/index2.ts"},
        // Signed addresses: HEAD refused, the size comes from a GET of one byte.
        Case{"HeadRefused", "/aes/index.m3u8", {"aes/index.m3u8"}, "", true, 403},
        // No length from HEAD nor ranges: the size's GET brings the part.
        Case{
            "HeadWithoutLengthNorRanges", "/ts/index.m3u8", {"ts/index.m3u8"}, "", false, 0, false},
        // A name as long as the file system takes, with ".part" added.
        Case{"LongName", "/ts/index.m3u8", {"ts/index.m3u8"}, "", true, 0, true, 250}),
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

// The key's server wants the cookie the page request stored for it; each
// request carries its own host's cookies, also after a redirect from a host
// whose cookie it must not carry on.
TEST_F(HlsTask, TheKeyIsFetchedWithItsHostsCookies) {
  ASSERT_EQ(made_, "");
  MediaServer media(media_->path());
  MediaServer keys(media_->path());
  keys.keyCookie = "k=keys";
  media.server().route("/moved/key.bin", redirectTo(keys.url("/aes/key.bin")));
  // The encrypted playlist with its key on the other server.
  const auto playlistWithKeyAt = [&](const std::string& keyUrl) {
    std::string text = readFile(media_->path() / "aes" / "index.m3u8");
    for (size_t at; (at = text.find("URI=\"key.bin\"")) != std::string::npos;)
      text.replace(at, 13, "URI=\"" + keyUrl + "\"");
    for (size_t at = 0; (at = text.find("\nindex", at)) != std::string::npos; at += 6)
      text.insert(at + 1, "/aes/");
    return text;
  };
  media.server().route("/direct.m3u8",
                       fixedReply({.headerLines = {"Content-Type: application/vnd.apple.mpegurl"},
                                   .body = playlistWithKeyAt(keys.url("/aes/key.bin"))}));
  media.server().route("/redirected.m3u8",
                       fixedReply({.headerLines = {"Content-Type: application/vnd.apple.mpegurl"},
                                   .body = playlistWithKeyAt(media.url("/moved/key.bin"))}));
  const auto host = [](const std::string& url) {
    return url.substr(7, url.find('/', 7) - 7);  // "127.0.0.1:port"
  };
  auto cookies = std::make_shared<CookieStore>();
  cookies->set(cookieKey(host(media.url("/")), false), "k", "media");
  cookies->set(cookieKey(host(keys.url("/")), false), "k", "keys");
  for (const char* path : {"/direct.m3u8", "/redirected.m3u8"}) {
    SCOPED_TRACE(path);
    for (bool withCookies : {true, false}) {
      TempDir work;
      const fs::path target = work / "lesson.mp4";
      EngineRun run;
      EngineTuning tuning = quickTuning();
      if (withCookies) tuning.cookies = cookies;
      setEngineTuning(run.engine(), tuning);
      ASSERT_TRUE(run.start(run.param(media.url(path), target.string(), 2)));
      ASSERT_TRUE(run.waitEnd());
      if (!withCookies) {
        EXPECT_EQ(run.endReason(), EndFailed);
        EXPECT_NE(run.messages().back().message.find("HTTP 403"), std::string::npos)
            << run.messages().back().message;
        EXPECT_TRUE(leftovers(work.path()).empty());
        continue;
      }
      ASSERT_EQ(run.endReason(), EndCompleted);
      expectSameStream(target, {"aes/index.m3u8"});
    }
  }
  // The media server's own requests carried its cookie, never the key's.
  for (const RecordedRequest& r : media.server().requests())
    EXPECT_NE(r.header("Cookie"), "k=keys") << r.path;
}

// A file that starts with "#EXTM3U" but is a player's list of songs (no
// EXT-X- tag) is downloaded as it is, whether its type or its body said
// "playlist".
TEST_F(HlsTask, AnM3uListOfFilesIsAPlainDownload) {
  const std::string list =
      "#EXTM3U\n#EXTINF:-1,Radio One\nhttp://radio.example/one.mp3\n#EXTINF:215,A - B\nb.mp3\n";
  for (const char* type : {"audio/mpegurl", "text/plain", "audio/x-mpegurl"}) {
    SCOPED_TRACE(type);
    LoopbackServer server;
    server.route("/list.m3u",
                 fixedReply({.headerLines = {std::string("Content-Type: ") + type}, .body = list}));
    TempDir work;
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url("/list.m3u"), (work / "list.m3u").string(), 2)));
    ASSERT_TRUE(run.waitEnd());
    ASSERT_EQ(run.endReason(), EndCompleted);
    EXPECT_EQ(readFile(work / "list.m3u"), list);
    EXPECT_EQ(leftovers(work.path()), std::vector<std::string>{"list.m3u"});
  }
}

// Whatever a connection throws (an allocation that fails) fails the task
// cleanly: no file, and the process goes on.
TEST_F(HlsTask, AConnectionThatThrowsFailsTheTask) {
  ASSERT_EQ(made_, "");
  for (int thrower : {1, 0}) {
    SCOPED_TRACE(thrower);
    MediaServer server(media_->path());
    TempDir work;
    std::atomic<bool> thrown{false};  // outlives the task's threads
    EngineRun run;
    EngineTuning tuning = quickTuning();
    tuning.beforeHlsPart = [&](int connection) {
      if (connection == thrower) {
        thrown = true;
        if (thrower == 1) throw std::bad_alloc();
        throw 7;
      }
      // The other connection waits, so that the thrower gets a part.
      for (int i = 0; i < 1000 && !thrown; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    setEngineTuning(run.engine(), tuning);
    ASSERT_TRUE(
        run.start(run.param(server.url("/ts/index.m3u8"), (work / "lesson.mp4").string(), 2)));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(thrown);
    EXPECT_EQ(run.endReason(), EndFailed);
    EXPECT_NE(run.messages().back().message.find("the stream failed"), std::string::npos)
        << run.messages().back().message;
    EXPECT_TRUE(leftovers(work.path()).empty());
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
