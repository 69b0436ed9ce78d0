// SPDX-License-Identifier: MIT
#include "demo_site.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "demo_media.h"
#include "resolver/program_run.h"

namespace vumbrel::demo {
namespace {

// A distinct picture and tone per lesson, so the files differ and play.
struct Clip {
  const char* picture;
  int tone;
};
const Clip kClips[] = {
    {"testsrc2=size=320x180:rate=25", 440},
    {"smptebars=size=320x180:rate=25", 550},
    {"rgbtestsrc=size=320x180:rate=25", 660},
    {"testsrc=size=320x180:rate=25", 770},
};

// Replaces &, <, > and " with entities and copies every other byte as it is, so multi-byte UTF-8
// titles pass through whole.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

}  // namespace

// A function-local static is built once, on the first call, even with concurrent callers. Every
// caller shares this one list by reference.
const std::vector<Lesson>& demoLessons() {
  static const std::vector<Lesson> lessons = {
      {"第1课 认识界面", "lesson-1.mp4"},
      {"第2课 复制地址, 一键获取", "lesson-2.mp4"},
      {"第3课 开始与停止: 下载任务", "lesson-3.mp4"},
      {"第4课 自动下载与托盘", "lesson-4.mp4"},
  };
  return lessons;
}

// Builds the whole page as one string. start() calls this once and serves a copy of that string
// for every request.
std::string coursePage() {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<style>body{font-family:sans-serif;max-width:720px;margin:2em auto}"
      "title{display:none}video{width:320px}</style>\n</head>\n<body>\n"
      "<h1>Vumbrel 演示课程</h1>\n";
  // One running number is shared by both loops, so HLS sections continue after the MP4 ones: with
  // four MP4 lessons, the first HLS section gets id "lesson-5".
  int n = 0;
  for (const auto& lesson : demoLessons()) {
    std::string title = escapeHtml(lesson.title);
    page += "<section id=\"lesson-" + std::to_string(++n) + "\">\n<title>" + title +
            "</title>\n<h2>" + title + "</h2>\n<video controls preload=\"none\" src=\"media/" +
            lesson.fileName + "\"></video>\n<p><a href=\"media/" + lesson.fileName +
            "\">下载视频</a></p>\n</section>\n";
  }
  for (const auto& lesson : demoHlsLessons()) {
    std::string title = escapeHtml(lesson.title);
    // HLS lessons get a <source> tagged with the HLS MIME type and no download link.
    page += "<section id=\"lesson-" + std::to_string(++n) + "\">\n<title>" + title +
            "</title>\n<h2>" + title +
            "</h2>\n<video controls preload=\"none\"><source src=\"media/" + lesson.playlist +
            "\" type=\"application/vnd.apple.mpegurl\"></video>\n</section>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

// Creates the folder, then each missing MP4 in lesson order, then hands over to makeDemoHls. The
// first failure returns its message and ends the run, keeping the files already made.
std::string makeDemoMedia(const std::filesystem::path& mediaDir) {
  std::error_code error;
  std::filesystem::create_directories(mediaDir, error);
  if (error) return "cannot create " + mediaDir.string() + ": " + error.message();
  // Looked up once. An empty result only fails when some file still has to be made, so a folder
  // that is already complete works without ffmpeg.
  std::string ffmpeg = resolver::findOnPath("ffmpeg");
  size_t i = 0;
  for (const auto& lesson : demoLessons()) {
    // Clips are taken in turn by lesson index modulo the table size, so a fifth lesson would reuse
    // the first clip.
    const Clip& clip = kClips[i++ % std::size(kClips)];
    auto target = mediaDir / lesson.fileName;
    // Existing files are kept, so media are made once and later runs only serve them.
    if (std::filesystem::exists(target)) continue;
    if (ffmpeg.empty()) return "ffmpeg is not installed (scripts/install-deps.sh adds it)";
    // ffmpeg writes under a side name and the rename gives the final name only to a finished file.
    // An interrupted run therefore leaves nothing that the exists check would skip next time; the
    // name still ends in .mp4, from which ffmpeg picks its output format.
    auto partial = mediaDir / (lesson.fileName + ".part.mp4");
    if (!makeClip(ffmpeg, clip.picture, clip.tone, {}, partial))
      return "ffmpeg failed on " + lesson.fileName;
    std::filesystem::rename(partial, target, error);
    if (error) return "cannot write " + target.string() + ": " + error.message();
  }
  // The ffmpeg path, possibly empty, is passed on, and that call's result becomes this function's
  // result.
  return makeDemoHls(mediaDir, ffmpeg);
}

// Makes a four-second H.264/AAC clip. -shortest ends it with the shorter input, and +faststart
// puts the index first so playback can begin early. `options` come after the fixed arguments and
// before the output path.
bool makeClip(const std::string& ffmpeg, const std::string& picture, int tone,
              const std::vector<std::string>& options, const std::filesystem::path& target) {
  std::vector<std::string> args{ffmpeg,
                                "-nostdin",
                                "-v",
                                "error",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                picture,
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=" + std::to_string(tone) + ":sample_rate=44100",
                                "-t",
                                "4",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-pix_fmt",
                                "yuv420p",
                                "-c:a",
                                "aac",
                                "-b:a",
                                "64k",
                                "-movflags",
                                "+faststart",
                                "-shortest"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(target.string());
  // The run is limited to two minutes; a process that did not start or exited non-zero gives
  // false.
  auto run = resolver::runProgram(args, std::chrono::minutes(2), 0);
  return run.started && run.exitCode == 0;
}

DemoSite::DemoSite(std::filesystem::path mediaDir) : mediaDir_(std::move(mediaDir)) {}

// Stopping joins the listening thread before server_ is destroyed, because that thread uses the
// raw server pointer.
DemoSite::~DemoSite() { stop(); }

namespace {

// Serves the files of `mediaDir` under /media/ at about `bytesPerSecond`
// (ranges included, as httplib cuts them out of a sized provider).
void serveSlowly(httplib::Server& server, const std::filesystem::path& mediaDir,
                 std::int64_t bytesPerSecond) {
  // The pattern admits only letters, digits, dot, underscore, slash and hyphen, so paths like
  // hls/lesson-5/master.m3u8 match. Names containing ".." get 404, like missing files.
  server.Get("/media/([A-Za-z0-9._/-]+)", [mediaDir, bytesPerSecond](const httplib::Request& req,
                                                                     httplib::Response& res) {
    const std::string name = req.matches[1].str();
    const std::filesystem::path file = mediaDir / name;
    std::error_code error;
    // The size is read once per request and becomes the provider's length; httplib answers Range
    // requests by asking the provider for offsets inside it.
    const auto size = std::filesystem::file_size(file, error);
    if (error || name.find("..") != std::string::npos) {
      res.status = 404;
      return;
    }
    const auto type = [&](const char* extension) { return file.extension() == extension; };
    const char* contentType = type(".m3u8")  ? "application/vnd.apple.mpegurl"
                              : type(".ts")  ? "video/mp2t"
                              : type(".mp4") ? "video/mp4"
                                             : "application/octet-stream";
    res.set_header("Accept-Ranges", "bytes");
    // httplib calls this provider repeatedly, with the next offset and the remaining length. Each
    // call reopens the file, sends at most a tenth of a second's worth of bytes and then sleeps
    // 100 ms. Example: at 50000 B/s, pieces are 5000 bytes, ten per second.
    res.set_content_provider(
        static_cast<size_t>(size), contentType,
        [file, bytesPerSecond](size_t offset, size_t length, httplib::DataSink& sink) {
          std::FILE* in = std::fopen(file.c_str(), "rb");
          if (!in) return false;
          // The piece is at least one byte, so a rate below 10 still moves about ten bytes per
          // second.
          const size_t piece = static_cast<size_t>(std::max<std::int64_t>(bytesPerSecond / 10, 1));
          std::string buffer(std::min(piece, length), '\0');
          bool ok = std::fseek(in, static_cast<long>(offset), SEEK_SET) == 0;
          const size_t n = ok ? std::fread(buffer.data(), 1, buffer.size(), in) : 0;
          std::fclose(in);
          // Returning false after a failed open, seek, read or sink write ends the response.
          ok = ok && n > 0 && sink.write(buffer.data(), n);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return ok;
        });
  });
}

}  // namespace

// Routes and the mount are set before the bind. Returns false when already running, when httplib
// rejects the media folder, or when the bind fails.
bool DemoSite::start(int port, std::int64_t bytesPerSecond) {
  if (server_) return false;
  auto server = std::make_unique<httplib::Server>();
  std::string page = coursePage();
  server->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/course.html");
  });
  server->Get("/course.html", [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  });
  // With a rate, the throttled handler serves /media/; without one, httplib's static mount serves
  // it.
  if (bytesPerSecond > 0)
    serveSlowly(*server, mediaDir_, bytesPerSecond);
  else if (!server->set_mount_point("/media", mediaDir_.string()))
    return false;
  // These mappings apply to the static mount; the throttled handler chooses its types itself.
  server->set_file_extension_and_mimetype_mapping("mp4", "video/mp4");
  server->set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
  server->set_file_extension_and_mimetype_mapping("ts", "video/mp2t");
  server->set_file_extension_and_mimetype_mapping("m4s", "video/iso.segment");
  server->set_file_extension_and_mimetype_mapping("key", "application/octet-stream");
  // bind_to_any_port returns the chosen port or a negative value. bind_to_port returns a bool,
  // which is turned into the port or -1.
  int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                        : (server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return false;
  port_ = bound;
  server_ = std::move(server);
  // This is reset before the thread starts, so the wait below cannot see a value left over from an
  // earlier run.
  listenEnded_ = false;
  thread_ = std::make_unique<std::thread>([this, s = server_.get()] {
    // Returns after stop() or a failure; listenEnded_ lets start() stop waiting if the loop ends
    // before is_running ever reports true.
    s->listen_after_bind();
    listenEnded_ = true;
  });
  // stop() is lost on a server whose loop has not begun yet.
  while (!server_->is_running() && !listenEnded_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Does nothing when not started, so the destructor may call it after an explicit stop().
void DemoSite::stop() {
  if (!server_) return;
  // This makes listen_after_bind return, so the join below ends.
  server_->stop();
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
  server_.reset();
  // Until the next start, pageAddress and hlsAddress report port 0.
  port_ = 0;
}

std::string DemoSite::pageAddress() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/course.html";
}

// The playlist path is appended unchanged; when a rate is set, it must match the /media/ route
// pattern to be served.
std::string DemoSite::hlsAddress(const HlsLesson& lesson) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/media/" + lesson.playlist;
}

}  // namespace vumbrel::demo
