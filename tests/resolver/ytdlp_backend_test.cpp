// SPDX-License-Identifier: MIT
#include "ytdlp_backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <sstream>

#include "net/http_client.h"
#include "resolver/program_run.h"
#include "resolver_test_support.h"
#include "temp_dir.h"

namespace vumbrel::resolver {
namespace {

using namespace vumbrel::resolver::test;
using namespace std::chrono_literals;
using vumbrel::test::LoopbackServer;
using vumbrel::test::TempDir;
using List = std::vector<std::string>;

// A stand-in for yt-dlp: a shell script that writes its arguments to
// args.txt and then runs `body`.
std::string fakeYtDlp(const TempDir& dir, const std::string& body) {
  std::string path = (dir / "yt-dlp").string();
  vumbrel::test::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                     (dir / "args.txt").string() + "'\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

class YtDlpBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.route("/page.html", htmlPage(R"(<video src="/built-in.mp4"></video>)"));
  }

  std::unique_ptr<ResolverService> serviceWith(const std::string& program) {
    ResolverOptions options = quietOptions();
    options.ytDlpPath = program;
    options.ytDlpTimeout = 20s;
    auto service = std::make_unique<ResolverService>(options);
    EXPECT_TRUE(service->start());
    return service;
  }

  LoopbackServer site_;
  TempDir dir_;
};

// The page's own offer comes first: it honours <base href>. yt-dlp's
// generic look is asked only where the page offers nothing (here a player
// set up from a script), and its site extractors, which know nothing of a
// loopback page, answer nothing at once.
TEST_F(YtDlpBackend, RealYtDlpOnlyWhereThePageOffersNothing) {
  std::string program = findOnPath("yt-dlp");
  if (program.empty()) GTEST_SKIP() << "yt-dlp is not installed (scripts/install-deps.sh adds it)";
  site_.route("/clip.mp4", vumbrel::test::bodyHandler(4096, vumbrel::test::patternSource,
                                                      {.contentType = "video/mp4"}));
  site_.route("/player", htmlPage(R"(<html><head><title>Clip</title></head><body><div id="p">
      </div><script>jwplayer("p").setup({"file": "/clip.mp4", "title": "Clip"});</script>
      </body></html>)"));
  site_.route("/based/page", htmlPage(R"(<html><head><title>Clip</title><base href="/files/">
      </head><body><video controls src="clip.mp4"></video></body></html>)"));
  auto service = serviceWith(program);
  std::string reply = rawGet(*service, "/api.php?url=" + site_.url("/player?v=1&t=2"));
  EXPECT_NE(reply.find("source=\"yt-dlp\""), std::string::npos) << reply;
  EXPECT_EQ(cdataItems(reply), List{site_.url("/clip.mp4")});
  reply = rawGet(*service, "/api.php?url=" + site_.url("/based/page"));
  EXPECT_NE(reply.find("source=\"page\""), std::string::npos) << reply;
  EXPECT_EQ(cdataItems(reply), List{site_.url("/files/clip.mp4")});
}

// Real yt-dlp on a page that offers a small progressive file and a muxed
// HD HLS stream: the HLS stream wins, as its master playlist. A stream whose
// sound is a rendition of its own (variants without sound) is HLS alone: its
// master playlist too, so that the engine fetches the sound as well.
TEST_F(YtDlpBackend, RealYtDlpChoosesTheBestMuxedFormatAsAMasterPlaylist) {
  std::string program = findOnPath("yt-dlp");
  if (program.empty()) GTEST_SKIP() << "yt-dlp is not installed (scripts/install-deps.sh adds it)";
  const auto playlist = [](std::string text) {
    return vumbrel::test::fixedReply(
        {.headerLines = {"Content-Type: application/vnd.apple.mpegurl"}, .body = std::move(text)});
  };
  const std::string variants =
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.64001f,mp4a.40.2\"%s\n"
      "v360/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\"%s\n"
      "v720/index.m3u8\n";
  const auto withAudio = [&](const std::string& group) {
    std::string text = variants;
    for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, group);
    return text;
  };
  site_.route("/low.mp4", vumbrel::test::bodyHandler(4096, vumbrel::test::patternSource,
                                                     {.contentType = "video/mp4"}));
  site_.route("/hd/master.m3u8", playlist("#EXTM3U\n" + withAudio("")));
  site_.route("/hd/sound-apart.m3u8",
              playlist("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,"
                       "AUTOSELECT=YES,URI=\"audio/index.m3u8\"\n" +
                       withAudio(",AUDIO=\"aud\"")));
  site_.route("/both", htmlPage(R"(<html><head><title>Clip</title></head><body><video controls>
      <source src="/low.mp4" type="video/mp4">
      <source src="/hd/master.m3u8" type="application/x-mpegURL"></video></body></html>)"));
  EXPECT_EQ(askYtDlp(program, site_.url("/both"), 20s), List{site_.url("/hd/master.m3u8")});
  EXPECT_EQ(askYtDlp(program, site_.url("/hd/sound-apart.m3u8"), 20s),
            List{site_.url("/hd/sound-apart.m3u8")});
}

// yt-dlp's line per video: an HLS format gives its master playlist, any
// other its own address; a bare address stands for itself.
TEST(YtDlpAnswer, GivesTheMasterPlaylistOfAnHlsFormat) {
  struct {
    const char* line;
    const char* address;
  } cases[] = {
      {"m3u8_native\thttp://cdn.test/master.m3u8\thttp://cdn.test/v720/index.m3u8",
       "http://cdn.test/master.m3u8"},
      {"m3u8\thttp://cdn.test/master.m3u8\thttp://cdn.test/v720/index.m3u8",
       "http://cdn.test/master.m3u8"},
      {"m3u8_native\tNA\thttp://cdn.test/v720/index.m3u8", "http://cdn.test/v720/index.m3u8"},
      {"https\tNA\thttps://cdn.test/a.mp4", "https://cdn.test/a.mp4"},
      {"https\thttp://cdn.test/page.mpd\thttps://cdn.test/a.mp4", "https://cdn.test/a.mp4"},
      {"http://cdn.test/a.mp4", "http://cdn.test/a.mp4"},
      {"NA\tNA\tNA", "NA"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosenAddress(c.line), c.address) << c.line;
}

TEST_F(YtDlpBackend, AsksWithAnArgumentListAndNoShell) {
  auto service = serviceWith(fakeYtDlp(dir_,
                                       "printf 'https\\tNA\\thttp://cdn.test/a.mp4\\n'\n"
                                       "echo 'not an address'\n"
                                       "printf 'm3u8_native\\thttp://cdn.test/master.m3u8\\t"
                                       "http://cdn.test/v1.m3u8\\n'\n"
                                       "echo 'http://cdn.test/a.mp4'\n"
                                       "echo 'https://cdn.test/b \"c\".mp4'"));
  std::string page = site_.url("/page.html?q=$(touch%20pwned)&x=`id`;y");
  std::string reply = rawGet(*service, "/api.php?url=" + page);
  EXPECT_NE(reply.find("source=\"yt-dlp\""), std::string::npos) << reply;
  EXPECT_EQ(cdataItems(reply), (List{"http://cdn.test/a.mp4", "http://cdn.test/master.m3u8",
                                     "https://cdn.test/b%20%22c%22.mp4"}));
  std::string args = vumbrel::test::readFile(dir_ / "args.txt");
  EXPECT_NE(args.find("--print\n%(protocol)s\t%(manifest_url)s\t%(url)s\n--no-playlist\n"),
            std::string::npos)
      << args;
  // The best format with picture and sound whatever its protocol (http,
  // https or HLS), else the best HLS format with picture.
  EXPECT_NE(args.find("--format\nbest[protocol~='^(https?|m3u8(_native)?)$'][vcodec!=?none]"
                      "[acodec!=?none]/bestvideo*[protocol^=m3u8]/"),
            std::string::npos)
      << args;
  EXPECT_TRUE(
      args.ends_with("--\n" + site_.url("/page.html?q=$(touch%20pwned)&x=%60id%60;y") + "\n"))
      << args;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
  // The page offered a video of its own, so only a site extractor may speak.
  EXPECT_NE(args.find("--use-extractors\ndefault,-generic\n"), std::string::npos) << args;
  EXPECT_EQ(site_.requestCount(), 1u);
}

TEST(YtDlpArguments, ReadNoConfigurationAndNoCookies) {
  const auto all = ytDlpArguments("/usr/bin/yt-dlp", "http://a.test/-x", 10s);
  const std::vector<std::string> want{"/usr/bin/yt-dlp",
                                      "--ignore-config",
                                      "--no-cookies",
                                      "--no-cookies-from-browser",
                                      "--print",
                                      "%(protocol)s\t%(manifest_url)s\t%(url)s",
                                      "--no-playlist",
                                      "--no-warnings",
                                      "--no-progress",
                                      "--no-cache-dir",
                                      "--socket-timeout",
                                      "5",
                                      "--format",
                                      all.at(13),
                                      "--",
                                      "http://a.test/-x"};
  EXPECT_EQ(all, want);
  const auto site =
      ytDlpArguments("/usr/bin/yt-dlp", "http://a.test/", 10s, YtDlpExtractors::SiteOnly);
  const std::vector<std::string> tail{"--use-extractors", "default,-generic", "--",
                                      "http://a.test/"};
  EXPECT_EQ(std::vector<std::string>(site.end() - 4, site.end()), tail);
  for (const auto& arg : site) EXPECT_EQ(arg.find("cookies-from-browser "), std::string::npos);
}

// A yt-dlp.conf planted in the folder the service was started from, or in
// the user's home, must not steer it: it runs in an empty folder of its own,
// which is its home too, and is gone afterwards.
TEST_F(YtDlpBackend, RunsInAnEmptyFolderOfItsOwn) {
  auto service = serviceWith(
      fakeYtDlp(dir_, "{ pwd; echo \"$HOME\"; ls -A; } > '" + (dir_ / "where.txt").string() + "'"));
  rawGet(*service, "/api.php?url=" + site_.url("/page.html"));
  std::string where = vumbrel::test::readFile(dir_ / "where.txt");
  std::istringstream lines(where);
  std::string folder, home, listing;
  std::getline(lines, folder);
  std::getline(lines, home);
  std::getline(lines, listing);
  EXPECT_NE(folder.find("vumbrel-ytdlp-"), std::string::npos) << where;
  EXPECT_NE(folder, std::filesystem::current_path().string());
  EXPECT_EQ(home, folder);
  EXPECT_EQ(listing, "") << where;
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(YtDlpBackend, FallsBackWhenItFailsFindsNothingOrTakesTooLong) {
  struct Case {
    const char* name;
    const char* body;
  } cases[] = {
      {"fails", "echo 'ERROR: Unsupported URL' >&2; exit 1"},
      {"finds nothing", "exit 0"},
      {"prints no address", "echo 'http:/broken'; echo '[generic] page'"},
      {"hangs", "exec sleep 30"},
  };
  for (const auto& c : cases) {
    ResolverOptions options = quietOptions();
    options.ytDlpPath = fakeYtDlp(dir_, c.body);
    options.ytDlpTimeout = 300ms;
    ResolverService service(options);
    ASSERT_TRUE(service.start());
    std::string reply = rawGet(service, "/api.php?url=" + site_.url("/page.html"));
    EXPECT_NE(reply.find("source=\"page\""), std::string::npos) << c.name << ": " << reply;
    EXPECT_EQ(cdataItems(reply), List{site_.url("/built-in.mp4")}) << c.name;
  }
}

// The app gives up after 30 s without a byte; a yt-dlp that takes 45 s must
// not make it. The request's deadline ends it, kills it, and the page's own
// offer goes out in time.
TEST_F(YtDlpBackend, ABackendThatTakes45SecondsIsCutAtTheRequestDeadline) {
  ResolverOptions options = quietOptions();
  options.ytDlpPath =
      fakeYtDlp(dir_, "echo $$ > '" + (dir_ / "pid.txt").string() + "'; exec sleep 45");
  options.requestTimeout = 1500ms;
  ResolverService service(options);
  ASSERT_TRUE(service.start());
  const auto started = std::chrono::steady_clock::now();
  std::string reply = rawGet(service, "/api.php?url=" + site_.url("/page.html"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 10s);
  EXPECT_EQ(cdataItems(reply), List{site_.url("/built-in.mp4")}) << reply;
  const pid_t pid = std::stoi(vumbrel::test::readFile(dir_ / "pid.txt"));
  EXPECT_NE(::kill(pid, 0), 0) << "the backend still runs";
}

// The same with the shipped time limits and the app's own client and
// patience: the reply comes before the app's 30 s without a byte run out.
TEST_F(YtDlpBackend, ABackendThatTakes45SecondsWithTheRealLimits) {
  ResolverOptions options = defaultResolverOptions();
  options.ytDlpPath = fakeYtDlp(dir_, "exec sleep 45");
  ResolverService service(options);
  ASSERT_TRUE(service.start());
  HttpRequest request;
  request.url = service.baseAddress() + "/api.php?url=" + site_.url("/page.html");
  request.method = "GET";
  request.target = secretPath(service) + "/api.php?url=" + site_.url("/page.html");
  const auto started = std::chrono::steady_clock::now();
  HttpResponse response = performHttp(request, HttpSettings{});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(response.complete);
  EXPECT_LT(took, std::chrono::seconds(HttpSettings{}.idleTimeout));
  EXPECT_EQ(cdataItems(response.body), List{site_.url("/built-in.mp4")}) << response.body;
}

TEST(ProgramRun, KillsTheWholeGroupAtTheTimeLimitAndCapsOutput) {
  TempDir dir;
  auto slow = runProgram({"/bin/sh", "-c", "sleep 30 & sleep 30; echo late"}, 200ms, 100);
  EXPECT_TRUE(slow.started);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.output, "");
  auto chatty = runProgram({"/bin/sh", "-c", "yes | head -c 100000; exit 3"}, 10s, 10);
  EXPECT_EQ(chatty.output, "y\ny\ny\ny\ny\n");
  EXPECT_EQ(chatty.exitCode, 3);
  EXPECT_FALSE(runProgram({(dir / "missing").string()}, 1s, 10).started);
}

}  // namespace
}  // namespace vumbrel::resolver
