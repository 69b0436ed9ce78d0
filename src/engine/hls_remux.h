// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace vumbrel::engine::hls {

// One downloaded (and decrypted) segment of a track.
struct RemuxSegment {
  std::string file;            // native path of the segment's bytes
  std::string init;            // native path of its fMP4 init section, "" for none
  bool discontinuity = false;  // its timestamps need not follow the previous ones
};
using RemuxTrack = std::vector<RemuxSegment>;

// Writes the MP4 file `outputPath` (native path, overwritten) from `main`,
// the variant's segments in order, and `audio`, a separate audio rendition
// (empty when there is none; then the variant's own audio is kept, else only
// its video). The packets are copied as they are, never re-encoded; each
// track's timestamps are made to rise steadily across discontinuities and the
// index goes to the front (faststart). Returns "" on success, else what went
// wrong, and then no file is left at `outputPath`. Stops with an error soon
// after `cancel` becomes true.
std::string remuxToMp4(const RemuxTrack& main, const RemuxTrack& audio,
                       const std::string& outputPath, const std::atomic<bool>* cancel = nullptr);

}  // namespace vumbrel::engine::hls
