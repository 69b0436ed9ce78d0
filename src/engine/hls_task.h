// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

namespace vumbrel::engine {

class DownloadTask;

// Downloads the HLS stream at the task's address into an MP4 in the task's
// temporary file, on the calling thread (which counts as one of the task's
// workers) and threadCount connections: the playlist (and the chosen
// variant's and audio rendition's), every segment's size, then the segments
// in the ledger's order into a hidden private folder in the save folder, and
// last the remux through the temporary file's descriptor. A live or DRM
// stream, or any failure (whatever a connection throws included), fails the
// task; the folder is removed in every case. A reply that is no HLS playlist
// (an M3U list of files) becomes the file itself.
void runHls(const std::shared_ptr<DownloadTask>& task);

}  // namespace vumbrel::engine
