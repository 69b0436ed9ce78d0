// SPDX-License-Identifier: MIT
#include "demo_site.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "digest.h"
#include "hls_playlist.h"
#include "resolver/program_run.h"
#include "resolver/resolver_service.h"
#include "temp_dir.h"

namespace vumbrel::demo {
namespace {

// Every "<title>"..."</title>" of the page, as the app collects them.
std::vector<std::string> titlesOf(const std::string& page) {
  // The scan resumes after each closing tag, so titles are returned in page order.
  std::vector<std::string> titles;
  size_t at = 0;
  while ((at = page.find("<title>", at)) != std::string::npos) {
    // Step past "<title>", which is seven characters long.
    at += 7;
    size_t end = page.find("</title>", at);
    // An opening tag without a closing tag ends the scan and keeps the titles found so far.
    if (end == std::string::npos) break;
    titles.push_back(page.substr(at, end - at));
    at = end + 8;
  }
  return titles;
}

// Returns the text between each "[CDATA[" and the next "]]", in reply order.
std::vector<std::string> cdataItems(const std::string& reply) {
  std::vector<std::string> items;
  size_t at = 0;
  while ((at = reply.find("[CDATA[", at)) != std::string::npos) {
    // Step past "[CDATA[" (seven characters); the jump after "]]" below is two.
    at += 7;
    size_t end = reply.find("]]", at);
    items.push_back(reply.substr(at, end - at));
    at = end + 2;
  }
  return items;
}

// Made once for the suite: ffmpeg takes a few seconds.
class DemoSiteTest : public ::testing::Test {
 protected:
  // The media is made once into a suite-wide temporary folder. made_ keeps makeDemoMedia's result,
  // and each test asserts it is empty before using the media.
  static void SetUpTestSuite() {
    dir_ = new vumbrel::test::TempDir();
    made_ = makeDemoMedia(dir_->path() / "media");
  }
  // Deleting the folder object ends the suite; dir_ stays null until SetUpTestSuite runs.
  static void TearDownTestSuite() { delete dir_; }

  static vumbrel::test::TempDir* dir_;
  static std::string made_;
};
// Static members need these definitions outside the class.
vumbrel::test::TempDir* DemoSiteTest::dir_ = nullptr;
std::string DemoSiteTest::made_;

TEST_F(DemoSiteTest, PairsEachTitleWithItsVideoInPageOrder) {
  ASSERT_EQ(made_, "");
  DemoSite site(dir_->path() / "media");
  ASSERT_TRUE(site.start());
  resolver::ResolverOptions options;  // the built-in extraction
  resolver::ResolverService service(options);
  ASSERT_TRUE(service.start());

  httplib::Client client("127.0.0.1", site.port());
  auto page = client.Get("/course.html");
  ASSERT_TRUE(page);
  std::vector<std::string> expectedTitles;
  std::vector<std::string> expectedStreams;
  // The plain lessons come first, each at /media/<fileName> on the site's port, followed by the
  // HLS lessons at their playlist addresses. The titles and the streams must line up index by
  // index.
  for (const auto& lesson : demoLessons()) {
    expectedTitles.push_back(lesson.title);
    expectedStreams.push_back("http://127.0.0.1:" + std::to_string(site.port()) + "/media/" +
                              lesson.fileName);
  }
  for (const auto& lesson : demoHlsLessons()) {
    expectedTitles.push_back(lesson.title);
    expectedStreams.push_back(site.hlsAddress(lesson));
  }
  EXPECT_EQ(titlesOf(page->body), expectedTitles);

  httplib::Client resolverClient("127.0.0.1", service.port());
  // The service answers only behind the secret path of its base address.
  const std::string base = service.baseAddress();
  const std::string secretPath = base.substr(base.find('/', std::string("http://").size()));
  // The service reads the course page and answers with one CDATA section per stream, which must
  // match the expected addresses in the same order.
  auto list = resolverClient.Get(secretPath + "/api.php?url=" + site.pageAddress());
  ASSERT_TRUE(list);
  EXPECT_EQ(cdataItems(list->body), expectedStreams);
}

TEST_F(DemoSiteTest, ServesPlayableFilesWholeAndInRanges) {
  ASSERT_EQ(made_, "");
  DemoSite site(dir_->path() / "media");
  ASSERT_TRUE(site.start());
  httplib::Client client("127.0.0.1", site.port());
  // An empty result means ffprobe was not found, and the probe checks below are skipped.
  std::string ffprobe = resolver::findOnPath("ffprobe");
  for (const auto& lesson : demoLessons()) {
    auto file = site.mediaFile(lesson);
    std::string bytes = vumbrel::test::readFile(file);
    ASSERT_GT(bytes.size(), 10'000u) << lesson.fileName;
    auto whole = client.Get("/media/" + lesson.fileName);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(vumbrel::test::sha256Hex(whole->body), vumbrel::test::sha256Hex(bytes));
    // Bytes 100 to 199 are inclusive, so a 206 reply must carry exactly those 100 bytes.
    auto part = client.Get("/media/" + lesson.fileName, {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, bytes.substr(100, 100));
    if (!ffprobe.empty()) {
      // With these options ffprobe prints one codec type per line, one line per stream.
      auto probe = resolver::runProgram({ffprobe, "-v", "error", "-show_entries",
                                         "stream=codec_type", "-of", "csv=p=0", file.string()},
                                        std::chrono::seconds(30), 1000);
      EXPECT_EQ(probe.exitCode, 0);
      EXPECT_EQ(probe.output, "video\naudio\n") << lesson.fileName;
    }
  }
}

// The HLS lessons are on the page, and the site serves each as a
// playlist that the engine's parser takes, with its segments and key, and
// that ffprobe plays.
TEST_F(DemoSiteTest, ServesAPlayablePlaylistForEachHlsLesson) {
  ASSERT_EQ(made_, "");
  DemoSite site(dir_->path() / "media");
  ASSERT_TRUE(site.start());
  httplib::Client client("127.0.0.1", site.port());
  // The addresses from the site are absolute, while the client takes paths, so fetch checks the
  // site's prefix and strips it.
  auto fetch = [&](const std::string& url) {
    std::string prefix = "http://127.0.0.1:" + std::to_string(site.port());
    // rfind with position 0 returns 0 only when url starts with prefix.
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    return client.Get(url.substr(prefix.size()));
  };
  const std::string page = coursePage();
  std::string ffprobe = resolver::findOnPath("ffprobe");
  for (const auto& lesson : demoHlsLessons()) {
    EXPECT_NE(page.find("media/" + lesson.playlist), std::string::npos) << lesson.playlist;
    std::string url = site.hlsAddress(lesson);
    auto reply = fetch(url);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << url;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    auto playlist = engine::hls::parsePlaylist(reply->body, url);
    ASSERT_FALSE(playlist.refused()) << url << ": " << playlist.reason;
    // For a master playlist, the chosen variant must be the one under "/hi/". That variant's media
    // playlist is then fetched and must parse without refusal.
    if (playlist.kind == engine::hls::Playlist::Kind::Master) {
      auto choice = engine::hls::chooseVariant(playlist.master);
      ASSERT_NE(choice.variant, nullptr);
      EXPECT_NE(choice.variant->uri.find("/hi/"), std::string::npos);
      url = choice.variant->uri;
      reply = fetch(url);
      ASSERT_TRUE(reply);
      playlist = engine::hls::parsePlaylist(reply->body, url);
      ASSERT_FALSE(playlist.refused()) << url << ": " << playlist.reason;
    }
    ASSERT_EQ(playlist.kind, engine::hls::Playlist::Kind::Media);
    // Each media playlist has four segments of over 1000 bytes. A segment with encryption must
    // have a 16-byte key behind its key URI.
    EXPECT_EQ(playlist.media.segments.size(), 4u) << url;
    for (const auto& segment : playlist.media.segments) {
      auto bytes = fetch(segment.uri);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->status, 200) << segment.uri;
      EXPECT_GT(bytes->body.size(), 1000u) << segment.uri;
      if (segment.encryption) {
        auto key = fetch(segment.encryption->keyUri);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->body.size(), 16u);
      }
    }
    if (!ffprobe.empty()) {
      auto probe =
          resolver::runProgram({ffprobe, "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                "csv=p=0", site.hlsAddress(lesson)},
                               std::chrono::seconds(30), 1000);
      EXPECT_EQ(probe.exitCode, 0);
      // A playlist's streams show once per program as well.
      EXPECT_NE(probe.output.find("video\naudio\n"), std::string::npos) << lesson.playlist;
    }
  }
  // There must be exactly three HLS lessons. The second's playlist file on disk must use AES-128
  // and the third's must have an EXT-X-MAP; each is looked up by its playlist name with an empty
  // first field.
  const auto& lessons = demoHlsLessons();
  ASSERT_EQ(lessons.size(), 3u);
  EXPECT_NE(
      vumbrel::test::readFile(site.mediaFile({"", lessons[1].playlist})).find("METHOD=AES-128"),
      std::string::npos);
  EXPECT_NE(vumbrel::test::readFile(site.mediaFile({"", lessons[2].playlist})).find("#EXT-X-MAP"),
            std::string::npos);
}

}  // namespace
}  // namespace vumbrel::demo
