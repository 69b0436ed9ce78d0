// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vumbrel::net {

// What one page, or one resolve, may cost at most. Pages come from anywhere,
// so none of these may depend on the page being honest.

// A page request reads at most this many body bytes; a longer body fails the
// request (an empty reply). Video pages are well below 2 MiB; the resolver
// service reads pages up to the same size, so nothing it can read is refused
// here. Converting the body to GBK needs a few times this much memory.
inline constexpr std::int64_t kPageBodyCap = 16 * 1024 * 1024;

// A page request, redirects included, ends after this long whatever arrives:
// a server that drips one byte now and then cannot keep the resolve button
// disabled for longer. Twice the no-byte time-out, so a slow but steady
// server still gets through.
inline constexpr std::chrono::seconds kPageDeadline{60};

// Collect-all marker extraction copies out at most this many bytes per byte
// of the text it searches. Matches of one marker pair may nest, so copying
// all of them could cost the square of the page; real pages' titles and
// CDATA items never add up to the page itself, so twice the page keeps every
// real match and bounds the worst case to twice the (capped) page.
inline constexpr std::size_t kCollectedBytesPerTextByte = 2;

// One resolve adds at most this many rows (and takes at most this many
// stream addresses from the resolver). A playlist page lists a few hundred
// videos; every row costs a slot with an engine object, and a list of
// hundreds of thousands would freeze the window.
inline constexpr std::size_t kMaxRowsPerResolve = 5000;

}  // namespace vumbrel::net
