// SPDX-License-Identifier: MIT
// The HLS pieces together, as the engine's HLS task will use them: playlists
// fetched over loopback, segments fetched (by range where the playlist says
// so) and decrypted, then remuxed into one MP4 that is checked against the
// stream ffmpeg reads from the same playlists.
#include "hls_remux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "hls_attributes.h"
#include "hls_decrypt.h"
#include "hls_playlist.h"
#include "hls_test_media.h"
#include "temp_dir.h"

namespace vumbrel::engine::hls {
namespace {

namespace fs = std::filesystem;
namespace th = vumbrel::test::hls;
using vumbrel::test::readFile;
using vumbrel::test::TempDir;
using vumbrel::test::writeFile;

// A folder served on 127.0.0.1, and the download of HLS streams from it into
// segment files.
class Fetcher {
 public:
  Fetcher(const fs::path& root, fs::path work) : work_(std::move(work)) {
    server_.set_mount_point("/", root.string());
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Fetcher() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

  // The chosen variant (and separate audio) of a master playlist, or the
  // media playlist itself.
  std::string fetchStream(const std::string& address, RemuxTrack& main, RemuxTrack& audio) {
    std::string text;
    if (!get(address, {}, text)) return "cannot fetch " + address;
    Playlist playlist = parsePlaylist(text, address);
    if (playlist.refused()) return playlist.reason;
    if (playlist.kind == Playlist::Kind::Media) return fetchTrack(playlist.media, "main", main);
    Choice choice = chooseVariant(playlist.master);
    chosen_ = choice.variant->uri;
    if (auto error = fetchMedia(choice.variant->uri, "main", main); !error.empty()) return error;
    return choice.audio ? fetchMedia(choice.audio->uri, "audio", audio) : "";
  }
  const std::string& chosenVariant() const { return chosen_; }

 private:
  bool get(const std::string& address, const ByteRange& range, std::string& body) {
    std::string prefix = url("");
    if (address.rfind(prefix, 0) != 0) return false;
    httplib::Client client("127.0.0.1", port_);
    httplib::Headers headers;
    if (!range.whole())
      headers.emplace("Range", "bytes=" + std::to_string(range.offset) + "-" +
                                   std::to_string(range.offset + range.length - 1));
    auto reply = client.Get("/" + address.substr(prefix.size()), headers);
    if (!reply || (reply->status != 200 && reply->status != 206)) return false;
    body = reply->body;
    return range.whole() || body.size() == static_cast<size_t>(range.length);
  }

  std::string fetchMedia(const std::string& address, const std::string& name, RemuxTrack& track) {
    std::string text;
    if (!get(address, {}, text)) return "cannot fetch " + address;
    Playlist playlist = parsePlaylist(text, address);
    if (playlist.refused()) return playlist.reason;
    if (playlist.kind != Playlist::Kind::Media) return "a master inside a master";
    return fetchTrack(playlist.media, name, track);
  }

  // Fetches, decrypts and stores one resource; "" or what went wrong.
  std::string fetchPart(const std::string& address, const ByteRange& range,
                        const std::optional<Encryption>& encryption, const fs::path& file) {
    std::string bytes;
    if (!get(address, range, bytes)) return "cannot fetch " + address;
    if (encryption) {
      std::string& key = keys_[encryption->keyUri];
      if (key.empty() && !get(encryption->keyUri, {}, key)) return "no key";
      std::string plain;
      if (!decryptSegment(key, encryption->iv, bytes, plain)) return "cannot decrypt " + address;
      bytes = std::move(plain);
    }
    writeFile(file, bytes);
    return "";
  }

  std::string fetchTrack(const MediaPlaylist& media, const std::string& name, RemuxTrack& track) {
    std::vector<std::string> inits;
    for (size_t i = 0; i < media.initSections.size(); ++i) {
      const InitSection& init = media.initSections[i];
      fs::path file = work_ / (name + "-init" + std::to_string(i));
      if (auto error = fetchPart(init.uri, init.range, init.encryption, file); !error.empty())
        return error;
      inits.push_back(file.string());
    }
    for (const Segment& segment : media.segments) {
      fs::path file = work_ / (name + "-" + std::to_string(segment.sequence));
      if (auto error = fetchPart(segment.uri, segment.range, segment.encryption, file);
          !error.empty())
        return error;
      track.push_back(
          {file.string(),
           segment.initSection < 0 ? "" : inits[static_cast<size_t>(segment.initSection)],
           segment.discontinuity});
    }
    return "";
  }

  fs::path work_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::map<std::string, std::string> keys_;
  std::string chosen_;
};

// remuxToMp4 into the file `output`, opened (and created when missing) as
// the engine opens its temporary file: for writing only.
std::string remuxInto(const RemuxTrack& main, const RemuxTrack& audio, const fs::path& output,
                      const std::atomic<bool>* cancel = nullptr) {
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot open " + output.string();
  std::string error = remuxToMp4(main, audio, fd, cancel);
  ::close(fd);
  return error;
}

// ffmpeg's HLS muxer writes each IV even when it is the sequence number;
// without them the playlist asks for the default IVs.
void stripIvs(const fs::path& playlist) {
  std::string text = readFile(playlist);
  size_t at;
  while ((at = text.find(",IV=0x")) != std::string::npos) text.erase(at, 6 + 32);
  writeFile(playlist, text);
}

// The EXTINF and address lines of a media playlist, the addresses prefixed.
std::string segmentLines(const std::string& playlist, const std::string& prefix) {
  std::istringstream lines(playlist);
  std::string out, line;
  while (std::getline(lines, line)) {
    if (line.rfind("#EXTINF", 0) == 0) out += line + "\n";
    if (!line.empty() && line[0] != '#') out += prefix + line + "\n";
  }
  return out;
}

// The test streams, made once: ffmpeg takes a few seconds.
class HlsRemux : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new TempDir();
    made_ = makeMedia(media_->path());
  }
  static void TearDownTestSuite() { delete media_; }

  static std::string makeMedia(const fs::path& root) {
    for (auto [name, size, tone] :
         {std::tuple{"hi.mp4", "320x180", 440}, std::tuple{"lo.mp4", "160x90", 550},
          std::tuple{"second.mp4", "320x180", 660}}) {
      if (auto error = th::makeClip(root / name, size, tone); !error.empty()) return error;
    }
    auto seg = [&](const char* clip, const char* dir, std::vector<std::string> options,
                   const char* playlist = "index.m3u8") {
      return th::segment(root / clip, root / dir, options, playlist);
    };
    std::string key = std::string("0123456789abcdef");
    fs::create_directories(root / "aes");
    writeFile(root / "aes" / "key.bin", key);
    writeFile(root / "aes" / "keyinfo", "key.bin\n" + (root / "aes" / "key.bin").string() + "\n");
    std::string error;
    for (auto made : {
             seg("hi.mp4", "ts/hi", {}),
             seg("lo.mp4", "ts/lo", {}),
             seg("second.mp4", "ts/second", {}),
             seg("hi.mp4", "aes",
                 {"-hls_key_info_file", (root / "aes" / "keyinfo").string(), "-hls_flags",
                  "periodic_rekey", "-start_number", "5"}),
             seg("hi.mp4", "aes-plain", {"-start_number", "5"}),
             seg("hi.mp4", "fmp4",
                 {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"}),
             seg("hi.mp4", "single", {"-hls_flags", "single_file"}),
             seg("hi.mp4", "audio",
                 {"-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes", "-master_pl_name",
                  "master.m3u8", "-hls_segment_filename", (root / "audio" / "s%v_%d.ts").string()},
                 "p%v.m3u8"),
         }) {
      if (!made.empty() && error.empty()) error = made;
    }
    if (!error.empty()) return error;
    stripIvs(root / "aes" / "index.m3u8");
    writeFile(root / "ts" / "master.m3u8",
              "#EXTM3U\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90\nlo/index.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x180\nhi/index.m3u8\n");
    // Two clips in one playlist: the second's timestamps start again.
    std::string joined = segmentLines(readFile(root / "ts" / "hi" / "index.m3u8"), "hi/");
    std::string second = segmentLines(readFile(root / "ts" / "second" / "index.m3u8"), "second/");
    writeFile(root / "ts" / "joined.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + joined +
                                               "#EXT-X-DISCONTINUITY\n" + second +
                                               "#EXT-X-ENDLIST\n");
    return "";
  }

  static TempDir* media_;
  static std::string made_;
};
TempDir* HlsRemux::media_ = nullptr;
std::string HlsRemux::made_;

struct StreamCase {
  const char* name;
  const char* playlist;                           // under the media folder
  std::vector<const char*> clips;                 // the source clips, in playing order
  std::vector<std::vector<std::string>> sources;  // ffmpeg inputs whose packets follow each other
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class HlsRemuxStreams : public HlsRemux, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(HlsRemuxStreams, GivesTheSourcesPacketsInOneMp4) {
  ASSERT_EQ(made_, "");
  const StreamCase& c = GetParam();
  const fs::path root = media_->path();
  TempDir work;
  Fetcher fetcher(root, work.path());
  RemuxTrack main, audio;
  ASSERT_EQ(fetcher.fetchStream(fetcher.url(c.playlist), main, audio), "");
  const fs::path output = work / "out.mp4";
  ASSERT_EQ(remuxInto(main, audio, output), "");

  EXPECT_EQ(th::probeStreams(output), th::probeStreams(root / c.clips[0]));
  // TS keeps no edit list, so the audio of a TS stream is longer than the
  // clip's by its encoder delay: the whole duration is compared with
  // ffmpeg's own copy of the stream, the video's with the clips'. After a
  // discontinuity the next run starts where the longer stream ended, so the
  // video may gain up to a frame per run.
  double clipsVideo = 0;
  for (const char* clip : c.clips) clipsVideo += th::probeVideoDuration(root / clip);
  EXPECT_NEAR(th::probeVideoDuration(output), clipsVideo, c.clips.size() / 25.0);
  double copies = 0, copiesAudio = 0;
  int copy = 0;
  // Sizes and hashes per stream; timestamps are compared only for order,
  // since the remux moves each run of segments to its own place in time.
  std::map<int, std::vector<std::string>> want;
  for (const auto& source : c.sources) {
    std::vector<std::string> inputs;
    // The key's name is not one that ffmpeg's playlist reader takes by default.
    for (const auto& input : source)
      inputs.insert(inputs.end(), {"-allowed_extensions", "ALL", "-i", (root / input).string()});
    fs::path copyFile = work / ("copy" + std::to_string(++copy) + ".mp4");
    ASSERT_EQ(th::copyToMp4(inputs, copyFile), "");
    copies += th::probeDuration(copyFile);
    copiesAudio += th::probeAudioDuration(copyFile);
    auto packets = th::framePackets(inputs);
    ASSERT_TRUE(packets);
    for (const auto& [stream, list] : *packets)
      for (const auto& packet : list) want[stream].push_back(packet.sizeAndHash);
  }
  EXPECT_NEAR(th::probeDuration(output), copies, 1.0 / 25);
  // The sound as long as in ffmpeg's copies, not an AAC frame missing; after
  // a discontinuity it may wait for the video's last frame.
  ASSERT_GT(copiesAudio, 0);
  EXPECT_NEAR(th::probeAudioDuration(output), copiesAudio,
              th::kAudioFrame / 2 + (c.sources.size() - 1) / 25.0);
  auto got = th::framePackets({"-i", output.string()});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), want.size());
  for (const auto& [stream, list] : *got) {
    std::vector<std::string> hashes;
    for (size_t i = 0; i < list.size(); ++i) {
      hashes.push_back(list[i].sizeAndHash);
      if (i > 0) {
        EXPECT_LT(list[i - 1].dts, list[i].dts) << "stream " << stream << " packet " << i;
      }
    }
    EXPECT_EQ(hashes, want[stream]) << "stream " << stream;
  }
  // Faststart: the index comes before the media data.
  std::string bytes = readFile(output);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

INSTANTIATE_TEST_SUITE_P(
    Hls, HlsRemuxStreams,
    ::testing::Values(
        StreamCase{
            "TsMasterWithTwoQualities", "ts/master.m3u8", {"hi.mp4"}, {{"ts/hi/index.m3u8"}}},
        StreamCase{"Aes128WithSequenceIvs", "aes/index.m3u8", {"hi.mp4"}, {{"aes/index.m3u8"}}},
        StreamCase{"Fmp4WithInitSection", "fmp4/index.m3u8", {"hi.mp4"}, {{"fmp4/index.m3u8"}}},
        StreamCase{"ByteRangesOfOneFile", "single/index.m3u8", {"hi.mp4"}, {{"single/index.m3u8"}}},
        StreamCase{"SeparateAudioRendition",
                   "audio/master.m3u8",
                   {"hi.mp4"},
                   {{"audio/p0.m3u8", "audio/p1.m3u8"}}},
        StreamCase{"DiscontinuityKeepsTimeRising",
                   "ts/joined.m3u8",
                   {"hi.mp4", "second.mp4"},
                   {{"ts/hi/index.m3u8"}, {"ts/second/index.m3u8"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HlsRemux, ChoosesTheHigherQuality) {
  ASSERT_EQ(made_, "");
  TempDir work;
  Fetcher fetcher(media_->path(), work.path());
  RemuxTrack main, audio;
  ASSERT_EQ(fetcher.fetchStream(fetcher.url("ts/master.m3u8"), main, audio), "");
  EXPECT_EQ(fetcher.chosenVariant(), fetcher.url("ts/hi/index.m3u8"));
  EXPECT_TRUE(audio.empty());
}

// ffmpeg's HLS muxer writes the same segments with and without encryption.
TEST_F(HlsRemux, DecryptsEverySegmentExactly) {
  ASSERT_EQ(made_, "");
  TempDir work;
  Fetcher fetcher(media_->path(), work.path());
  RemuxTrack main, audio;
  ASSERT_EQ(fetcher.fetchStream(fetcher.url("aes/index.m3u8"), main, audio), "");
  ASSERT_EQ(main.size(), 4u);
  for (size_t i = 0; i < main.size(); ++i) {
    std::string plain =
        readFile(media_->path() / "aes-plain" / ("index" + std::to_string(i + 5) + ".ts"));
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(readFile(main[i].file) == plain) << "segment " << i + 5;
  }
}

TEST_F(HlsRemux, DecryptsInPiecesAndRefusesBrokenInput) {
  ASSERT_EQ(made_, "");
  const std::string key = "0123456789abcdef";
  const std::string cipher = readFile(media_->path() / "aes" / "index6.ts");
  const std::string plain = readFile(media_->path() / "aes-plain" / "index6.ts");
  ASSERT_FALSE(plain.empty());
  const auto iv = sequenceIv(6);
  for (size_t piece : {1, 7, 16, 4099}) {
    SegmentDecryptor decryptor(key, iv);
    std::string out;
    for (size_t at = 0; at < cipher.size(); at += piece)
      ASSERT_TRUE(decryptor.update(std::string_view(cipher).substr(at, piece), out));
    ASSERT_TRUE(decryptor.finish(out));
    EXPECT_TRUE(out == plain) << "pieces of " << piece;
  }
  std::string out;
  EXPECT_FALSE(decryptSegment(key, iv, cipher.substr(0, cipher.size() - 1), out));
  EXPECT_FALSE(decryptSegment(key.substr(0, 15), iv, cipher, out));
  bool ok = decryptSegment("fedcba9876543210", iv, cipher, out);
  EXPECT_TRUE(!ok || out != plain);
  EXPECT_TRUE(decryptSegment(key, iv, "", out) == false);  // no padding block at all
}

// The output is the caller's open file, whatever its name has become: the
// remux neither follows a link put in its place nor brings the name back.
TEST_F(HlsRemux, WritesThroughTheDescriptorWhateverTheName) {
  ASSERT_EQ(made_, "");
  TempDir work;
  Fetcher fetcher(media_->path(), work.path());
  RemuxTrack main, audio;
  ASSERT_EQ(fetcher.fetchStream(fetcher.url("ts/hi/index.m3u8"), main, audio), "");
  const fs::path part = work / "clip.mp4.part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  writeFile(work / "victim", "keep me");
  fs::rename(part, work / "moved");
  fs::create_symlink(work / "victim", part);
  const std::string error = remuxToMp4(main, audio, fd);
  ::close(fd);
  ASSERT_EQ(error, "");
  EXPECT_EQ(readFile(work / "victim"), "keep me");
  EXPECT_TRUE(fs::is_symlink(part));
  EXPECT_EQ(th::probeStreams(work / "moved"), th::probeStreams(media_->path() / "hi.mp4"));
  const std::string bytes = readFile(work / "moved");
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

  // Unlinked before the remux (a task that ended meanwhile): no file appears.
  fs::remove(part);
  const int fd2 = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd2, 0);
  fs::remove(part);
  EXPECT_EQ(remuxToMp4(main, audio, fd2), "");
  ::close(fd2);
  EXPECT_FALSE(fs::exists(part));
}

// A failed remux leaves its output empty, and removes nothing: the file is
// the caller's.
TEST_F(HlsRemux, FailuresLeaveTheOutputEmpty) {
  ASSERT_EQ(made_, "");
  const fs::path ts = media_->path() / "ts" / "hi";
  TempDir work;
  writeFile(work / "garbage", std::string(100'000, '\x5a'));
  auto segmentFile = [](const fs::path& file) { return RemuxSegment{file.string(), "", false}; };
  auto good = [&](int i) { return segmentFile(ts / ("index" + std::to_string(i) + ".ts")); };
  std::atomic<bool> stopped{true};
  struct {
    const char* name;
    RemuxTrack main;
    const std::atomic<bool>* cancel;
  } cases[] = {
      {"no segments", {}, nullptr},
      {"not media", {segmentFile(work / "garbage")}, nullptr},
      {"missing segment", {good(0), segmentFile(work / "missing.ts"), good(2)}, nullptr},
      {"stopped", {good(0), good(1)}, &stopped},
  };
  for (const auto& c : cases) {
    const fs::path output = work / "out.mp4";
    writeFile(output, "what was there before");
    EXPECT_NE(remuxInto(c.main, {}, output, c.cancel), "") << c.name;
    EXPECT_TRUE(fs::exists(output)) << c.name;
    EXPECT_EQ(readFile(output), "") << c.name;
  }
  // No regular file to write to.
  EXPECT_EQ(remuxToMp4({good(0)}, {}, -1), "no output file");
  const int folder = ::open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(remuxToMp4({good(0)}, {}, folder), "no output file");
  ::close(folder);
}

}  // namespace
}  // namespace vumbrel::engine::hls
