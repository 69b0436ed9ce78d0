// SPDX-License-Identifier: MIT
#include "hls_playlist.h"

#include <memory>

#include "curl_util.h"
#include "hls_attributes.h"
#include "text/ascii.h"

namespace vumbrel::engine::hls {
namespace {

// The UTF-8 byte-order mark, which both startsLikePlaylist and parsePlaylist skip once before
// checking for "#EXTM3U".
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Strips spaces and tabs from both ends, and also a trailing '\r', so lines ending in CRLF compare
// equal to their LF forms; a leading '\r' is kept.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// "#TAG:value" -> value when `line` is that tag (with or without a value).
std::optional<std::string_view> tagValue(std::string_view line, std::string_view tag) {
  // The prefix must be followed by ':' or by nothing, so "#EXT-X-MEDIA-SEQUENCE:5" tested against
  // "#EXT-X-MEDIA" leaves "-SEQUENCE:5", starts with '-', and gives nullopt; a bare tag gives an
  // empty value rather than nullopt.
  if (line.substr(0, tag.size()) != tag) return std::nullopt;
  std::string_view rest = line.substr(tag.size());
  if (rest.empty()) return rest;
  if (rest.front() != ':') return std::nullopt;
  return rest.substr(1);
}

// Whether a line of `text` is an EXT-X- tag; every HLS playlist has one
// (EXT-X-TARGETDURATION or EXT-X-STREAM-INF), an M3U list of files none.
bool hasHlsTag(std::string_view text) {
  // Walks the remaining text line by line; when no '\n' is left, substr(0, npos) takes the whole
  // rest as the last line and the loop ends.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (trim(text.substr(0, end)).substr(0, 7) == "#EXT-X-") return true;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return false;
}

// The parse of one playlist, line by line.
class Parser {
 public:
  // Both references are held, not copied, so baseUrl and out must outlive the Parser;
  // parsePlaylist keeps both as locals around it.
  Parser(const std::string& baseUrl, Playlist& out) : base_(baseUrl), out_(out) {}

  // False once the playlist is refused.
  bool line(std::string_view text);
  void finish();

 private:
  // Records the first refusal and returns false, so a handler can end with `return refuse(...)`
  // and line() then tells parsePlaylist to stop.
  bool refuse(Refusal refusal, std::string reason) {
    out_.refusal = refusal;
    out_.reason = std::move(reason);
    return false;
  }
  bool setKind(Playlist::Kind kind);
  bool resolve(std::string_view reference, std::string& into);
  bool streamInf(std::string_view value);
  bool media(std::string_view value);
  bool extinf(std::string_view value);
  bool byteRange(std::string_view value);
  bool key(std::string_view value);
  bool map(std::string_view value);
  bool uriLine(std::string_view text);
  std::optional<Encryption> currentEncryption(int64_t sequence) const;

  const std::string& base_;
  Playlist& out_;
  // Set by the first tag or address that implies a kind; until then out_.kind keeps its default,
  // Media.
  bool kindKnown_ = false;
  // Read only in finish(): a media playlist without EXT-X-ENDLIST is refused as live.
  bool endList_ = false;
  // Media: what applies to the next segment.
  std::optional<double> duration_;
  std::optional<RangeSpec> range_;
  bool discontinuity_ = false;
  // Unlike the per-segment fields, the key and IV stay in force for every later segment until
  // another EXT-X-KEY replaces or clears them.
  std::optional<std::string> keyUri_;
  std::optional<std::array<uint8_t, 16>> keyIv_;
  // Index of the latest EXT-X-MAP in out_.media.initSections, -1 before any; it carries over to
  // every following segment.
  int initSection_ = -1;
  // Master: the EXT-X-STREAM-INF waiting for its address.
  std::optional<Variant> pendingVariant_;
};

// Rejects a tag whose kind contradicts one seen earlier; repeating the same kind is accepted.
bool Parser::setKind(Playlist::Kind kind) {
  if (kindKnown_ && out_.kind != kind)
    return refuse(Refusal::Malformed, "master and media tags in one playlist");
  kindKnown_ = true;
  out_.kind = kind;
  return true;
}

// `into` is written only on success; an address libcurl cannot resolve, or one with another
// scheme, refuses the playlist as Malformed.
bool Parser::resolve(std::string_view reference, std::string& into) {
  auto resolved = resolveUri(base_, std::string(reference));
  if (!resolved) return refuse(Refusal::Malformed, "unusable address: " + std::string(reference));
  into = std::move(*resolved);
  return true;
}

// A second EXT-X-STREAM-INF before an address replaces the pending one; only the next non-tag line
// attaches a URI to it.
bool Parser::streamInf(std::string_view value) {
  if (!setKind(Playlist::Kind::Master)) return false;
  auto attributes = AttributeList::parse(value);
  if (!attributes) return refuse(Refusal::Malformed, "bad EXT-X-STREAM-INF");
  auto bandwidth = parseDecimal(attributes->getOr("BANDWIDTH", ""));
  if (!bandwidth) return refuse(Refusal::Malformed, "EXT-X-STREAM-INF without BANDWIDTH");
  Variant variant;
  variant.bandwidth = *bandwidth;
  variant.codecs = attributes->getOr("CODECS", "");
  variant.audioGroup = attributes->getOr("AUDIO", "");
  pendingVariant_ = std::move(variant);
  return true;
}

bool Parser::media(std::string_view value) {
  if (!setKind(Playlist::Kind::Master)) return false;
  auto attributes = AttributeList::parse(value);
  if (!attributes) return refuse(Refusal::Malformed, "bad EXT-X-MEDIA");
  if (attributes->getOr("TYPE", "") != "AUDIO") return true;
  if (out_.master.audio.size() >= kMaxVariants)
    return refuse(Refusal::TooLarge, "too many renditions");
  AudioRendition rendition;
  rendition.groupId = attributes->getOr("GROUP-ID", "");
  rendition.name = attributes->getOr("NAME", "");
  rendition.language = attributes->getOr("LANGUAGE", "");
  rendition.isDefault = attributes->getOr("DEFAULT", "") == "YES";
  rendition.autoSelect = attributes->getOr("AUTOSELECT", "") == "YES";
  if (auto uri = attributes->get("URI"); uri && !resolve(*uri, rendition.uri)) return false;
  out_.master.audio.push_back(std::move(rendition));
  return true;
}

// Only the text before the first comma, where the title starts, is the duration: "9.009,Intro"
// parses "9.009"; without a comma, find gives npos and the whole value is used.
bool Parser::extinf(std::string_view value) {
  if (!setKind(Playlist::Kind::Media)) return false;
  auto duration = parseDuration(trim(value.substr(0, value.find(','))));
  if (!duration) return refuse(Refusal::Malformed, "bad EXTINF");
  duration_ = *duration;
  return true;
}

// The offset may be absent here; uriLine then derives it from the previous segment.
bool Parser::byteRange(std::string_view value) {
  if (!setKind(Playlist::Kind::Media)) return false;
  range_ = parseRangeSpec(value);
  if (!range_) return refuse(Refusal::Malformed, "bad EXT-X-BYTERANGE");
  return true;
}

// Key state applies to segments after this tag, so METHOD=NONE clears it for them without touching
// earlier segments.
bool Parser::key(std::string_view value) {
  if (!setKind(Playlist::Kind::Media)) return false;
  auto attributes = AttributeList::parse(value);
  if (!attributes) return refuse(Refusal::Malformed, "bad EXT-X-KEY");
  std::string method = attributes->getOr("METHOD", "");
  if (method == "NONE") {
    keyUri_.reset();
    keyIv_.reset();
    return true;
  }
  if (method != "AES-128")
    return refuse(Refusal::UnsupportedEncryption, "encryption method " + method);
  // KEYFORMAT defaults to "identity", so the dereference in the message runs only when the
  // attribute is present.
  if (attributes->getOr("KEYFORMAT", "identity") != "identity")
    return refuse(Refusal::UnsupportedEncryption, "key format " + *attributes->get("KEYFORMAT"));
  auto uri = attributes->get("URI");
  if (!uri) return refuse(Refusal::Malformed, "EXT-X-KEY without URI");
  keyUri_.emplace();
  if (!resolve(*uri, *keyUri_)) return false;
  // Reset so an IV from an earlier EXT-X-KEY is not reused with a key tag that gives none.
  keyIv_.reset();
  if (auto iv = attributes->get("IV")) {
    keyIv_ = parseIv(*iv);
    if (!keyIv_) return refuse(Refusal::Malformed, "bad IV");
  }
  return true;
}

// Without an explicit IV, the IV comes from the sequence number via sequenceIv, so each segment
// gets its own.
std::optional<Encryption> Parser::currentEncryption(int64_t sequence) const {
  if (!keyUri_) return std::nullopt;
  return Encryption{*keyUri_, keyIv_ ? *keyIv_ : sequenceIv(sequence)};
}

bool Parser::map(std::string_view value) {
  if (!setKind(Playlist::Kind::Media)) return false;
  auto attributes = AttributeList::parse(value);
  if (!attributes) return refuse(Refusal::Malformed, "bad EXT-X-MAP");
  auto& sections = out_.media.initSections;
  if (sections.size() >= kMaxSegments) return refuse(Refusal::TooLarge, "too many EXT-X-MAP");
  InitSection section;
  auto uri = attributes->get("URI");
  if (!uri) return refuse(Refusal::Malformed, "EXT-X-MAP without URI");
  if (!resolve(*uri, section.uri)) return false;
  if (auto range = attributes->get("BYTERANGE")) {
    auto parsed = parseRangeSpec(*range);
    if (!parsed) return refuse(Refusal::Malformed, "bad EXT-X-MAP BYTERANGE");
    section.range = ByteRange{parsed->offset.value_or(0), parsed->length};
  }
  // The init section is encrypted with the sequence number the next segment will get:
  // mediaSequence 10 with 3 segments so far gives 13.
  int64_t next = out_.media.mediaSequence + static_cast<int64_t>(out_.media.segments.size());
  section.encryption = currentEncryption(next);
  sections.push_back(std::move(section));
  // Later segments refer to this section by index until another EXT-X-MAP appears.
  initSection_ = static_cast<int>(sections.size() - 1);
  return true;
}

bool Parser::uriLine(std::string_view text) {
  // In a master playlist each address completes the pending variant; an address before any
  // kind-fixing tag makes the playlist a media one.
  if (kindKnown_ && out_.kind == Playlist::Kind::Master) {
    if (!pendingVariant_) return refuse(Refusal::Malformed, "an address without EXT-X-STREAM-INF");
    if (out_.master.variants.size() >= kMaxVariants)
      return refuse(Refusal::TooLarge, "too many variants");
    if (!resolve(text, pendingVariant_->uri)) return false;
    out_.master.variants.push_back(std::move(*pendingVariant_));
    pendingVariant_.reset();
    return true;
  }
  if (!setKind(Playlist::Kind::Media)) return false;
  auto& segments = out_.media.segments;
  if (segments.size() >= kMaxSegments) return refuse(Refusal::TooLarge, "too many segments");
  Segment segment;
  if (!resolve(text, segment.uri)) return false;
  segment.duration = duration_.value_or(0);
  // Sequence numbers count from EXT-X-MEDIA-SEQUENCE in segment order, which is why that tag is
  // refused once a segment exists.
  segment.sequence = out_.media.mediaSequence + static_cast<int64_t>(segments.size());
  segment.discontinuity = discontinuity_;
  segment.initSection = initSection_;
  segment.encryption = currentEncryption(segment.sequence);
  if (range_) {
    segment.range.length = range_->length;
    if (range_->offset) {
      segment.range.offset = *range_->offset;
    } else {
      // Without an offset, the range follows the previous segment's range of
      // the same resource.
      if (segments.empty() || segments.back().range.whole() || segments.back().uri != segment.uri)
        return refuse(Refusal::Malformed, "EXT-X-BYTERANGE without offset or predecessor");
      // Example: the previous range of the same URI at offset 1000 with length 500 makes this one
      // start at 1500.
      segment.range.offset = segments.back().range.offset + segments.back().range.length;
    }
  }
  segments.push_back(std::move(segment));
  duration_.reset();
  range_.reset();
  discontinuity_ = false;
  return true;
}

// Tag tests are exact up to ':' or the end, so "#EXT-X-MEDIA" is tested before
// "#EXT-X-MEDIA-SEQUENCE" without catching it; a line starting with anything other than '#' is an
// address.
bool Parser::line(std::string_view text) {
  text = trim(text);
  if (text.empty()) return true;
  if (text.front() != '#') return uriLine(text);
  if (auto v = tagValue(text, "#EXTINF")) return extinf(*v);
  if (auto v = tagValue(text, "#EXT-X-BYTERANGE")) return byteRange(*v);
  if (auto v = tagValue(text, "#EXT-X-KEY")) return key(*v);
  if (auto v = tagValue(text, "#EXT-X-MAP")) return map(*v);
  if (auto v = tagValue(text, "#EXT-X-STREAM-INF")) return streamInf(*v);
  if (auto v = tagValue(text, "#EXT-X-MEDIA")) return media(*v);
  if (tagValue(text, "#EXT-X-I-FRAME-STREAM-INF")) return setKind(Playlist::Kind::Master);
  if (tagValue(text, "#EXT-X-DISCONTINUITY")) {
    discontinuity_ = true;
    return setKind(Playlist::Kind::Media);
  }
  if (tagValue(text, "#EXT-X-ENDLIST")) {
    endList_ = true;
    return setKind(Playlist::Kind::Media);
  }
  if (auto v = tagValue(text, "#EXT-X-MEDIA-SEQUENCE")) {
    if (!setKind(Playlist::Kind::Media)) return false;
    auto sequence = parseDecimal(*v);
    // A later value would renumber segments already stored, so it is refused as well as an
    // unparsable one.
    if (!sequence || !out_.media.segments.empty())
      return refuse(Refusal::Malformed, "bad EXT-X-MEDIA-SEQUENCE");
    out_.media.mediaSequence = *sequence;
    return true;
  }
  if (auto v = tagValue(text, "#EXT-X-TARGETDURATION")) {
    if (!setKind(Playlist::Kind::Media)) return false;
    auto target = parseDuration(*v);
    if (!target) return refuse(Refusal::Malformed, "bad EXT-X-TARGETDURATION");
    out_.media.targetDuration = *target;
    return true;
  }
  return true;  // another tag or a comment
}

// Refusals here do not stop anything, since parsing is done. A pending STREAM-INF without an
// address is dropped. A media playlist is first checked for ENDLIST, so an empty unended one
// reports Live, not Empty.
void Parser::finish() {
  if (out_.kind == Playlist::Kind::Master) {
    if (out_.master.variants.empty()) refuse(Refusal::Empty, "no variant");
    return;
  }
  if (!endList_) {
    refuse(Refusal::Live, "a live playlist (no EXT-X-ENDLIST)");
    return;
  }
  if (out_.media.segments.empty()) refuse(Refusal::Empty, "no segment");
}

}  // namespace

bool isPlaylistContentType(std::string_view contentType) {
  // Parameters after ';' are cut and the rest trimmed: "Application/X-MpegURL; charset=utf-8"
  // matches.
  std::string_view type = trim(contentType.substr(0, contentType.find(';')));
  return equalsNoCase(type, "application/vnd.apple.mpegurl") ||
         equalsNoCase(type, "application/x-mpegurl") || equalsNoCase(type, "audio/mpegurl");
}

// A prefix check only; parsePlaylist insists that the trimmed first line is exactly "#EXTM3U".
bool startsLikePlaylist(std::string_view body) {
  if (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
  return body.substr(0, 7) == "#EXTM3U";
}

bool isPlaylistReply(std::string_view contentType, std::string_view body) {
  return isPlaylistContentType(contentType) || startsLikePlaylist(body);
}

std::optional<std::string> resolveUri(const std::string& base, const std::string& reference) {
  // An embedded NUL would cut the string at c_str(), so such input is rejected rather than
  // half-used.
  if (reference.empty() || reference.find('\0') != std::string::npos ||
      base.find('\0') != std::string::npos)
    return std::nullopt;
  CurlUrl url(curl_url());
  // Setting the reference on a handle that already holds the base makes libcurl resolve it
  // relative to that base; an absolute reference replaces it.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlString scheme(raw);
  std::string_view s = scheme.get();
  // Only these schemes are accepted; any other resolved address is refused.
  if (s != "http" && s != "https" && s != "ftp" && s != "ftps") return std::nullopt;
  if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlString whole(raw);
  return std::string(whole.get());
}

double MediaPlaylist::totalDuration() const {
  double total = 0;
  // Segments without EXTINF were stored with duration 0 and add nothing.
  for (const auto& segment : segments) total += segment.duration;
  return total;
}

Playlist parsePlaylist(std::string_view text, const std::string& baseUrl) {
  Playlist out;
  // Size is checked before any scan, so an oversized body is never split into lines.
  if (text.size() > kMaxPlaylistBytes) {
    out.refusal = Refusal::TooLarge;
    out.reason = "playlist too large";
    return out;
  }
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  Parser parser(baseUrl, out);
  bool first = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Checked on the untrimmed line, the first line included.
    if (line.size() > kMaxLineBytes) {
      out.refusal = Refusal::TooLarge;
      out.reason = "line too long";
      return out;
    }
    if (first) {
      // The first line must be exactly "#EXTM3U" after trimming; a leading blank line is refused
      // too.
      if (trim(line) != "#EXTM3U") {
        out.refusal = Refusal::NotPlaylist;
        out.reason = "no #EXTM3U";
        return out;
      }
      first = false;
      // Scans everything after the first line once, before parsing, to tell an HLS playlist from a
      // plain M3U list.
      if (!hasHlsTag(text)) {
        // Players' lists of songs or radio stations: #EXTINF lines, no stream.
        out.refusal = Refusal::NotHls;
        out.reason = "an M3U list without HLS tags";
        return out;
      }
      continue;
    }
    if (!parser.line(line)) return out;
  }
  // Still true only when nothing followed the byte-order mark.
  if (first) {
    out.refusal = Refusal::NotPlaylist;
    out.reason = "empty";
    return out;
  }
  parser.finish();
  return out;
}

Choice chooseVariant(const MasterPlaylist& master) {
  Choice choice;
  for (const auto& variant : master.variants)
    if (!choice.variant || variant.bandwidth > choice.variant->bandwidth) choice.variant = &variant;
  if (!choice.variant || choice.variant->audioGroup.empty()) return choice;
  const AudioRendition* preferred = nullptr;
  // Pass 0 takes the group's first DEFAULT=YES rendition, pass 1 the first AUTOSELECT=YES, pass 2
  // any in the group; the loop stops at the first pass that finds one.
  for (int pass = 0; pass < 3 && !preferred; ++pass) {
    for (const auto& rendition : master.audio) {
      if (rendition.groupId != choice.variant->audioGroup) continue;
      if (pass == 0 && !rendition.isDefault) continue;
      if (pass == 1 && !rendition.autoSelect) continue;
      preferred = &rendition;
      break;
    }
  }
  // If the preferred rendition has no URI, no audio is chosen even when another rendition of the
  // group has one.
  if (preferred && !preferred->uri.empty()) choice.audio = preferred;
  return choice;
}

}  // namespace vumbrel::engine::hls
