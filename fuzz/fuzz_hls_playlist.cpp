// SPDX-License-Identifier: MIT
// The playlist parser on arbitrary bytes: never crashes, stays within its
// limits, and what it accepts holds only absolute addresses and sane ranges.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hls_playlist.h"

using namespace vumbrel::engine::hls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Every accepted URI must come out absolute, so any relative one in the input has to be resolved
  // against this base, which carries both a path and a query.
  const Playlist playlist = parsePlaylist(text, "https://cdn.example/a/b/index.m3u8?t=1");
  // A refused playlist must give a non-empty reason; a refusal with an empty reason aborts.
  if (playlist.refused()) {
    if (playlist.reason.empty()) std::abort();
    return 0;
  }
  auto absolute = [](const std::string& uri) {
    return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0 ||
           uri.rfind("ftp://", 0) == 0 || uri.rfind("ftps://", 0) == 0;
  };
  // An accepted master holds between 1 and kMaxVariants variants, each with an absolute URI and a
  // bandwidth of at least 0.
  if (playlist.kind == Playlist::Kind::Master) {
    if (playlist.master.variants.empty() || playlist.master.variants.size() > kMaxVariants)
      std::abort();
    for (const auto& variant : playlist.master.variants)
      if (!absolute(variant.uri) || variant.bandwidth < 0) std::abort();
    // Any accepted master must yield a chosen variant, and a chosen audio rendition must also be
    // absolute.
    const Choice choice = chooseVariant(playlist.master);
    if (!choice.variant) std::abort();
    if (choice.audio && !absolute(choice.audio->uri)) std::abort();
    return 0;
  }
  const MediaPlaylist& media = playlist.media;
  if (media.segments.empty() || media.segments.size() > kMaxSegments) std::abort();
  for (const auto& segment : media.segments) {
    if (!absolute(segment.uri) || segment.range.offset < 0 || segment.duration < 0) std::abort();
    // This checks only the upper bound: the index must stay below initSections' count.
    if (segment.initSection >= static_cast<int>(media.initSections.size())) std::abort();
    if (segment.encryption && !absolute(segment.encryption->keyUri)) std::abort();
  }
  return 0;
}
