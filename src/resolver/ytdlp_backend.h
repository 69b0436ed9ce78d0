// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace vumbrel::resolver {

enum class YtDlpExtractors {
  All,      // its generic look at any page included
  SiteOnly  // only the extractors of named sites: others answer nothing at once
};

// The argument list that asks the yt-dlp program at `program` for the direct
// address of one progressive file (video and sound in one, mp4 preferred,
// plain http or https, no playlist expansion) of the page `pageAddress`.
// No configuration file is read, and no cookies, of a file or a browser.
std::vector<std::string> ytDlpArguments(const std::string& program, const std::string& pageAddress,
                                        std::chrono::milliseconds limit,
                                        YtDlpExtractors which = YtDlpExtractors::All);

// Asks yt-dlp for the page's stream addresses, in reply form, in its order,
// each once, playlists left out. Empty when it fails, finds nothing, or has
// not finished within `limit` (it is killed then). It runs in a new empty
// folder of its own, removed afterwards, which is also its home, so no file
// planted in the current folder or the user's home reaches it.
std::vector<std::string> askYtDlp(const std::string& program, const std::string& pageAddress,
                                  std::chrono::milliseconds limit,
                                  YtDlpExtractors which = YtDlpExtractors::All,
                                  const std::atomic<bool>* cancel = nullptr);

}  // namespace vumbrel::resolver
