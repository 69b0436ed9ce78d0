// SPDX-License-Identifier: MIT
#include "resolve/web_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "http_handlers.h"
#include "loopback_server.h"
#include "net/page_limits.h"
#include "page_request.h"
#include "temp_dir.h"
#include "test_tls.h"

namespace vumbrel {
namespace {

using namespace std::chrono_literals;
using test::fixedReply;
using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

// The exact User-Agent line every request carries. Whole lines are compared, so any change in
// wording or order shows.
const std::string kUserAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// The default Accept line. It is added to the caller's header block unless that block already
// contains an Accept line.
const std::string kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// Each test gets its own loopback server and its own session, so cookies and settings never carry
// from one test to the next.
class WebRequest : public ::testing::Test {
 protected:
  // The arguments of one webRequest call. Empty strings select the defaults: a GET, no proxy, no
  // caller lines and no body. Mode 0 leaves the reply's bytes as they are.
  struct Call {
    std::string method{};
    std::string proxy{};
    std::string headers{};
    std::string postData{};
    int decodeMode = 0;
  };

  // webRequest rewrites the address and the header block in place. The address gains its scheme
  // and the block gains the default lines, and both are kept here so tests can check what the
  // caller gets back.
  std::string fetch(std::string address, Call call) {
    std::string result = webRequest(session, address, call.method, call.proxy, call.headers,
                                    call.postData, call.decodeMode);
    amendedAddress = address;
    headersAfter = call.headers;
    return result;
  }
  std::string fetch(const std::string& address) { return fetch(address, Call{}); }

  // Returns the single recorded request. If there is none, it returns an empty record after the
  // failed expectation, so callers never index an empty vector.
  RecordedRequest only() {
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  LoopbackServer server;
  WebSession session;
  std::string amendedAddress;
  std::string headersAfter;
};

TEST_F(WebRequest, WorkflowCallSendsExactlyTheseLines) {
  server.route("/page", fixedReply({.body = "<html>"}));
  std::string address = server.hostPort() + "/page?id=7&t=a";
  EXPECT_EQ(fetch(address), "<html>");
  EXPECT_EQ(amendedAddress, "http://" + address);

  RecordedRequest request = only();
  EXPECT_EQ(request.requestLine, "GET /page?id=7&t=a HTTP/1.1");
  EXPECT_EQ(request.headerLines,
            (std::vector<std::string>{"Host: " + server.hostPort(), kUserAgentLine, kAcceptLine,
                                      "Referer: http://" + address, "Accept-Language: zh-cn"}));
  EXPECT_EQ(request.body, "");
  // Host and User-Agent go out but are not written into the caller's block. Accept, Referer (the
  // full address) and Accept-Language are appended there, each ending in CR LF.
  EXPECT_EQ(headersAfter,
            kAcceptLine + "\r\nReferer: http://" + address + "\r\nAccept-Language: zh-cn\r\n");
}

// The short form stores cookies in the process-wide session. That session is reset before and
// after, so no other test sees its cookie.
TEST_F(WebRequest, TheShortFormUsesTheProcessSession) {
  processWebSession().reset();
  server.route("/set", fixedReply({.headerLines = {"Set-Cookie: w=1"}, .body = "one"}));
  std::string address = server.url("/set");
  EXPECT_EQ(webRequest(address), "one");
  EXPECT_EQ(processWebSession().cookies().cookieLine("http://" + server.hostPort()), "w=1");
  EXPECT_EQ(webRequest(address), "one");
  EXPECT_EQ(server.requests().back().header("Cookie"), "w=1");
  processWebSession().reset();
}

TEST_F(WebRequest, CallerLinesDecideWhichDefaultsAreAdded) {
  // A small-letter Accept line is kept and no default one is added.
  fetch(server.url("/a"), {.headers = "accept: text/html\r\n"});
  EXPECT_EQ(headersAfter,
            "accept: text/html\r\nReferer: " + server.url("/a") + "\r\nAccept-Language: zh-cn\r\n");
  // "Accept: " anywhere counts, so this block goes out without any Accept.
  fetch(server.url("/b"), {.headers = "X-Accept: 1\r\nreferer: r\r\n"});
  // A block without its last CR LF has the first default glued to it.
  fetch(server.url("/c"), {.headers = "X-A: 1"});
  // No CR LF is supplied, so the default Accept text runs on in the same line. The server then
  // sees one X-A header, and no Accept header at all.
  EXPECT_EQ(headersAfter, "X-A: 1" + kAcceptLine + "\r\nReferer: " + server.url("/c") +
                              "\r\nAccept-Language: zh-cn\r\n");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headerLines[2], "accept: text/html");
  EXPECT_EQ(requests[0].headerCount("Accept"), 1);
  // Host and User-Agent come first, then the caller's lines. The caller's small-letter referer
  // line stops the default Referer, but Accept-Language is still added.
  EXPECT_EQ(requests[1].headerLines,
            (std::vector<std::string>{"Host: " + server.hostPort(), kUserAgentLine, "X-Accept: 1",
                                      "referer: r", "Accept-Language: zh-cn"}));
  EXPECT_EQ(requests[2].headerLines[2], "X-A: 1" + kAcceptLine);
  EXPECT_EQ(requests[2].headerCount("Accept"), 0);
}

// The method is checked in any case but sent as spelled, so "get" stays small. Any method other
// than GET or POST sends nothing and returns "".
TEST_F(WebRequest, OnlyGetAndPostGoOut) {
  server.fallback(fixedReply({.body = "r"}));
  EXPECT_EQ(fetch(server.url("/g"), {.method = "get"}), "r");
  EXPECT_EQ(fetch(server.url("/e")), "r");
  EXPECT_EQ(fetch(server.url("/h"), {.method = "HEAD"}), "");
  EXPECT_EQ(fetch(server.url("/p"), {.method = "PUT", .postData = "x"}), "");
  // The header block is extended even so.
  EXPECT_TRUE(headersAfter.starts_with("Accept: image/gif"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].requestLine, "get /g HTTP/1.1");
  EXPECT_EQ(requests[0].headerCount("Content-Length"), 0);
  EXPECT_EQ(requests[1].requestLine, "GET /e HTTP/1.1");
}

TEST_F(WebRequest, PostSendsContentLinesOnlyWithABody) {
  server.fallback(fixedReply({.body = "posted"}));
  // Content-Type and Content-Length are appended only for a POST that has data. The length counts
  // the 7 bytes of "a=1&b=2", and no Expect line is sent.
  EXPECT_EQ(fetch(server.url("/f"), {.method = "post", .postData = "a=1&b=2"}), "posted");
  EXPECT_TRUE(headersAfter.ends_with(
      "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 7\r\n"));
  // A POST without data goes out with no body and no content lines at all.
  EXPECT_EQ(fetch(server.url("/e"), {.method = "POST"}), "posted");
  EXPECT_TRUE(headersAfter.ends_with("Accept-Language: zh-cn\r\n"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].requestLine, "post /f HTTP/1.1");
  EXPECT_EQ(requests[0].body, "a=1&b=2");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("Content-Length"), "7");
  EXPECT_EQ(requests[0].headerCount("Content-Length"), 1);
  EXPECT_EQ(requests[0].headerCount("Expect"), 0);
  EXPECT_EQ(requests[1].requestLine, "POST /e HTTP/1.1");
  EXPECT_EQ(requests[1].headerCount("Content-Type"), 0);
  EXPECT_EQ(requests[1].headerCount("Content-Length"), 0);
  EXPECT_EQ(requests[1].body, "");
}

// On these bodies, modes 1 and 2 convert the UTF-8 and Big5 bytes to the same two-byte result and
// stop at the first zero byte. Mode 0 and mode 3 return every byte, the zero included.
TEST_F(WebRequest, DecodeModesCutAtTheFirstZeroByte) {
  using namespace std::string_literals;
  server.route("/utf8", fixedReply({.body = "\xE4\xB8\xAD\0tail"s}));
  server.route("/big5", fixedReply({.body = "\xA4\xA4\0tail"s}));
  EXPECT_EQ(fetch(server.url("/utf8")), "\xE4\xB8\xAD\0tail"s);
  EXPECT_EQ(fetch(server.url("/utf8"), {.decodeMode = 1}), "\xD6\xD0");
  EXPECT_EQ(fetch(server.url("/big5"), {.decodeMode = 2}), "\xD6\xD0");
  EXPECT_EQ(fetch(server.url("/big5"), {.decodeMode = 3}), "\xA4\xA4\0tail"s);
}

// Set-Cookie is read in any case, and both cookies share one Cookie line in the order they came.
// The path attribute does not keep sid from going to /elsewhere.
TEST_F(WebRequest, CookiesGoBackToTheSameHostAndPortOnly) {
  LoopbackServer other;
  server.route(
      "/login",
      fixedReply({.headerLines = {"Set-Cookie: sid=abc; path=/deep", "set-cookie: lang=zh"},
                  .body = "ok"}));
  fetch(server.url("/login"));
  EXPECT_EQ(session.cookies().cookieLine("http://" + server.hostPort()), "sid=abc; lang=zh");
  fetch(server.url("/elsewhere"));
  fetch(other.url("/x"));
  fetch("http://localhost:" + std::to_string(server.port()) + "/y");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headerCount("Cookie"), 0);
  EXPECT_EQ(requests[1].headerLines.back(), "Cookie: sid=abc; lang=zh");
  EXPECT_EQ(requests[2].headerCount("Cookie"), 0);  // "localhost:port" is another host
  EXPECT_EQ(other.requests().at(0).headerCount("Cookie"), 0);
}

TEST_F(WebRequest, AHeaderBlockOver1023BytesStoresNoCookie) {
  auto replyOfHeadSize = [](std::size_t size) {
    Reply reply{.headerLines = {"Set-Cookie: big=1", "X-Pad: "}, .body = "b"};
    // The padding length is the target size minus the size of the unpadded head, so the head
    // measures exactly size bytes.
    reply.headerLines[1] += std::string(size - test::replyHead(reply, 1).size(), 'p');
    EXPECT_EQ(test::replyHead(reply, 1).size(), size);
    return reply;
  };
  server.route("/1023", fixedReply(replyOfHeadSize(1023)));
  server.route("/1024", fixedReply(replyOfHeadSize(1024)));
  std::string key = "http://" + server.hostPort();
  EXPECT_EQ(fetch(server.url("/1024")), "b");
  EXPECT_EQ(session.cookies().cookieLine(key), "");
  EXPECT_EQ(fetch(server.url("/1023")), "b");
  // A head of 1024 bytes or more keeps none of its cookies, though its body is still returned.
  // 1023 bytes is the largest head whose Set-Cookie is stored.
  EXPECT_EQ(session.cookies().cookieLine(key), "big=1");
}

TEST_F(WebRequest, FailuresGiveTheEmptyResult) {
  int closedPort;
  {
    LoopbackServer gone;
    closedPort = gone.port();
  }
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(closedPort) + "/"), "");
  // Even a request that fails still extends the caller's header block.
  EXPECT_TRUE(headersAfter.starts_with("Accept: "));
  EXPECT_EQ(fetch("http://no-such-host.invalid/page"), "");
  // A refused connection, a name that does not resolve and a port above 65535 all give "".
  EXPECT_EQ(fetch("http://127.0.0.1:99999/"), "");
}

// An error status still returns its body. A connection closed after 4 of 10 bytes returns those 4,
// and a body without a length is read until the connection closes.
TEST_F(WebRequest, ErrorStatusesAndCutBodiesReturnWhatCame) {
  server.route("/missing", fixedReply({.status = 404, .body = "no such page"}));
  server.route("/cut", fixedReply({.body = "0123456789", .closeAfter = 4}));
  server.route("/unsized",
               fixedReply({.status = 500, .body = "to the end", .contentLength = false}));
  EXPECT_EQ(fetch(server.url("/missing")), "no such page");
  EXPECT_EQ(fetch(server.url("/cut")), "0123");
  EXPECT_EQ(fetch(server.url("/unsized")), "to the end");
}

TEST_F(WebRequest, EncodesOnlyBytesThatCannotStandOnTheRequestLine) {
  server.fallback(fixedReply({.body = ""}));
  fetch(server.url("/a b/\xD6\xD0?q=%41\"<>|{}\\^`\x01\x7F#frag"));
  // Only blanks, control bytes and bytes of 0x80 and above become %XX. Existing escapes such as
  // %41, the fragment, and quotes, braces and similar punctuation go out as written.
  EXPECT_EQ(only().requestLine, "GET /a%20b/%D6%D0?q=%41\"<>|{}\\^`%01%7F#frag HTTP/1.1");
}

TEST_F(WebRequest, FollowsRedirectsAtMostTenTimes) {
  LoopbackServer other;
  server.route("/start",
               fixedReply({.status = 302,
                           .headerLines = {"Location: " + other.url("/end"), "Set-Cookie: hop=1"},
                           .body = "moving"}));
  other.route("/end", fixedReply({.headerLines = {"Set-Cookie: end=2"}, .body = "arrived"}));
  // The redirect is followed to another host, and the redirect reply's own body is not returned.
  EXPECT_EQ(fetch(server.url("/start")), "arrived");
  EXPECT_EQ(other.requests().at(0).requestLine, "GET /end HTTP/1.1");
  EXPECT_EQ(session.cookies().cookieLine("http://" + server.hostPort()), "hop=1");
  // Each hop's cookie is stored under the key of the server that set it.
  EXPECT_EQ(session.cookies().cookieLine("http://" + other.hostPort()), "end=2");

  server.route("/loop", test::redirectTo("/loop"));
  server.clearRequests();
  EXPECT_EQ(fetch(server.url("/loop")), "moved to /loop");
  // After ten redirects the eleventh reply is returned as it is, so the body of the last redirect
  // comes back instead of "".
  EXPECT_EQ(server.requestCount(), 11u);  // the first request and ten redirects

  // A POST redirected by 302 goes on as a GET without its content lines.
  server.route("/form", test::redirectTo("/done", 302));
  server.route("/done", fixedReply({.body = "thanks"}));
  server.clearRequests();
  EXPECT_EQ(fetch(server.url("/form"), {.method = "POST", .postData = "k=v"}), "thanks");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].requestLine, "GET /done HTTP/1.1");
  EXPECT_EQ(requests[1].headerCount("Content-Length"), 0);
  EXPECT_EQ(requests[1].headerCount("Content-Type"), 0);
}

TEST_F(WebRequest, HttpsIsFetchedOverVerifiedTls) {
  test::TempDir dir;
  test::TestCertificates certificates = test::makeTestCertificates(dir.path());
  LoopbackServer secure(certificates.identity());
  secure.route("/s", fixedReply({.headerLines = {"Set-Cookie: t=1"}, .body = "sealed"}));

  // Certificates are checked against the system's trusted store by default, so the call fails
  // until caFile names the test's CA.
  EXPECT_EQ(fetch(secure.url("/s")), "");  // the system does not trust the test's CA
  session.setSettings({.caFile = certificates.caFile.string()});
  EXPECT_EQ(fetch(secure.url("/s")), "sealed");
  EXPECT_EQ(secure.requests().back().requestLine, "GET /s HTTP/1.1");
  EXPECT_EQ(session.cookies().cookieLine("http://" + secure.hostPort()), "t=1");
  // Plain HTTP to a TLS port gets nothing useful back.
  EXPECT_EQ(fetch("http://" + secure.hostPort() + "/s"), "");
}

TEST_F(WebRequest, ProxyCarriesEveryHost) {
  server.fallback(fixedReply({.body = "from proxy"}));
  std::string proxy = " " + server.hostPort();
  // Leading blanks around the proxy are trimmed. Proxied http requests carry an absolute target
  // with the host in small letters.
  EXPECT_EQ(fetch("http://Far.invalid:81/p?q", {.proxy = proxy}), "from proxy");
  LoopbackServer local;
  EXPECT_EQ(fetch(local.url("/l"), {.proxy = proxy}), "from proxy");
  // Even a reachable loopback host is fetched through the proxy, never directly.
  EXPECT_EQ(local.requestCount(), 0u);
  // An https address goes through a tunnel to port 443 when it names none.
  EXPECT_EQ(fetch("https://secure.invalid/x", {.proxy = proxy}), "");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestLine, "GET http://far.invalid:81/p?q HTTP/1.1");
  EXPECT_EQ(requests[1].target, local.url("/l"));
  EXPECT_EQ(requests[2].requestLine, "CONNECT secure.invalid:443 HTTP/1.1");

  // Blanks and GBK full-width spaces alone name no proxy.
  server.clearRequests();
  // With no proxy the request goes directly to local, which answers "not found" because the route
  // is unknown.
  EXPECT_EQ(fetch(local.url("/direct"), {.proxy = " \xA1\xA1 "}), "not found");
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(local.requestCount(), 1u);
}

TEST_F(WebRequest, DirectRequestsIgnoreProxiesOfTheEnvironment) {
  server.fallback(fixedReply({.body = "direct"}));
  // The variable names a port nothing answers on, so a request that used it would fail. It is
  // removed right after the fetch, so it cannot reach other tests.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  std::string result = fetch(server.url("/"));
  unsetenv("http_proxy");
  EXPECT_EQ(result, "direct");
}

TEST_F(WebRequest, AServerThatNeverAnswersIsGivenUpOn) {
  server.fallback(test::neverAnswer());
  // idleTimeout limits the wait for the next byte. At 1 s the call ends well inside 10 s, and the
  // request is not sent again.
  session.setSettings({.idleTimeout = 1s});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server.url("/silent")), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(server.requestCount(), 1u);
}

// A head with no length, then `chunk` again and again, `gap` apart, until the
// client goes: a page that never ends.
test::Handler endlessPage(std::string chunk, std::chrono::milliseconds gap) {
  return [chunk, gap](const RecordedRequest&, test::Connection& connection) {
    // The head is sent once, then chunk is sent again and again until a send or a sleep reports
    // that the client has gone. A gap of 0 sends without any pause.
    if (!connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")) return;
    while (connection.send(chunk) && (gap.count() == 0 || connection.sleepFor(gap))) {
    }
    connection.close();
  };
}

TEST_F(WebRequest, APageIsReadUpToItsCapAndWithinItsDeadline) {
  // By default a page request uses the same body cap and deadline as the resolver's page limits.
  EXPECT_EQ(HttpSettings{}.maxBodyBytes, net::kPageBodyCap);
  EXPECT_EQ(HttpSettings{}.totalTimeout, net::kPageDeadline);
  server.route("/64mib", test::bodyHandler(64ull << 20));
  server.route("/endless", endlessPage(std::string(64 * 1024, 'x'), 0ms));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server.url("/64mib")), "");
  // A body over the cap, or one that never ends, gives "" rather than a cut page.
  EXPECT_EQ(fetch(server.url("/endless")), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  // The cap is the last byte allowed.
  session.setSettings({.maxBodyBytes = 1 << 20});
  server.route("/at-cap", test::bodyHandler(1 << 20));
  server.route("/past-cap", test::bodyHandler((1 << 20) + 1));
  std::string whole(1 << 20, '\0');
  // patternSource produces the same bytes that bodyHandler serves, so the body can be compared
  // whole.
  test::patternSource(0, whole.data(), whole.size());
  EXPECT_EQ(fetch(server.url("/at-cap")), whole);
  EXPECT_EQ(fetch(server.url("/past-cap")), "");

  // A byte every 500 ms never lets the no-byte time-out strike; the deadline
  // does, redirects included.
  session.setSettings({.totalTimeout = 2s});
  server.route("/drip", endlessPage("x", 500ms));
  server.route("/to-drip", test::redirectTo("/drip"));
  for (const char* path : {"/drip", "/to-drip"}) {
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(server.url(path)), "") << path;
    const auto took = std::chrono::steady_clock::now() - started;
    // Each fetch must last about as long as the 2 s deadline (1900 ms leaves room for timer
    // slack), and a redirect does not start the clock again.
    EXPECT_GE(took, 1900ms) << path;
    EXPECT_LT(took, 10s) << path;
  }
}

// Clipboard text comes from any page the user visited: a line break in the
// address must not end the request line or the Referer line and start
// headers of its own, on the page request or on the resolver's.
TEST_F(WebRequest, ControlBytesOfTheAddressNeverBreakALine) {
  server.fallback(fixedReply({.body = "ok"}));
  // Each address carries CR, LF or other control bytes that would split a line if sent raw.
  const std::string addresses[] = {
      server.url("/p?q=1\r\nX-Evil: 1"),
      server.url("/p\nX-Evil: 1"),
      server.url("/index.php?url=http://a.test/\r\n\r\nGET /smuggled HTTP/1.1\r\nX-Evil: 1\r\n"),
      server.url("/p?q=\x01\x7F\t"),
  };
  // The form the address must take in Referer: bytes below 0x20 and 0x7F become %XX in capitals,
  // and every other byte stays as it is.
  auto encoded = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7F) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  };
  for (const std::string& address : addresses) {
    server.clearRequests();
    EXPECT_EQ(fetch(address), "ok") << address;
    const RecordedRequest request = only();
    EXPECT_EQ(request.headerCount("X-Evil"), 0) << address;
    EXPECT_EQ(request.header("Referer"), encoded(address));
    EXPECT_EQ(request.requestLine.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(headersAfter.find("Referer: " + encoded(address) + "\r\n"), std::string::npos);
  }
  // The count was cleared before the last address, so one request means the smuggled GET never
  // arrived as a request of its own.
  EXPECT_EQ(server.requestCount(), 1u);  // nothing smuggled in behind the last one
}

// The host part goes into the url, the Host line and, through a proxy, the
// request line itself: a control byte or a blank there sends nothing at all,
// whether or not libcurl would have refused it.
TEST_F(WebRequest, AHostPartThatCouldBreakALineSendsNothing) {
  server.fallback(fixedReply({.body = "ok"}));
  const std::string hostParts[] = {
      server.hostPort() + "\r\nX-Evil: 1",
      server.hostPort() + "\nX-Evil: 1",
      "far.invalid\r\nX-Evil: 1",
      "far.invalid HTTP/1.1\r\nX-Evil: 1",
      "far\x01.invalid",
      "far\x7F.invalid",
      "far.invalid:81\t",
      "far.invalid\r\n:81",
  };
  // Each bad host part must be refused by pageRequestFor and by fetch, directly and through the
  // proxy, and pageRequestFor must refuse it for https as well.
  for (const std::string& hostPart : hostParts) {
    const std::string address = "http://" + hostPart + "/p";
    for (bool viaProxy : {false, true}) {
      EXPECT_FALSE(pageRequestFor(address, viaProxy).has_value()) << address;
      EXPECT_EQ(fetch(address, {.proxy = viaProxy ? server.hostPort() : ""}), "") << address;
    }
    EXPECT_FALSE(pageRequestFor("https://" + hostPart + "/p", false).has_value()) << address;
  }
  // No bad address got as far as the server, not even through the proxy.
  EXPECT_EQ(server.requestCount(), 0u);

  // What may stand in a host part goes on as before.
  struct Case {
    std::string address;
    bool viaProxy;
    std::string url;
    std::string target;
  } cases[] = {
      {"http://A.test:80/p q?x", false, "http://a.test/p%20q?x", "/p%20q?x"},
      {"http://a.test:8080/p\r\n", true, "http://a.test:8080/p%0D%0A",
       "http://a.test:8080/p%0D%0A"},
      {"https://a.test:443/s", true, "https://a.test/s", "/s"},
      {"http://a.test?q=1/b", false, "http://a.test?q=1/b", "/b"},
  };
  // Default ports are dropped and hosts put in small letters. Direct requests carry a path target,
  // proxied http an absolute one, and proxied https a path again. A query that comes before any
  // slash stays in the url, while the target starts at the first slash.
  for (const auto& c : cases) {
    const auto request = pageRequestFor(c.address, c.viaProxy);
    ASSERT_TRUE(request.has_value()) << c.address;
    EXPECT_EQ(request->url, c.url) << c.address;
    EXPECT_EQ(request->target, c.target) << c.address;
  }
}

// Consent and login pages answer "302 + Set-Cookie + Location: /next"; at
// the default port the cookie must come back on the redirect, whether the
// address names the port or not.
TEST_F(WebRequest, RelativeRedirectAtTheDefaultPortKeepsItsCookies) {
  std::unique_ptr<LoopbackServer> site = LoopbackServer::onPort(80);
  // The port must be 80 so that the address can leave it out, and binding it can fail.
  if (!site) GTEST_SKIP() << "cannot bind 127.0.0.1:80 here (taken, or needs privileges)";
  site->route("/start",
              fixedReply({.status = 302,
                          .headerLines = {"Set-Cookie: consent=yes; path=/", "Location: /next"}}));
  // /next serves the page only when the consent cookie comes back. Without it, /next redirects to
  // itself until the redirect limit is reached, so the page never arrives.
  site->route("/next", [](const RecordedRequest& request, test::Connection& connection) {
    const bool consented = request.header("Cookie").find("consent=yes") != std::string::npos;
    test::sendReply(request, connection,
                    consented ? Reply{.body = "<title>in</title>"}
                              : Reply{.status = 302, .headerLines = {"Location: /next"}});
  });
  for (const char* address : {"http://127.0.0.1/start", "http://127.0.0.1:80/start"}) {
    site->clearRequests();
    session.cookies().clear();
    EXPECT_EQ(fetch(address), "<title>in</title>") << address;
    const auto requests = site->requests();
    ASSERT_EQ(requests.size(), 2u) << address;
    EXPECT_EQ(requests[1].requestLine, "GET /next HTTP/1.1");
    EXPECT_EQ(requests[1].header("Cookie"), "consent=yes");
    // With or without ":80" in the address, the cookie goes back on the relative redirect, and the
    // Host line leaves out the default port.
    EXPECT_EQ(requests[1].header("Host"), "127.0.0.1");
  }
  // The cookie is stored under the key without ":80", whichever way the address was written.
  EXPECT_EQ(session.cookies().cookieLine("http://127.0.0.1"), "consent=yes");
}

TEST_F(WebRequest, HttpsNeverRedirectsToPlainHttp) {
  test::TempDir dir;
  test::TestCertificates certificates = test::makeTestCertificates(dir.path());
  LoopbackServer secure(certificates.identity());
  secure.route("/login", fixedReply({.status = 302,
                                     .headerLines = {"Set-Cookie: session=secret",
                                                     "Location: " + server.url("/clear")}}));
  secure.route("/stay", test::redirectTo("/sealed"));
  secure.route("/sealed", fixedReply({.body = "sealed"}));
  server.fallback(fixedReply({.body = "clear text"}));
  session.setSettings({.caFile = certificates.caFile.string()});
  EXPECT_EQ(fetch(secure.url("/login")), "");
  // The redirect from https to plain http is refused, so "" comes back, the plain server gets no
  // request and the session cookie is never sent.
  EXPECT_EQ(server.requestCount(), 0u);
  // A redirect that stays on https is followed as usual.
  EXPECT_EQ(fetch(secure.url("/stay")), "sealed");
}

}  // namespace
}  // namespace vumbrel
