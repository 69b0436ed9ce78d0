// SPDX-License-Identifier: MIT
#include "hls_playlist.h"

#include <gtest/gtest.h>

#include <functional>

#include "hls_attributes.h"

namespace vumbrel::engine::hls {
namespace {

const std::string kBase = "https://cdn.example/v/1/index.m3u8?token=abc";

// Returns 16 zero bytes except at the listed (index, value) pairs, so a big-endian number can be
// written by its low bytes. For example, {{14, 0x01}, {15, 0x02}} is 258. Indexes must lie in
// 0..15.
std::array<uint8_t, 16> ivOf(std::initializer_list<std::pair<int, uint8_t>> bytes) {
  std::array<uint8_t, 16> iv{};
  for (auto [at, value] : bytes) iv[static_cast<size_t>(at)] = value;
  return iv;
}

// `name` becomes the gtest parameter name, so it may hold only letters, digits and underscores.
// `check` is nullptr for cases expected to be refused.
struct Case {
  const char* name;
  std::string text;
  Refusal refusal;
  std::function<void(const Playlist&)> check;
};

// Each refusal case expects one Refusal kind. A playlist with segments but no EXT-X-ENDLIST is
// Live. A byte range with no offset is Malformed on the first segment or after a different
// resource. Addresses outside http(s), such as file: or data:, are Malformed. A non-ASCII BOM
// prefix and CRLF line endings are accepted.
const Case kCases[] = {
    {"MasterChoosesHighestBandwidthAndResolvesAddresses",
     "#EXTM3U\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.42c01e,mp4a.40.2\",RESOLUTION=640x360\n"
     "low/index.m3u8\n"
     "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9000000,URI=\"iframes.m3u8\"\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=2400000,CODECS=\"avc1.64001f,mp4a.40.2\"\n"
     "/high/index.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=2400000\n"
     "second-of-equals.m3u8\n",
     Refusal::None,
     [](const Playlist& p) {
       ASSERT_EQ(p.kind, Playlist::Kind::Master);
       // Three variants, because the I-frame stream is not counted as one.
       ASSERT_EQ(p.master.variants.size(), 3u);
       EXPECT_EQ(p.master.variants[0].uri, "https://cdn.example/v/1/low/index.m3u8");
       EXPECT_EQ(p.master.variants[0].codecs, "avc1.42c01e,mp4a.40.2");
       // The highest bandwidth wins. Between the two at 2400000, the earlier "/high" entry is kept
       // over "second-of-equals".
       Choice choice = chooseVariant(p.master);
       ASSERT_NE(choice.variant, nullptr);
       // A path starting with "/" replaces the base's whole path on the same host.
       EXPECT_EQ(choice.variant->uri, "https://cdn.example/high/index.m3u8");
       EXPECT_EQ(choice.variant->bandwidth, 2400000);
       // With no AUDIO attribute on the variant, no separate audio is chosen.
       EXPECT_EQ(choice.audio, nullptr);
     }},
    {"MasterWithSeparateAudioRendition",
     "#EXTM3U\r\n"
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"lo\",NAME=\"en\",URI=\"a/lo.m3u8\"\r\n"
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"fr\",LANGUAGE=\"fr\",URI=\"a/fr.m3u8\"\r\n"
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
     "URI=\"a/en.m3u8\"\r\n"
     "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",URI=\"s.m3u8\"\r\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=500000,AUDIO=\"lo\"\r\n"
     "v/lo.m3u8\r\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"hi\"\r\n"
     "v/hi.m3u8\r\n",
     Refusal::None,
     [](const Playlist& p) {
       // Three AUDIO renditions are kept; the SUBTITLES entry is not counted.
       ASSERT_EQ(p.master.audio.size(), 3u);  // not the subtitles
       Choice choice = chooseVariant(p.master);
       ASSERT_NE(choice.audio, nullptr);
       // The 900000 variant's group "hi" offers fr first, but en is marked DEFAULT=YES and is the
       // one chosen.
       EXPECT_EQ(choice.variant->uri, "https://cdn.example/v/1/v/hi.m3u8");
       EXPECT_EQ(choice.audio->uri, "https://cdn.example/v/1/a/en.m3u8");
       EXPECT_EQ(choice.audio->name, "en");
     }},
    {"AudioGroupWhoseDefaultPlaysFromTheVariant",
     "#EXTM3U\n"
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",NAME=\"main\",DEFAULT=YES\n"
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",NAME=\"commentary\",URI=\"c.m3u8\"\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"g\"\n"
     "v.m3u8\n",
     Refusal::None,
     [](const Playlist& p) {
       // Group "g"'s DEFAULT rendition has no URI, so its audio plays from the variant itself. The
       // audio stays null even though "commentary" has a URI.
       Choice choice = chooseVariant(p.master);
       ASSERT_NE(choice.variant, nullptr);
       EXPECT_EQ(choice.audio, nullptr);
     }},
    {"MediaSegmentsSequenceAndDiscontinuity",
     "\xEF\xBB\xBF#EXTM3U\n"
     "#EXT-X-VERSION:3\n"
     "#EXT-X-TARGETDURATION:10\n"
     "#EXT-X-MEDIA-SEQUENCE:7\n"
     "# a comment\n"
     "#EXTINF:9.97,first\n"
     "s7.ts\n"
     "\n"
     "#EXTINF:10,\n"
     "../s8.ts\n"
     "#EXT-X-DISCONTINUITY\n"
     "#EXTINF:4.5\n"
     "http://other.example/s9.ts?x=1\n"
     "#EXT-X-UNKNOWN-TAG:whatever\n"
     "#EXT-X-ENDLIST\n",
     Refusal::None,
     [](const Playlist& p) {
       // The leading BOM, the "# a comment" line, the blank line and the unknown tag are all
       // skipped without refusal.
       ASSERT_EQ(p.kind, Playlist::Kind::Media);
       const auto& s = p.media.segments;
       ASSERT_EQ(s.size(), 3u);
       EXPECT_EQ(s[0].uri, "https://cdn.example/v/1/s7.ts");
       // "../" climbs from /v/1/ to /v/.
       EXPECT_EQ(s[1].uri, "https://cdn.example/v/s8.ts");
       EXPECT_EQ(s[2].uri, "http://other.example/s9.ts?x=1");
       EXPECT_EQ(s[0].sequence, 7);
       // Numbering starts at EXT-X-MEDIA-SEQUENCE 7 and rises by one per segment: 7, 8, 9.
       EXPECT_EQ(s[2].sequence, 9);
       EXPECT_DOUBLE_EQ(s[0].duration, 9.97);
       EXPECT_FALSE(s[1].discontinuity);
       // The flag marks only the segment that follows the EXT-X-DISCONTINUITY tag.
       EXPECT_TRUE(s[2].discontinuity);
       EXPECT_TRUE(s[0].range.whole());
       EXPECT_FALSE(s[0].encryption);
       // -1 means no EXT-X-MAP applies to the segment.
       EXPECT_EQ(s[0].initSection, -1);
       // 9.97 + 10 + 4.5 = 24.47.
       EXPECT_DOUBLE_EQ(p.media.totalDuration(), 24.47);
       EXPECT_DOUBLE_EQ(p.media.targetDuration, 10);
     }},
    {"ByteRangesFollowThePreviousRangeOfTheSameResource",
     "#EXTM3U\n"
     "#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n"
     "#EXTINF:1,\n#EXT-X-BYTERANGE:500\nall.ts\n"
     "#EXTINF:1,\n#EXT-X-BYTERANGE:200@4000\nall.ts\n"
     "#EXTINF:1,\n#EXT-X-BYTERANGE:300\nall.ts\n"
     "#EXT-X-ENDLIST\n",
     Refusal::None,
     [](const Playlist& p) {
       const auto& s = p.media.segments;
       ASSERT_EQ(s.size(), 4u);
       // A range with no "@offset" starts where the previous range of the same resource ended.
       // 1000@0 is followed by 500 at offset 1000. 200@4000 is followed by 300 at offset 4200.
       EXPECT_EQ(s[0].range.offset, 0);
       EXPECT_EQ(s[0].range.length, 1000);
       EXPECT_EQ(s[1].range.offset, 1000);
       EXPECT_EQ(s[1].range.length, 500);
       EXPECT_EQ(s[2].range.offset, 4000);
       EXPECT_EQ(s[3].range.offset, 4200);
       EXPECT_EQ(s[3].range.length, 300);
     }},
    {"ImplicitByteRangeAfterAnotherResource",
     "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10@0\na.ts\n"
     "#EXTINF:1,\n#EXT-X-BYTERANGE:10\nb.ts\n#EXT-X-ENDLIST\n",
     Refusal::Malformed, nullptr},
    {"ImplicitByteRangeOnTheFirstSegment",
     "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10\na.ts\n#EXT-X-ENDLIST\n", Refusal::Malformed,
     nullptr},
    {"InitSectionsWithAndWithoutRange",
     "#EXTM3U\n"
     "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720\"\n"
     "#EXTINF:2,\nseg1.m4s\n"
     "#EXT-X-DISCONTINUITY\n"
     "#EXT-X-MAP:URI=\"init2.mp4\",BYTERANGE=\"600@100\"\n"
     "#EXTINF:2,\nseg2.m4s\n"
     "#EXT-X-ENDLIST\n",
     Refusal::None,
     [](const Playlist& p) {
       // BYTERANGE="720" without "@" gives offset 0. Each segment refers to the most recent
       // EXT-X-MAP, so seg2 uses index 1.
       ASSERT_EQ(p.media.initSections.size(), 2u);
       EXPECT_EQ(p.media.initSections[0].uri, "https://cdn.example/v/1/init.mp4");
       EXPECT_EQ(p.media.initSections[0].range.offset, 0);
       EXPECT_EQ(p.media.initSections[0].range.length, 720);
       EXPECT_EQ(p.media.initSections[1].range.offset, 100);
       EXPECT_EQ(p.media.segments[0].initSection, 0);
       EXPECT_EQ(p.media.segments[1].initSection, 1);
     }},
    {"Aes128KeysAndTheirIvs",
     "#EXTM3U\n"
     "#EXT-X-MEDIA-SEQUENCE:258\n"
     "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k1.bin\"\n"
     "#EXTINF:1,\na.ts\n"
     "#EXTINF:1,\nb.ts\n"
     "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/"
     "k2\",IV=0x000102030405060708090A0B0C0D0E0F,"
     "KEYFORMAT=\"identity\"\n"
     "#EXTINF:1,\nc.ts\n"
     "#EXT-X-KEY:METHOD=NONE\n"
     "#EXTINF:1,\nd.ts\n"
     "#EXT-X-ENDLIST\n",
     Refusal::None,
     [](const Playlist& p) {
       // With no IV attribute, the IV is the segment's sequence number. An explicit IV replaces
       // it, KEYFORMAT "identity" is accepted, and METHOD=NONE clears encryption for the segments
       // that follow.
       const auto& s = p.media.segments;
       ASSERT_EQ(s.size(), 4u);
       ASSERT_TRUE(s[0].encryption);
       EXPECT_EQ(s[0].encryption->keyUri, "https://cdn.example/v/1/keys/k1.bin");
       // 258 = 0x0102 as a big-endian 128-bit number.
       EXPECT_EQ(s[0].encryption->iv, ivOf({{14, 0x01}, {15, 0x02}}));
       // b is sequence 259 = 0x0103.
       EXPECT_EQ(s[1].encryption->iv, ivOf({{14, 0x01}, {15, 0x03}}));
       ASSERT_TRUE(s[2].encryption);
       // An absolute key address is kept as given.
       EXPECT_EQ(s[2].encryption->keyUri, "https://keys.example/k2");
       std::array<uint8_t, 16> given{};
       for (int i = 0; i < 16; ++i) given[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
       EXPECT_EQ(s[2].encryption->iv, given);
       EXPECT_FALSE(s[3].encryption);
     }},
    {"LivePlaylistIsRefused", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\na.ts\n", Refusal::Live,
     nullptr},
    {"SampleAesIsRefused",
     "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n",
     Refusal::UnsupportedEncryption, nullptr},
    {"AesWithAKeyFormatOfADrmIsRefused",
     "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.example.drm\"\n"
     "#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n",
     Refusal::UnsupportedEncryption, nullptr},
    {"UnknownMethodIsRefused", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\n#EXT-X-ENDLIST\n",
     Refusal::UnsupportedEncryption, nullptr},
    {"NoHeaderIsNotAPlaylist", "#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n", Refusal::NotPlaylist, nullptr},
    {"HtmlIsNotAPlaylist", "<html>#EXTM3U</html>", Refusal::NotPlaylist, nullptr},
    {"EmptyIsNotAPlaylist", "", Refusal::NotPlaylist, nullptr},
    {"LocalFileAddressIsRefused", "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
     Refusal::Malformed, nullptr},
    {"KeyOnAnotherSchemeIsRefused",
     "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain,0123456789abcdef\"\n"
     "#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
     Refusal::Malformed, nullptr},
    {"MasterAndMediaTagsTogether",
     "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
     Refusal::Malformed, nullptr},
    {"StreamInfWithoutBandwidth", "#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"avc1\"\nv.m3u8\n",
     Refusal::Malformed, nullptr},
    {"UnterminatedQuotedAttribute", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\n#EXT-X-ENDLIST\n",
     Refusal::Malformed, nullptr},
    {"BadDuration", "#EXTM3U\n#EXTINF:-1,\na.ts\n#EXT-X-ENDLIST\n", Refusal::Malformed, nullptr},
    {"MediaSequenceAfterTheFirstSegment",
     "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-ENDLIST\n", Refusal::Malformed,
     nullptr},
    {"EndedWithoutSegments", "#EXTM3U\n#EXT-X-ENDLIST\n", Refusal::Empty, nullptr},
    {"MasterWithOnlyIFrameStreams",
     "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n", Refusal::Empty, nullptr},
    {"OverlongLine",
     "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + std::string(kMaxLineBytes + 1, 'a') + "\n",
     Refusal::TooLarge, nullptr},
    // A player's list of files: a plain file, whatever its lines say.
    {"M3uListOfFilesIsNotHls",
     "#EXTM3U\n#EXTINF:-1,Radio One\nhttp://radio.example/one.mp3\n#EXTINF:123,A - B\nb.mp3\n",
     Refusal::NotHls, nullptr},
};

class PlaylistCases : public ::testing::TestWithParam<Case> {};

// Parses each case against kBase and compares the refusal, printing the parser's reason if they
// differ. Every refusal must carry a non-empty reason. `check` runs only on an accepted playlist,
// so a wrong refusal does not also run checks against empty fields.
TEST_P(PlaylistCases, Parse) {
  const Case& c = GetParam();
  Playlist playlist = parsePlaylist(c.text, kBase);
  EXPECT_EQ(playlist.refusal, c.refusal) << playlist.reason;
  if (c.refusal != Refusal::None) {
    EXPECT_FALSE(playlist.reason.empty());
  }
  if (c.check && !playlist.refused()) c.check(playlist);
}

// Each case's `name` is used as its test name.
INSTANTIATE_TEST_SUITE_P(Hls, PlaylistCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop runs kMaxSegments + 1 times, one segment over the cap, so the result must be TooLarge.
TEST(HlsPlaylist, SegmentCountIsCapped) {
  std::string text = "#EXTM3U\n";
  for (size_t i = 0; i <= kMaxSegments; ++i) text += "#EXTINF:1,\ns.ts\n";
  text += "#EXT-X-ENDLIST\n";
  EXPECT_EQ(parsePlaylist(text, kBase).refusal, Refusal::TooLarge);
}

// "../../" from /v/1/ reaches the root. "//host" keeps the base's https scheme. An upper-case
// scheme comes out lower-case while the host's case is kept.
TEST(HlsPlaylist, ResolvesRelativeAddressesAgainstTheFinalAddress) {
  struct {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"a.ts", "https://cdn.example/v/1/a.ts"},
      {"../../a.ts", "https://cdn.example/a.ts"},
      {"/root/a.ts", "https://cdn.example/root/a.ts"},
      {"//mirror.example/a.ts", "https://mirror.example/a.ts"},
      {"a.ts?sig=1&x=2", "https://cdn.example/v/1/a.ts?sig=1&x=2"},
      {"HTTP://Upper.example:8080/a.ts", "http://Upper.example:8080/a.ts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveUri(kBase, c.reference).value_or("(none)"), c.expected) << c.reference;
  }
  // A file: or gopher: scheme, an embedded NUL byte, or a base that is not an address each give an
  // empty optional.
  EXPECT_FALSE(resolveUri(kBase, "file:///etc/passwd"));
  EXPECT_FALSE(resolveUri(kBase, "gopher://x/"));
  EXPECT_FALSE(resolveUri(kBase, std::string("a\0b", 3)));
  EXPECT_FALSE(resolveUri("not an address", "a.ts"));
}

// The content type matches regardless of case, with parameters after ';' ignored and leading
// spaces trimmed. Otherwise the body must begin with "#EXTM3U", optionally after a BOM.
TEST(HlsPlaylist, RecognisesPlaylistReplies) {
  EXPECT_TRUE(isPlaylistReply("application/vnd.apple.mpegurl", ""));
  EXPECT_TRUE(isPlaylistReply("Application/X-MpegURL; charset=utf-8", ""));
  EXPECT_TRUE(isPlaylistReply(" audio/mpegurl", "garbage"));
  EXPECT_TRUE(isPlaylistReply("text/plain", "#EXTM3U\n"));
  EXPECT_TRUE(isPlaylistReply("", "\xEF\xBB\xBF#EXTM3U\r\n"));
  EXPECT_FALSE(isPlaylistReply("video/mp4", "\0\0\0 ftypisom"));
  // A content type with an extra trailing letter does not match. A body with a leading space, or
  // with only "#EXTM3", is not accepted either.
  EXPECT_FALSE(isPlaylistReply("application/x-mpegurlx", " #EXTM3U"));
  EXPECT_FALSE(isPlaylistReply("text/html", "#EXTM3"));
}

TEST(HlsAttributes, ParsesIvsAndRanges) {
  // Hex digits after "0x" or "0X" are right-aligned into 16 bytes: "0XaBc" is 0x0abc, giving byte
  // 14 = 0x0a and byte 15 = 0xbc. Empty digits, a missing prefix, more than 32 digits or a non-hex
  // digit are refused.
  EXPECT_EQ(parseIv("0x1"), ivOf({{15, 0x01}}));
  EXPECT_EQ(parseIv("0XaBc"), ivOf({{14, 0x0a}, {15, 0xbc}}));
  EXPECT_FALSE(parseIv("0x"));
  EXPECT_FALSE(parseIv("12"));
  EXPECT_FALSE(parseIv("0x" + std::string(33, '1')));
  EXPECT_FALSE(parseIv("0x12g4"));
  // The 64-bit sequence number fills the last eight bytes in big-endian order, and the first eight
  // stay zero.
  EXPECT_EQ(sequenceIv(0x0102030405060708),
            ivOf({{8, 1}, {9, 2}, {10, 3}, {11, 4}, {12, 5}, {13, 6}, {14, 7}, {15, 8}}));
  // The spec is read as "length@offset". A missing side is refused, as is a length too large for
  // 64 bits.
  auto range = parseRangeSpec("100@20");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->length, 100);
  EXPECT_EQ(range->offset, 20);
  EXPECT_FALSE(parseRangeSpec("100@"));
  EXPECT_FALSE(parseRangeSpec("@5"));
  EXPECT_FALSE(parseRangeSpec("99999999999999999999"));
  // Quoted values may contain commas and are returned without their quotes. Names may contain
  // upper-case letters, digits and '-'. A lower-case name, a quoted value followed by no comma, or
  // an empty value makes the parse fail.
  auto list = AttributeList::parse("A=1,B=\"x,y\",C-2=0x1F");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->getOr("B", ""), "x,y");
  EXPECT_EQ(list->getOr("C-2", ""), "0x1F");
  EXPECT_FALSE(AttributeList::parse("a=1"));
  EXPECT_FALSE(AttributeList::parse("A=\"1\"B=2"));
  EXPECT_FALSE(AttributeList::parse("A="));
}

}  // namespace
}  // namespace vumbrel::engine::hls
