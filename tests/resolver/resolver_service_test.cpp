// SPDX-License-Identifier: MIT
#include "resolver/resolver_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "caller_check.h"
#include "peak_memory.h"
#include "raw_target_server.h"
#include "replies.h"
#include "resolver/embedded_resolver.h"
#include "resolver/program_run.h"
#include "resolver_test_support.h"
#include "temp_dir.h"

namespace vumbrel::resolver {
namespace {

using namespace vumbrel::resolver::test;
using vumbrel::test::fixedReply;
using vumbrel::test::LoopbackServer;
using vumbrel::test::redirectTo;
using List = std::vector<std::string>;

// A port that was free a moment ago.
int freePort() {
  // The address is value-initialised, so sin_port stays zero and bind lets the kernel pick an
  // unused loopback port; getsockname reads that port back in network order, and ntohs turns it
  // round. The socket is closed before returning, so the port is only likely to be free, not
  // reserved. Any failed step leaves the result at 0, which callers reject with ASSERT_GT.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// Each test of this fixture gets a fresh service, started with quiet options, and its own loopback
// site. The ASSERT in SetUp ends the test at once if the service cannot start. Members are
// destroyed in reverse order, so service_ goes before site_.
class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<ResolverService>(quietOptions());
    ASSERT_TRUE(service_->start());
  }

  LoopbackServer site_;
  std::unique_ptr<ResolverService> service_;
};

TEST_F(Resolver, ListensOnLoopbackOnAFreePort) {
  EXPECT_GT(service_->port(), 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(service_->port());
  const std::string base = service_->baseAddress();
  // rfind with position 0 is a prefix test: the base address must begin with the service's own
  // origin and a slash.
  ASSERT_EQ(base.rfind(origin + "/", 0), 0u) << base;
  EXPECT_EQ(base.size(), origin.size() + 33);
  // The search starts after the slash, so only the secret is checked, and it must be lowercase hex
  // throughout.
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef", origin.size() + 1), std::string::npos);
  ResolverService second(quietOptions());
  ASSERT_TRUE(second.start());
  EXPECT_NE(second.port(), service_->port());
  EXPECT_NE(secretPath(second), secretPath(*service_));  // a new secret at every start
  second.stop();
  // Stopping clears the base address; the second stop below checks that a repeated stop is
  // accepted.
  EXPECT_EQ(second.baseAddress(), "");
  second.stop();
}

TEST_F(Resolver, PageReplyNamesTheAddressAfterRedirects) {
  site_.route("/old", redirectTo("/hop?x=1&y=2"));
  site_.route("/hop", redirectTo(site_.url("/new?a=1&b=\"2\"")));
  site_.route("/new", htmlPage("<title>t</title>"));
  std::string reply = rawGet(*service_, "/index.php?url=" + site_.url("/old"));
  EXPECT_EQ(reply.rfind("{\"code\": 200, \"url\": \"", 0), 0u) << reply;
  // The reply names the last address in the redirect chain, with the quotes percent-encoded: b="2"
  // comes back as b=%222%22.
  EXPECT_EQ(urlValue(reply), site_.url("/new?a=1&b=%222%22"));
}

TEST_F(Resolver, PageReplyForPagesThatCannotBeHad) {
  site_.route("/gone", fixedReply({.status = 404, .body = "<video src=a.mp4>"}));
  // A page the site refuses passes the site's status through together with the address that was
  // asked for, and the body's video tag is ignored.
  EXPECT_EQ(rawGet(*service_, "/index.php?url=" + site_.url("/gone")),
            "{\"code\": 404, \"url\": \"" + site_.url("/gone") + "\"}\n");
  // A scheme other than http gets 400 with an empty url, as does an empty or absent url parameter.
  EXPECT_EQ(rawGet(*service_, "/index.php?url=file:///etc/passwd"),
            "{\"code\": 400, \"url\": \"\"}\n");
  EXPECT_EQ(rawGet(*service_, "/index.php?url="), "{\"code\": 400, \"url\": \"\"}\n");
  EXPECT_EQ(rawGet(*service_, "/index.php"), "{\"code\": 400, \"url\": \"\"}\n");
  // The server is destroyed when the block ends, so dead names a loopback port with nothing
  // listening; a failed connection is reported as 502.
  std::string dead;
  {
    LoopbackServer closed;
    dead = closed.url("/x");
  }
  EXPECT_EQ(rawGet(*service_, "/index.php?url=" + dead), "{\"code\": 502, \"url\": \"\"}\n");
}

// The app appends the address unescaped: "&", a second "?", blanks and quotes
// all belong to it, and the reply must keep the app's markers intact.
TEST_F(Resolver, TakesTheWholeValueBehindUrlAndKeepsTheMarkersIntact) {
  site_.route("/watch", htmlPage(R"(<video src="/v.mp4?s=1&amp;e=2"></video>)"));
  std::string value = site_.url("/watch?v=1&list=2&u=\"q\"");
  std::string reply = rawGet(*service_, "/index.php?url=" + value);
  // The quotes in the value are sent on and reported as %22, while the "&" characters and the
  // second "?" stay as they were.
  EXPECT_EQ(urlValue(reply), site_.url("/watch?v=1&list=2&u=%22q%22"));
  ASSERT_EQ(site_.requestCount(), 1u);
  // The site saw one request, and its target holds the whole value, so nothing after the first "&"
  // was dropped.
  EXPECT_EQ(site_.requests()[0].target, "/watch?v=1&list=2&u=%22q%22");

  // The &amp; in the page's src is read as a plain "&". Asking with the escaped address from the
  // reply and with the raw value gives the same list.
  EXPECT_EQ(listFor(*service_, urlValue(reply)), List{site_.url("/v.mp4?s=1&e=2")});
  EXPECT_EQ(listFor(*service_, value), List{site_.url("/v.mp4?s=1&e=2")});
  // The raw value leads to the same escaped target at the site as the escaped one did.
  EXPECT_EQ(site_.requests().back().target, "/watch?v=1&list=2&u=%22q%22");
}

TEST_F(Resolver, ListsEveryKindOfPage) {
  // The base element moves both the video and the anchor under /files/, and both appear in
  // document order.
  site_.route(
      "/media/base.html",
      htmlPage(R"(<base href="/files/"><video src="b.mp4"></video><a href="c.webm">c</a>)"));
  site_.route("/og", htmlPage(R"(<meta property="og:video:secure_url" content="/og.mp4">)"));
  // The JSON's "\/" escape must become a plain "/" before the address is resolved against the
  // page.
  site_.route("/ld", htmlPage(R"(<script type="application/ld+json">
      {"contentUrl": "\/ld.mp4"}</script>)"));
  // one.mp4 appears twice but is listed once, in the place it was first seen. The anchor to
  // list.m3u8 is expected to be left out of this page's list, and three.mkv to be kept.
  site_.route("/mixed", htmlPage(R"(<video><source src="one.mp4"><source src="two.mp4"></video>
      <a href="one.mp4">dup</a><a href="list.m3u8">hls</a><a href="three.mkv">3</a>)"));
  site_.route("/nothing", htmlPage("<title>only a title</title>"));
  EXPECT_EQ(listFor(*service_, site_.url("/media/base.html")),
            (List{site_.url("/files/b.mp4"), site_.url("/files/c.webm")}));
  EXPECT_EQ(listFor(*service_, site_.url("/og")), List{site_.url("/og.mp4")});
  EXPECT_EQ(listFor(*service_, site_.url("/ld")), List{site_.url("/ld.mp4")});
  EXPECT_EQ(listFor(*service_, site_.url("/mixed")),
            (List{site_.url("/one.mp4"), site_.url("/two.mp4"), site_.url("/three.mkv")}));
  // Even with nothing found, the reply is a streams element with no items, not an error.
  std::string empty = rawGet(*service_, "/api.php?url=" + site_.url("/nothing"));
  EXPECT_NE(empty.find("<streams"), std::string::npos) << empty;
  EXPECT_TRUE(cdataItems(empty).empty());
}

TEST_F(Resolver, ResolvesRelativeAddressesAgainstTheRedirectedPage) {
  site_.route("/short", redirectTo("/deep/dir/page.html"));
  site_.route("/deep/dir/page.html", htmlPage(R"(<video src="clip.mp4"></video>)"));
  // clip.mp4 is resolved against /deep/dir/page.html, where the redirect ended, not against
  // /short.
  EXPECT_EQ(listFor(*service_, site_.url("/short")), List{site_.url("/deep/dir/clip.mp4")});
}

TEST_F(Resolver, AVideoOrHlsAddressIsItsOwnItemAndIsNotDownloaded) {
  // Far more than the page cap: the reply shows its body was never read whole.
  site_.route("/clip", vumbrel::test::bodyHandler(64ll << 20, vumbrel::test::patternSource,
                                                  {.contentType = "video/mp4"}));
  // Here the type says nothing, but the .mp4 path makes the address an item. /blob, with the same
  // type and no such ending, gives an empty list.
  site_.route("/file.mp4", vumbrel::test::bodyHandler(1 << 20, vumbrel::test::patternSource,
                                                      {.contentType = "application/octet-stream"}));
  site_.route("/blob", vumbrel::test::bodyHandler(1 << 20, vumbrel::test::patternSource,
                                                  {.contentType = "application/octet-stream"}));
  // A minimal HLS playlist. It is served under an HLS type, as text, and as octet-stream with an
  // .m3u8 path, and each time it is expected as its own item.
  const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n";
  site_.route("/hls", fixedReply({.headerLines = {"Content-Type: application/vnd.apple.mpegurl"},
                                  .body = hls}));
  site_.route("/hls-as-text",
              fixedReply({.headerLines = {"Content-Type: text/plain"}, .body = hls}));
  site_.route("/hls.m3u8",
              fixedReply({.headerLines = {"Content-Type: application/octet-stream"}, .body = hls}));
  // This body also begins with #EXTM3U but holds one radio entry and none of the segment tags
  // above; served as text, it must not count as a stream.
  site_.route("/songs", fixedReply({.headerLines = {"Content-Type: text/plain"},
                                    .body = "#EXTM3U\n#EXTINF:-1,Radio\nhttp://r.test/a.mp3\n"}));
  site_.route("/dash", fixedReply({.headerLines = {"Content-Type: application/dash+xml"},
                                   .body = "<MPD/>"}));
  site_.route("/song", fixedReply({.headerLines = {"Content-Type: audio/mpeg"}, .body = "ID3"}));
  // The query with its "&" is kept whole in the single item.
  EXPECT_EQ(listFor(*service_, site_.url("/clip?token=a&b=c")),
            List{site_.url("/clip?token=a&b=c")});
  EXPECT_EQ(listFor(*service_, site_.url("/file.mp4")), List{site_.url("/file.mp4")});
  EXPECT_EQ(listFor(*service_, site_.url("/blob")), List{});
  // An HLS playlist is a stream of its own, however it is served; a list of
  // songs and a DASH manifest are not.
  EXPECT_EQ(listFor(*service_, site_.url("/hls")), List{site_.url("/hls")});
  EXPECT_EQ(listFor(*service_, site_.url("/hls-as-text")), List{site_.url("/hls-as-text")});
  EXPECT_EQ(listFor(*service_, site_.url("/hls.m3u8")), List{site_.url("/hls.m3u8")});
  EXPECT_EQ(listFor(*service_, site_.url("/songs")), List{});
  EXPECT_EQ(listFor(*service_, site_.url("/dash")), List{});
  EXPECT_EQ(listFor(*service_, site_.url("/song")), List{});
}

TEST_F(Resolver, ErrorPagesAndOtherSchemesGiveAnEmptyList) {
  // A 404 page yields nothing even though it holds a video tag.
  site_.route("/missing", fixedReply({.status = 404, .body = R"(<video src="/err.mp4">)"}));
  // A redirect to a file address is followed no further, just as a file address asked for directly
  // is refused.
  site_.route("/to-file", redirectTo("file:///etc/passwd"));
  EXPECT_EQ(listFor(*service_, site_.url("/missing")), List{});
  EXPECT_EQ(listFor(*service_, site_.url("/to-file")), List{});
  EXPECT_EQ(listFor(*service_, "file:///etc/passwd"), List{});
  // An empty address gives an empty list, not a failure.
  EXPECT_EQ(listFor(*service_, ""), List{});
}

TEST_F(Resolver, ReadsAPageOnlyUpToTheCap) {
  const std::size_t cap = FetchLimits{}.maxBodyBytes;
  // 16u << 20 is 16,777,216 bytes, the default page cap.
  EXPECT_EQ(cap, 16u << 20);
  std::string page = R"(<video src="first.mp4"></video>)";
  // The first tag fills the start of the page and spaces pad it to cap + 1024 bytes, so the second
  // tag begins 1024 bytes past the cap and must go unseen.
  page.resize(cap + 1024, ' ');
  page += R"(<video src="beyond.mp4"></video>)";
  site_.route("/huge", htmlPage(page));
  EXPECT_EQ(listFor(*service_, site_.url("/huge")), List{site_.url("/first.mp4")});
}

// Another local user, or a web page whose name a hostile DNS server points
// at 127.0.0.1, must not reach the service: only the program that knows the
// secret, asking for the service's own address, gets an answer.
TEST_F(Resolver, AnswersOnlyItsOwnProgram) {
  site_.route("/page", htmlPage(R"(<video src="v.mp4"></video>)"));
  const std::string secret = secretPath(*service_);
  const std::string own = "127.0.0.1:" + std::to_string(service_->port());
  const std::string query = "/api.php?url=" + site_.url("/page");
  // name labels a failure, target is the raw request target, headers is a header block that may be
  // empty, and status is the expected status code.
  struct Case {
    const char* name;
    std::string target;
    std::string headers;
    const char* status;
  } cases[] = {
      {"own program", secret + query, "Host: " + own + "\r\n", "200"},
      {"no secret", query, "Host: " + own + "\r\n", "403"},
      {"another secret", "/0123456789abcdef0123456789abcdef" + query, "Host: " + own + "\r\n",
       "403"},
      {"secret cut short", secret.substr(0, 20) + query, "Host: " + own + "\r\n", "403"},
      {"foreign host", secret + query, "Host: rebound.example:" + own.substr(10) + "\r\n", "403"},
      {"localhost by name", secret + query, "Host: localhost:" + own.substr(10) + "\r\n", "403"},
      {"no host", secret + query, "", "403"},
      {"origin", secret + query, "Host: " + own + "\r\nOrigin: http://evil.example\r\n", "403"},
      {"null origin", secret + query, "Host: " + own + "\r\nOrigin: null\r\n", "403"},
      {"other endpoint", secret + "/other.php?url=x", "Host: " + own + "\r\n", "404"},
  };
  for (const auto& c : cases) {
    // Connection: close makes the service end the connection after one reply, so the reply can be
    // read to its end.
    std::string reply = rawReply(
        *service_, "GET " + c.target + " HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n");
    // The trailing space in the prefix stops "200" from also matching a longer status code.
    EXPECT_EQ(reply.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u)
        << c.name << ": " << reply;
  }
  // Only the allowed request reached the page.
  EXPECT_EQ(site_.requestCount(), 1u);
}

// A client that sends its request a byte at a time cannot hold a thread of
// the pool for longer than the read limit.
TEST(ResolverCallers, ASlowClientIsCutOffAtTheReadLimit) {
  ResolverOptions options = quietOptions();
  // 800 ms is the whole time allowed to read the request, not a gap between bytes.
  options.requestReadTimeout = std::chrono::milliseconds(800);
  ResolverService service(options);
  ASSERT_TRUE(service.start());
  const auto started = std::chrono::steady_clock::now();
  // The request has no closing blank line, and at 200 ms a byte its 73 bytes would take about 14.6
  // s; the 5 s bound shows that the read limit cut it off.
  const std::string reply = vumbrel::test::dripExchange(
      service.port(), "GET " + secretPath(service) + "/index.php?url=x HTTP/1.1\r\nHost: x\r\n",
      std::chrono::milliseconds(200), std::chrono::seconds(20));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(5)) << reply;
  EXPECT_EQ(reply.find("200 OK"), std::string::npos) << reply;
}

// A request line without the secret is answered before its headers come:
// this client sends its line and then holds the rest back.
TEST(ResolverCallers, ALineWithoutTheSecretIsRefusedBeforeItsHeaders) {
  ResolverService service(quietOptions());
  ASSERT_TRUE(service.start());
  const auto started = std::chrono::steady_clock::now();
  // Only the request line is sent, with no headers and no blank line; a 403 before the 3 s limit
  // shows the service answered from the line alone.
  const std::string reply = vumbrel::test::rawExchange(
      service.port(), "GET /index.php?url=http://x/ HTTP/1.1\r\n", std::chrono::seconds(3));
  EXPECT_EQ(reply.rfind("HTTP/1.1 403 ", 0), 0u) << reply;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// httplib reads every header before any check, each line however long and
// any number of them: a client that never ends its request must be cut off
// after a bounded number of bytes, secret or not, and the program's next
// request is answered as ever.
TEST(ResolverCallers, EndlessHeadersAreCutOffAtTheRequestCap) {
  LoopbackServer site;
  site.route("/page", htmlPage(R"(<video src="v.mp4"></video>)"));
  ResolverService service(quietOptions());
  ASSERT_TRUE(service.start());
  const std::string line =
      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  const std::string own = "GET " + secretPath(service) + "/index.php?url=x" + line;
  const std::string stranger = "GET /index.php?url=x" + line;
  std::string longLine = "X-Filler: ";
  // Each filler line is 1000 bytes plus CRLF, so "lines without end" sends an unbounded number of
  // 1002-byte headers.
  longLine.resize(1000, 'a');
  longLine += "\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string filler;
  } cases[] = {
      {"one endless line", own + "X-Long: ", std::string(65536, 'a')},
      {"lines without end", own, longLine},
      {"one endless line, no secret", stranger + "X-Long: ", std::string(65536, 'a')},
  };
  constexpr std::int64_t kMiB = 1 << 20;
  for (const auto& c : cases) {
    vumbrel::test::PeakMemory memory;
    // PeakMemory needs to write /proc/self/clear_refs; where it cannot, the whole test is skipped.
    if (!memory.start()) GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
    // Uncapped, the server would keep every byte of the 256 MiB.
    const Flood sent =
        flood(service.port(), c.head, c.filler, 256 * kMiB, std::chrono::seconds(20));
    const std::int64_t growth = memory.growth();
    std::printf("%s: %zu bytes sent, peak memory +%.1f MiB\n", c.name, sent.sent,
                static_cast<double>(growth) / kMiB);
    // The server, not the client's limits, must have ended the exchange.
    EXPECT_TRUE(sent.closedByServer) << c.name;
    // What the server read, and what the two sockets' buffers held.
    EXPECT_LT(sent.sent, 32u * kMiB) << c.name;
    // Growth is allowed up to 16 MiB, scaled by kSanitizerSlack for sanitizer builds.
    EXPECT_LT(growth, 16 * kMiB * vumbrel::test::kSanitizerSlack) << c.name;
    // After each flood, the program's normal request is still answered.
    EXPECT_EQ(listFor(service, site.url("/page")), List{site.url("/v.mp4")}) << c.name;
  }
}

TEST(ConnectResolver, UsesAnExternalHostOrStartsOurOwn) {
  std::string base = "old";
  // A non-empty address means an external resolver, so no service is started and base becomes that
  // address, replacing "old".
  EXPECT_EQ(connectResolver("http://resolver.test:8080", base), nullptr);
  EXPECT_EQ(base, "http://resolver.test:8080");

  // An empty address starts an in-process service, and base becomes its full base address, secret
  // included.
  auto own = connectResolver("", base);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(base, own->baseAddress());
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
  // rawGet on the returned service reaches it, and an ftp address gets the usual 400.
  EXPECT_EQ(rawGet(*own, "/index.php?url=ftp://x"), "{\"code\": 400, \"url\": \"\"}\n");
}

// Whoever runs the service alone must learn its secret: it prints its whole
// base address when it starts.
TEST(StandaloneResolver, PrintsItsBaseAddressWithTheSecret) {
  const ProgramResult run =
      runProgram({VUMBREL_RESOLVER_PROGRAM, "--no-yt-dlp"}, std::chrono::seconds(2), 4096);
  ASSERT_TRUE(run.started);
  const std::string marker = "base address http://127.0.0.1:";
  const size_t at = run.output.find(marker);
  ASSERT_NE(at, std::string::npos) << run.output;
  const size_t slash = run.output.find('/', at + marker.size());
  ASSERT_NE(slash, std::string::npos) << run.output;
  // The 32 characters after the slash following the port are taken as the secret.
  const std::string secret = run.output.substr(slash + 1, 32);
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << run.output;
  // The secret is followed by a space, so it is exactly 32 characters long.
  EXPECT_EQ(run.output[slash + 33], ' ') << run.output;
}

// A build that names the standalone service keeps working across its
// restarts only if the secret stays: given on the command line or, unseen by
// other users, in a file, it is the one the service answers to.
TEST(StandaloneResolver, KeepsTheSecretItIsGiven) {
  // Mixed case and longer than 32 characters, so an accepted run shows that a given secret is used
  // as it is, not replaced by a generated hex one.
  const std::string secret = "Keep0Me0Across0Restarts0Of0The0Service";
  vumbrel::test::TempDir dir;
  const auto file = dir / "secret";
  vumbrel::test::writeFile(file, secret + "\n");
  // Only the owner may read the file, which this test takes as the condition for --secret-file to
  // accept it.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  const std::vector<std::string> ways[] = {{"--secret", secret}, {"--secret-file", file.string()}};
  for (const auto& way : ways) {
    // A fixed port is chosen first, because the test must know where to send its request while the
    // program runs.
    const int port = freePort();
    ASSERT_GT(port, 0);
    ProgramResult run;
    std::thread service([&] {
      std::vector<std::string> argv = {VUMBREL_RESOLVER_PROGRAM, "--no-yt-dlp", "--port",
                                       std::to_string(port)};
      argv.insert(argv.end(), way.begin(), way.end());
      // Each run lasts 2.5 s, longer than the 2 s the main thread spends polling below.
      run = runProgram(argv, std::chrono::milliseconds(2500), 4096);
    });
    // Asked as the program asks, once the service listens.
    std::string reply;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Until the service listens, rawExchange gets an empty reply, so it retries every 50 ms for up
    // to 2 s.
    while (reply.empty() && std::chrono::steady_clock::now() < until) {
      reply = vumbrel::test::rawExchange(
          port, "GET /" + secret + "/index.php?url=ftp://x HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nConnection: close\r\n\r\n");
      if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Joining waits for the run to end, so run.output is complete before it is checked.
    service.join();
    EXPECT_NE(run.output.find("base address http://127.0.0.1:" + std::to_string(port) + "/" +
                              secret + " "),
              std::string::npos)
        << way[0] << ": " << run.output;
    // A 400 for the ftp address means the request passed the secret and host checks and reached
    // the endpoint.
    EXPECT_NE(reply.find("{\"code\": 400, \"url\": \"\"}"), std::string::npos)
        << way[0] << ": " << reply;
  }
}

TEST(StandaloneResolver, RefusesAnUnfitSecret) {
  vumbrel::test::TempDir dir;
  const auto shared = dir / "shared";
  vumbrel::test::writeFile(shared, "Keep0Me0Across0Restarts\n");
  // Readable by group and others, this file must be refused even though its content would do.
  std::filesystem::permissions(shared, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  const auto unfit = dir / "unfit";
  vumbrel::test::writeFile(unfit, "two words here for a secret\n");
  std::filesystem::permissions(unfit, std::filesystem::perms::owner_read);
  // Each case must end with exit code 2 and no output: too short, too long, a slash or an encoded
  // slash, empty, a missing file, a directory, a file others can read, a file whose text has
  // blanks, and the option given twice.
  const std::vector<std::string> cases[] = {
      {"--secret", "short"},
      {"--secret", std::string(kMinSecretLength - 1, 'a')},
      {"--secret", std::string(kMaxSecretLength + 1, 'a')},
      {"--secret", "0123456789abcdef/0123"},
      {"--secret", "0123456789abcdef%2F"},
      {"--secret", ""},
      {"--secret-file", (dir / "missing").string()},
      {"--secret-file", dir.path().string()},
      {"--secret-file", shared.string()},
      {"--secret-file", unfit.string()},
      {"--secret", "0123456789abcdef", "--secret", "0123456789abcdef"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {VUMBREL_RESOLVER_PROGRAM, "--no-yt-dlp"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult run = runProgram(argv, std::chrono::seconds(4), 4096);
    // args[1] labels the case in failure messages.
    EXPECT_EQ(run.exitCode, 2) << args[1];
    EXPECT_EQ(run.output, "") << args[1];
  }
  // Both ends of the allowed length start.
  for (size_t length : {kMinSecretLength, kMaxSecretLength}) {
    const ProgramResult run =
        runProgram({VUMBREL_RESOLVER_PROGRAM, "--no-yt-dlp", "--secret", std::string(length, 'Z')},
                   std::chrono::seconds(1), 4096);
    EXPECT_NE(run.output.find("/" + std::string(length, 'Z') + " "), std::string::npos)
        << run.output;
  }
}

TEST(QueryAddress, TakesEverythingBehindTheFirstUrl) {
  struct Case {
    const char* target;
    const char* value;
  } cases[] = {
      {"/api.php?url=http://h/p?a=1&b=2", "http://h/p?a=1&b=2"},
      {"/api.php?url=http://h/p?url=x", "http://h/p?url=x"},
      {"/api.php?x=1&url=http://h/a%20b", "http://h/a%20b"},
      {"/api.php?url=http%3A%2F%2Fh%2Fp%3Fa%3D1", "http://h/p?a=1"},
      {"/api.php?url=http://h/http%3A%2F%2F", "http://h/http%3A%2F%2F"},
      {"/api.php?url=", ""},
      {"/api.php", ""},
      {"/api.php?u=1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(queryAddress(c.target), c.value) << c.target;
}

TEST(RequestLine, IsMendedOnlyWhereTheParserWouldRefuseIt) {
  struct Case {
    const char* line;
    const char* mended;
    const char* raw;
  } cases[] = {
      {"GET /a?url=http://h/p HTTP/1.1\r\n", "GET /a?url=http://h/p HTTP/1.1\r\n",
       "/a?url=http://h/p"},
      {"GET /a?url=http://h/p?q=1 HTTP/1.1\r\n", "GET /a?url=http://h/p%3Fq=1 HTTP/1.1\r\n",
       "/a?url=http://h/p?q=1"},
      {"GET /a?url=http://h/a b HTTP/1.1\r\n", "GET /a?url=http://h/a%20b HTTP/1.1\r\n",
       "/a?url=http://h/a b"},
      {"GET / HTTP/1.1\n", "GET / HTTP/1.1\n", "/"},
      {"nonsense\r\n", "nonsense\r\n", ""},
  };
  for (const auto& c : cases) {
    std::string raw;
    EXPECT_EQ(acceptableRequestLine(c.line, raw), c.mended) << c.line;
    EXPECT_EQ(raw, c.raw) << c.line;
  }
}

TEST(RequestLineVerdict, JudgesTheSecretWholeAndAsSoonAsItHasCome) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  const std::string wrong = "f123456789abcdef0123456789abcdef";
  using enum LineVerdict;
  struct Case {
    std::string line;
    LineVerdict verdict;
  } cases[] = {
      {"", Undecided},
      {"GET", Undecided},
      {"GET /", Undecided},
      {"GET /" + secret, Undecided},
      {"GET /" + secret + "/", Pass},
      {"GET /" + secret + "/api.php?url=x HTTP/1.1\r\n", Pass},
      {"GET    /" + secret + "/", Pass},
      // A wrong first digit says nothing until the whole secret has come,
      // or a caller could find it a digit at a time.
      {"GET /" + wrong.substr(0, 20), Undecided},
      {"GET /" + wrong + "/", Fail},
      {"GET /" + secret + "x", Fail},
      {"GET /" + secret.substr(0, 20) + "/api.php?url=x HTTP/1.1\r\n", Fail},
      {"GET /index.php?url=http://x/ HTTP/1.1\r\n", Fail},
      {"GET /abc\n", Fail},
      {"GET\r\n", Fail},
      {std::string(kMaxTargetStart, 'G'), Undecided},
      {std::string(kMaxTargetStart + 1, 'G'), Fail},
      {"GET" + std::string(100, ' '), Fail},
  };
  for (const auto& c : cases) EXPECT_EQ(requestLineVerdict(c.line, secret), c.verdict) << c.line;
  // With an empty secret, no line passes.
  EXPECT_EQ(requestLineVerdict("GET //", ""), Fail);
}

TEST(Replies, KeepTheShapesThatTheAppReads) {
  // The page reply is one JSON object on a single line, ending with a newline.
  EXPECT_EQ(pageReply(200, "http://h/p"), "{\"code\": 200, \"url\": \"http://h/p\"}\n");
  std::string list = streamListReply({"http://h/1.mp4", "http://h/2.mp4"}, "page");
  // Each address becomes its own CDATA item, in the order given.
  EXPECT_EQ(cdataItems(list), (List{"http://h/1.mp4", "http://h/2.mp4"}));
  EXPECT_NE(list.find("<item><![CDATA[http://h/1.mp4]]></item>"), std::string::npos);
}

}  // namespace
}  // namespace vumbrel::resolver
