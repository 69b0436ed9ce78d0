// SPDX-License-Identifier: MIT
#include "stream_extract.h"

#include <algorithm>
#include <unordered_set>

#include "address.h"
#include "html_scan.h"
#include "json_ld.h"
#include "text/ascii.h"

namespace vumbrel::resolver {
namespace {

// Where a candidate came from; only Link candidates must carry a video extension to be kept, and
// only OpenGraph ones can be dropped by og:video:type.
enum class Source { Media, OpenGraph, JsonLd, Link };

// Each candidate is resolved against the base, so their number times the
// base's length is the work one page can ask for: both are bounded. No real
// page offers more candidates, nor addresses longer than browsers handle well.
constexpr size_t kMaxCandidates = 20'000;
constexpr size_t kMaxAddressBytes = 8 * 1024;

// `dropped` is set only by a later og:video:type tag, so candidates are marked rather than erased
// while the page is scanned.
struct Candidate {
  std::string reference;
  Source source;
  bool dropped = false;
};

// Returns the text without surrounding blanks, lowered, so " Video/MP4 " compares as "video/mp4";
// all-blank text gives "".
std::string trimmedLower(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n\f");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n\f");
  std::string out(text.substr(b, e - b + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return toLowerAscii(c); });
  return out;
}

// Any mpegurl type (HLS) or DASH counts as a playlist; type is expected lowered.
bool isPlaylistType(std::string_view type) {
  return type.find("mpegurl") != std::string_view::npos || type == "application/dash+xml";
}

// HLS playlists, which the engine downloads (other playlists it cannot).
bool isHlsType(std::string_view type) {
  return type == "application/x-mpegurl" || type == "application/vnd.apple.mpegurl";
}

// Collects the candidates of one page in document order.
class Collector {
 public:
  std::vector<Candidate> candidates;
  std::string baseHref;
  bool haveBase = false;

  // Only the first <base> with an href counts; later ones are ignored.
  void startTag(const HtmlTag& tag) {
    if (tag.name == "base") {
      const std::string* href = tag.attribute("href");
      if (href && !haveBase) {
        baseHref = *href;
        haveBase = true;
      }
    } else if (tag.name == "video") {
      // A depth rather than a flag, so a nested </video> does not end the outer one.
      ++videoDepth_;
      addFrom(tag, "src", Source::Media);
    } else if (tag.name == "source" && videoDepth_ > 0) {
      const std::string* type = tag.attribute("type");
      const std::string lower = type ? trimmedLower(*type) : std::string();
      // A <source> with no type is kept; "application/dash+xml" is left out,
      // "application/x-mpegURL" kept once lowered.
      if (!isPlaylistType(lower) || isHlsType(lower)) addFrom(tag, "src", Source::Media);
    } else if (tag.name == "a") {
      addFrom(tag, "href", Source::Link);
    } else if (tag.name == "meta") {
      meta(tag);
    }
  }

  void endTag(std::string_view name) {
    if (name == "video" && videoDepth_ > 0) --videoDepth_;
  }

  void script(const HtmlTag& tag, std::string_view content) {
    const std::string* type = tag.attribute("type");
    if (!type || trimmedLower(*type) != "application/ld+json") return;
    for (auto& url : jsonContentUrls(content)) {
      // Contents past the cap are dropped without error.
      if (candidates.size() < kMaxCandidates)
        candidates.push_back({std::move(url), Source::JsonLd});
    }
  }

 private:
  void addFrom(const HtmlTag& tag, std::string_view attribute, Source source) {
    const std::string* value = tag.attribute(attribute);
    if (value && !value->empty() && candidates.size() < kMaxCandidates)
      candidates.push_back({*value, source});
  }

  // og:video starts a group that og:video:url and og:video:secure_url join;
  // og:video:type speaks for the whole group.
  void meta(const HtmlTag& tag) {
    // Falls back to "name" where "property" is absent; a tag lacking key or content adds nothing.
    const std::string* key = tag.attribute("property");
    if (!key) key = tag.attribute("name");
    const std::string* content = tag.attribute("content");
    if (!key || !content) return;
    std::string property = trimmedLower(*key);
    if (property == "og:video" || property == "og:video:url" || property == "og:video:secure_url") {
      if (candidates.size() >= kMaxCandidates) return;
      // An og:video:url or og:video:secure_url with no og:video before it opens a group of its
      // own.
      if (property == "og:video" || ogGroupStart_ == kNoGroup) {
        ogGroupStart_ = candidates.size();
        ogDroppedUpTo_ = ogGroupStart_;
      }
      candidates.push_back({*content, Source::OpenGraph});
    } else if (property == "og:video:type" && ogGroupStart_ != kNoGroup) {
      std::string type = trimmedLower(*content);
      // For example "text/html" or "video/x-mpegurl" drops the group, "video/mp4" keeps it.
      if (type.rfind("video/", 0) != 0 || isPlaylistType(type)) {
        // Each candidate is visited once, however many type tags follow.
        for (size_t i = ogDroppedUpTo_; i < candidates.size(); ++i) {
          if (candidates[i].source == Source::OpenGraph) candidates[i].dropped = true;
        }
        // Later candidates of the same group can still be dropped by a later type tag.
        ogDroppedUpTo_ = candidates.size();
      }
    }
  }

  static constexpr size_t kNoGroup = static_cast<size_t>(-1);
  int videoDepth_ = 0;
  size_t ogGroupStart_ = kNoGroup;
  size_t ogDroppedUpTo_ = 0;  // candidates before it are already dropped or kept for good
};

}  // namespace

std::vector<std::string> extractStreamAddresses(std::string_view pageText,
                                                std::string_view pageAddress) {
  Collector collector;
  HtmlScanHandler handler;
  handler.startTag = [&](const HtmlTag& tag) { collector.startTag(tag); };
  handler.endTag = [&](std::string_view name) { collector.endTag(name); };
  handler.script = [&](const HtmlTag& tag, std::string_view content) {
    collector.script(tag, content);
  };
  scanHtml(pageText, handler);

  // A page address over the limit yields no addresses at all.
  if (pageAddress.size() > kMaxAddressBytes) return {};
  std::string base(pageAddress);
  if (collector.haveBase) {
    // The base href is read against the page address; an empty or over-long result leaves the page
    // address as base.
    std::string resolvedBase = resolveAddress(pageAddress, collector.baseHref);
    if (!resolvedBase.empty() && resolvedBase.size() <= kMaxAddressBytes) base = resolvedBase;
  }

  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const auto& candidate : collector.candidates) {
    if (candidate.dropped || candidate.reference.size() > kMaxAddressBytes) continue;
    std::string address = resolveAddress(base, candidate.reference);
    // Anything hasPlaylistExtension accepts is skipped, even where its source tag was kept.
    if (address.empty() || address.size() > kMaxAddressBytes || hasPlaylistExtension(address))
      continue;
    if (candidate.source == Source::Link && !hasVideoExtension(address)) {
      continue;
    }
    // The first occurrence keeps its place; later equal addresses are skipped.
    if (seen.insert(address).second) result.push_back(std::move(address));
  }
  return result;
}

}  // namespace vumbrel::resolver
