// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// HLS playlists (master and media) as the engine downloads them: only whole
// (ended) streams, unencrypted or AES-128. Every address in a parsed playlist
// is absolute, resolved against the playlist's own final address.
namespace vumbrel::engine::hls {

// Limits that keep hostile input bounded.
inline constexpr std::size_t kMaxPlaylistBytes = 16 << 20;
inline constexpr std::size_t kMaxLineBytes = 16 << 10;
inline constexpr std::size_t kMaxSegments = 100'000;
inline constexpr std::size_t kMaxVariants = 1'000;

// Whether a reply is a playlist: by its content type (parameters ignored,
// case-insensitive), or by a body that starts with "#EXTM3U" after an
// optional UTF-8 byte-order mark.
bool isPlaylistContentType(std::string_view contentType);
bool startsLikePlaylist(std::string_view body);
bool isPlaylistReply(std::string_view contentType, std::string_view body);

// Resolves `reference` (absolute or relative) against `base` with libcurl's
// URL parser; nullopt when either is unusable or the result is not an
// http, https, ftp or ftps address.
std::optional<std::string> resolveUri(const std::string& base, const std::string& reference);

struct Variant {
  std::string uri;
  int64_t bandwidth = 0;
  std::string codecs;
  std::string audioGroup;  // AUDIO="..." of its EXT-X-STREAM-INF, or ""
};

struct AudioRendition {
  std::string groupId;
  std::string name;
  std::string language;
  std::string uri;  // "" when the audio is inside the variants' own stream
  bool isDefault = false;
  bool autoSelect = false;
};

struct MasterPlaylist {
  std::vector<Variant> variants;      // in playlist order
  std::vector<AudioRendition> audio;  // EXT-X-MEDIA TYPE=AUDIO, in order
};

// A part of a resource: `length` bytes from `offset`; length -1 is the whole.
struct ByteRange {
  int64_t offset = 0;
  int64_t length = -1;
  bool whole() const { return length < 0; }
};

// How a segment (or an init section) is encrypted.
struct Encryption {
  std::string keyUri;          // the 16-byte key's address
  std::array<uint8_t, 16> iv;  // given by the tag, else the sequence number
};

// An EXT-X-MAP: the fMP4 initialisation section of the segments after it.
struct InitSection {
  std::string uri;
  ByteRange range;
  std::optional<Encryption> encryption;
};

struct Segment {
  std::string uri;
  ByteRange range;
  double duration = 0;         // seconds, from EXTINF
  int64_t sequence = 0;        // media sequence number
  bool discontinuity = false;  // an EXT-X-DISCONTINUITY comes before it
  int initSection = -1;        // index into MediaPlaylist::initSections, or -1
  std::optional<Encryption> encryption;
};

struct MediaPlaylist {
  int64_t mediaSequence = 0;
  double targetDuration = 0;
  std::vector<InitSection> initSections;
  std::vector<Segment> segments;  // in playback order
  double totalDuration() const;
};

enum class Refusal {
  None,
  NotPlaylist,            // no "#EXTM3U" first line
  NotHls,                 // an extended M3U list without any EXT-X- tag: a plain file
  TooLarge,               // over the limits above
  Malformed,              // a tag, attribute or address that cannot be used
  Live,                   // a media playlist without EXT-X-ENDLIST
  UnsupportedEncryption,  // SAMPLE-AES, a key format other than identity, ...
  Empty,                  // no variant or no segment
};

// What a playlist's text says: a master or a media playlist, or a refusal
// with a short English reason for the task's log.
struct Playlist {
  enum class Kind { Master, Media } kind = Kind::Media;
  MasterPlaylist master;
  MediaPlaylist media;
  Refusal refusal = Refusal::None;
  std::string reason;
  bool refused() const { return refusal != Refusal::None; }
};

// Parses `text`, the body of the playlist whose final address (after
// redirects) is `baseUrl`. Never throws; anything it cannot use is a refusal.
Playlist parsePlaylist(std::string_view text, const std::string& baseUrl);

// The choice in a master playlist: the variant with the highest BANDWIDTH
// (the first of equals), and the audio rendition of its AUDIO group that has
// an address of its own (DEFAULT=YES first, then AUTOSELECT=YES, then the
// first); no rendition when the group's default plays from the variant.
// The pointers point into `master`.
struct Choice {
  const Variant* variant = nullptr;
  const AudioRendition* audio = nullptr;
};
Choice chooseVariant(const MasterPlaylist& master);

}  // namespace vumbrel::engine::hls
