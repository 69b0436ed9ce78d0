// SPDX-License-Identifier: MIT
#include "stream_extract.h"

#include <gtest/gtest.h>

#include <chrono>

#include "address.h"
#include "html_scan.h"
#include "json_ld.h"

namespace vumbrel::resolver {
namespace {

using List = std::vector<std::string>;

// Sanitizers run several times slower; the quadratic scans took minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 10;
#else
// The limit in CraftedPagesScanInLinearTime is this many seconds: 1 s in a plain build, 10 s under
// AddressSanitizer or ThreadSanitizer.
constexpr int kSlowdown = 1;
#endif

// One parameterised case. `name` becomes the test's suffix through the lambda at the end of
// INSTANTIATE_TEST_SUITE_P, so it must be a valid test name. `expected` lists the addresses in
// page order.
struct PageCase {
  const char* name;
  std::string page;
  List expected;
};

const char* kPage = "http://site.test/course/lesson.html?id=7";

class ExtractPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ExtractPage, FindsTheStreamsInPageOrder) {
  // The whole ordered list is compared, so a missing address, an extra one or a change of order
  // each fails.
  EXPECT_EQ(extractStreamAddresses(GetParam().page, kPage), GetParam().expected);
}

// Among other rules, the expectations show these: the first <base href> applies even to tags
// before it; <source> counts only inside a <video>, and there DASH (.mpd or dash+xml) and
// audio/mpegurl are skipped; fragments are dropped and each address appears once; text inside
// comments, scripts, textarea and title is ignored.
INSTANTIATE_TEST_SUITE_P(
    Pages, ExtractPage,
    ::testing::Values(
        PageCase{"relative",
                 R"(<video src="v/1.mp4"></video><video src='/top.mp4'>
                  <video src=../up.webm>)",
                 {"http://site.test/course/v/1.mp4", "http://site.test/top.mp4",
                  "http://site.test/up.webm"}},
        PageCase{"protocol_relative_and_absolute",
                 R"(<video src="//cdn.test/a.mp4"></video><video src="HTTPS://CDN.test/B.mp4">)",
                 {"http://cdn.test/a.mp4", "https://cdn.test/B.mp4"}},
        PageCase{"base_href_counts_for_the_whole_page_first_one_wins",
                 R"(<video src="a.mp4"></video><base href="https://media.test/m/">
                  <base href="http://other.test/"><a href="b.mkv">b</a>)",
                 {"https://media.test/m/a.mp4", "https://media.test/m/b.mkv"}},
        PageCase{"relative_base",
                 R"(<base href="../media/"><video src="a.mp4">)",
                 {"http://site.test/media/a.mp4"}},
        PageCase{
            "character_references_in_attributes",
            R"(<video src="/v.mp4?a=1&amp;b=2&#38;c=3&#x26;d=4&copy=5&lt=6"></video>
                  <video src="&#x2F;x&sol;y.mp4"></video>)",
            {"http://site.test/v.mp4?a=1&b=2&c=3&d=4&copy=5&lt=6", "http://site.test/x/y.mp4"}},
        PageCase{
            "sources_inside_a_video_only_hls_but_no_dash",
            R"(<audio><source src="s.mp4"></audio><video><source src="1.webm" type="video/webm">
                  <source src="hls.m3u8"><source src="live" type="application/x-mpegURL">
                  <source src="apple" type=" application/vnd.apple.mpegurl">
                  <source src="song" type="audio/mpegurl"><source src="dash.MPD">
                  <source src="mpd" type="application/dash+xml"><source src="2.mp4"></video>
                  <video src="v/master.m3u8?t=1"></video><source src="after.mp4">)",
            {"http://site.test/course/1.webm", "http://site.test/course/hls.m3u8",
             "http://site.test/course/live", "http://site.test/course/apple",
             "http://site.test/course/2.mp4", "http://site.test/course/v/master.m3u8?t=1"}},
        PageCase{"open_graph_tags",
                 R"(<meta property="og:video" content="/og.mp4">
                  <meta property="og:video:url" content="/og.mp4">
                  <meta name="og:video:secure_url" content="https://site.test/og-s.mp4">
                  <meta property="og:video:type" content="video/mp4">
                  <meta property="og:image" content="/poster.jpg">)",
                 {"http://site.test/og.mp4", "https://site.test/og-s.mp4"}},
        PageCase{"open_graph_player_pages_are_no_files",
                 R"(<meta property="og:video" content="/embed/9">
                  <meta property="og:video:type" content="text/html">
                  <meta property="og:video" content="/file.mp4">)",
                 {"http://site.test/file.mp4"}},
        PageCase{"json_ld_content_url",
                 R"(<script type="application/ld+json">{"@type": "VideoObject",
                    "name": "has \"contentUrl\" in it", "contentUrl": "https:\/\/cdn.test\/v.mp4?x=1\u0026y=2",
                    "hasPart": [{"contentUrl" : "part2.mp4"}]}</script>
                  <script>var o = {"contentUrl": "/not-json-ld.mp4"};</script>)",
                 {"https://cdn.test/v.mp4?x=1&y=2", "http://site.test/course/part2.mp4"}},
        PageCase{"links_to_video_files_only",
                 R"(<a href="a.MP4">a</a><a href="b.m4v?dl=1">b</a><a href="c.mov#t=3">c</a>
                  <a href="d.flv">d</a><a href="page.html">p</a><a href="/x?file=e.mp4">q</a>
                  <a href="mailto:f.mp4">m</a><a href="javascript:g.mp4">j</a>)",
                 {"http://site.test/course/a.MP4", "http://site.test/course/b.m4v?dl=1",
                  "http://site.test/course/c.mov", "http://site.test/course/d.flv"}},
        PageCase{"each_address_once_fragments_dropped",
                 R"(<video src="a.mp4#t=1"></video><a href="a.mp4">again</a>
                  <meta property="og:video" content="http://site.test/course/a.mp4">)",
                 {"http://site.test/course/a.mp4"}},
        PageCase{
            "comments_scripts_and_text_hide_nothing_else",
            R"(<!-- <video src="c.mp4"> --><script>document.write('<video src="s.mp4">')</script>
                  <textarea><video src="t.mp4"></textarea><title><video src="ti.mp4"></title>
                  <style>a{}</style><VIDEO SRC="real.mp4"></VIDEO>)",
            {"http://site.test/course/real.mp4"}},
        PageCase{"other_schemes_and_empty_values_left_out",
                 R"(<video src=""></video><video src="blob:http://site.test/1"></video>
                  <video src="data:video/mp4;base64,AAAA"></video><video src="ftp://h/a.mp4"></video>
                  <video src="  spaced name.mp4 "></video>)",
                 {"http://site.test/course/spaced%20name.mp4"}},
        PageCase{"nothing",
                 "<html><head><title>t</title></head><body><p>no video</p></body></html>",
                 {}},
        PageCase{"broken_markup_ends_quietly", R"(<video src="a.mp4)", {}},
        PageCase{"unterminated_tag_at_end",
                 R"(<a href="x.mp4">x</a><video src=b.mp4)",
                 {"http://site.test/course/x.mp4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The app reads a list item up to the first "]]" and a JSON value up to the
// first double quote, so neither may stand inside an address we hand out.
TEST(ExtractPage, AddressesNeverCarryReplyMarkers) {
  // The quote and brackets in the path and query come back as %22, %5B and %5D. As a result, no
  // "]]" or '"' survives to end a list item or JSON value early. Brackets in an IPv6 host are kept
  // as they are.
  auto found = extractStreamAddresses(
      R"(<video src='/a"b]]c[d].mp4?q=x"y]]'></video><video src="http://[::1]:8080/v.mp4">)",
      kPage);
  EXPECT_EQ(found, (List{"http://site.test/a%22b%5D%5Dc%5Bd%5D.mp4?q=x%22y%5D%5D",
                         "http://[::1]:8080/v.mp4"}));
  // Brackets before the host belong to a user name: a page address with one
  // passes it on to every address read against it.
  EXPECT_EQ(extractStreamAddresses(R"(<video src="v.mp4">)", "http://u]]x@h.test/a/"),
            List{"http://u%5D%5Dx@h.test/a/v.mp4"});
}

// Each of the six bytes above 0x7F becomes % followed by its value in upper-case hex. No other
// change is made to them.
TEST(ExtractPage, BytesAboveAsciiArePercentEncoded) {
  EXPECT_EQ(extractStreamAddresses("<video src=\"/\xE8\xA7\x86\xE9\xA2\x91.mp4\">", kPage),
            List{"http://site.test/%E8%A7%86%E9%A2%91.mp4"});
}

// The page leaves 400,000 elements open. The test passes only if the extractor copes with that
// depth and still treats the <source> as inside a <video>.
TEST(ExtractPage, ManyNestedElementsNeedNoDeepStack) {
  std::string page;
  for (int i = 0; i < 200000; ++i) page += "<div><video>";
  page += "<source src=\"deep.mp4\">";
  EXPECT_EQ(extractStreamAddresses(page, kPage), List{"http://site.test/course/deep.mp4"});
}

// Crafted pages that cost the square of their size under a naive scan: one
// tag with 200,000 attributes, and 100,000 og:video:type tags behind a group
// of 15,000 og:video addresses. Each must take well under a second (minutes
// before); the first attribute of a name still wins.
TEST(ExtractPage, CraftedPagesScanInLinearTime) {
  // The tag has 200,000 filler attributes, a0 to a199999, followed by two src attributes and a
  // second a7. The first src and the first a7 must be the ones taken.
  std::string manyAttributes = "<video";
  for (int i = 0; i < 200000; ++i) manyAttributes += " a" + std::to_string(i) + "=x";
  manyAttributes += " src=\"first.mp4\" src=\"second.mp4\" a7=y></video>";
  // The 15,000 og:video:url addresses come first and are never answered, because a text/html
  // og:video:type marks them as player pages. That leaves kept.mp4 as the only result.
  std::string manyTypes;
  for (int i = 0; i < 15000; ++i)
    manyTypes += "<meta property=og:video:url content=/v" + std::to_string(i) + ".mp4>";
  for (int i = 0; i < 100000; ++i) manyTypes += "<meta property=og:video:type content=text/html>";
  manyTypes += "<video src=kept.mp4>";
  // `page` is a reference, so both strings declared above must outlive the loop, which they do
  // within this scope.
  struct Case {
    const char* name;
    const std::string& page;
    List want;
  } cases[] = {
      {"200,000 attributes", manyAttributes, {"http://site.test/course/first.mp4"}},
      {"100,000 type tags", manyTypes, {"http://site.test/course/kept.mp4"}},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(extractStreamAddresses(c.page, kPage), c.want) << c.name;
    // Wall-clock time is measured around the single call only. Building the page is not counted.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kSlowdown))
        << c.name;
  }
  // The scanner is called directly to count what it keeps. 200,000 filler attributes plus one src
  // makes 200,001, so the second src and the second a7 are dropped as duplicates.
  HtmlTag tag;
  HtmlScanHandler handler;
  handler.startTag = [&](const HtmlTag& t) { tag = t; };
  scanHtml(manyAttributes, handler);
  ASSERT_EQ(tag.attributes.size(), 200001u);
  // The value is "x" from the first a7, not "y" from the later one.
  EXPECT_EQ(*tag.attribute("a7"), "x");
}

// However many candidates a page names and however long its base, the work
// stays bounded: addresses past 8 KiB are left out, and so are candidates
// past the 20,000th.
TEST(ExtractPage, CandidatesAndAddressLengthsAreBounded) {
  // The 9,000-character base exceeds the 8 KiB limit and is left out. v.mp4 therefore resolves
  // against kPage instead.
  std::string longBase = "<base href=\"/" + std::string(9000, 'b') + "/\"><video src=v.mp4>";
  EXPECT_EQ(extractStreamAddresses(longBase, kPage), List{"http://site.test/course/v.mp4"});
  std::string many;
  // The page has 30,000 links. Only the first 20,000 are kept, in page order, so the last kept
  // link is number 19999, counting from 0.
  for (int i = 0; i < 30000; ++i) many += "<a href=" + std::to_string(i) + ".mp4>";
  const auto found = extractStreamAddresses(many, kPage);
  ASSERT_EQ(found.size(), 20000u);
  EXPECT_EQ(found.back(), "http://site.test/course/19999.mp4");
}

// A named reference without a semicolon decodes only at the end of the text, never before a letter
// or '='. Code point 0, values above 0x10FFFF and overflowing numbers become U+FFFD. An empty
// numeric reference and an unknown name are left as written.
TEST(CharacterReferences, DecodeAsInAnAttributeValue) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&amp;b", "a&b"},
      {"&quot;&apos;&lt;&gt;", "\"'<>"},
      {"&#65;&#x42;&#X43", "ABC"},
      {"&amp", "&"},
      {"&ampx", "&ampx"},
      {"&amp=1", "&amp=1"},
      {"&unknown;", "&unknown;"},
      {"&#;&#x;", "&#;&#x;"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#xE9;", "\xC3\xA9"},
      {"&nbsp;", "\xC2\xA0"},
      {"&#99999999999999;", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeCharacterReferences(c.in), c.out) << c.in;
}

// Only string values under a "contentUrl" key at any depth are read. The number 5 is skipped, an
// unterminated string runs to the end of the text, and a surrogate pair joins into one four-byte
// UTF-8 sequence.
TEST(JsonLd, ReadsEveryContentUrlStringWithItsEscapes) {
  EXPECT_EQ(jsonContentUrls(R"([{"contentUrl":"a\"b"},{"x":{"contentUrl":"\ud83c\udfac"}},
                                {"contentUrl": 5}, {"contentUrl": "unterminated)"),
            (List{"a\"b", "\xF0\x9F\x8E\xAC", "unterminated"}));
  // "contentUrl" appearing only as a value, never as a key, yields nothing.
  EXPECT_TRUE(jsonContentUrls(R"({"name": "contentUrl", "v": "contentUrl"})").empty());
}

TEST(Address, NormalisesWhatAUserPastes) {
  EXPECT_EQ(normaliseAddress("  site.test/a b?x=1&y=\"2\"\r\n"),
            "http://site.test/a%20b?x=1&y=%222%22");
  // The scheme and host are lower-cased, the explicit :443 is kept, "/p/../q" collapses to "/q",
  // and the fragment is dropped.
  EXPECT_EQ(normaliseAddress("HTTPS://Site.Test:443/p/../q#frag"), "https://site.test:443/q");
  // Existing escapes, valid or not, pass through unchanged.
  EXPECT_EQ(normaliseAddress("http://site.test/%41%zz"), "http://site.test/%41%zz");
  // Any scheme other than http or https gives "", and so does empty input.
  EXPECT_EQ(normaliseAddress("file:///etc/passwd"), "");
  EXPECT_EQ(normaliseAddress("ftp://site.test/a.mp4"), "");
  EXPECT_EQ(normaliseAddress(""), "");
}

}  // namespace
}  // namespace vumbrel::resolver
