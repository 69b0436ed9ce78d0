// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

namespace vumbrel::engine {

class DownloadTask;

// Downloads the HLS stream at the task's address into an MP4 under the
// task's temporary name, on the calling thread (which counts as one of the
// task's workers) and threadCount connections: the playlist (and the chosen
// variant's and audio rendition's), every segment's size, then the segments
// in the ledger's order into a private folder beside the file, and last the
// remux. A live or DRM stream, or any failure, fails the task; the folder is
// removed in every case.
void runHls(const std::shared_ptr<DownloadTask>& task);

}  // namespace vumbrel::engine
