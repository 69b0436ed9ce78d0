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

// Writes an MP4 file into `outputFd`, the caller's open regular file (which
// it keeps and closes), from `main`, the variant's segments in order, and
// `audio`, a separate audio rendition (empty when there is none; then the
// variant's own audio is kept, else only its video). The file is written from
// its start and cut to the MP4's size; no other file is opened for writing,
// and the file is reached through its descriptor, never by a name. The
// packets are copied as they are, never re-encoded; each track's timestamps
// are made to rise steadily across discontinuities and the index goes to the
// front (faststart). Returns "" on success, else what went wrong, and then the
// file is left empty (nothing is removed: the file is the caller's). Returns
// "stopped" at once when `cancel` is already true, and soon after it becomes
// true, also in the middle of the faststart pass.
std::string remuxToMp4(const RemuxTrack& main, const RemuxTrack& audio, int outputFd,
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace vumbrel::engine::hls
