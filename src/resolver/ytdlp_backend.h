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

// The argument list that asks the yt-dlp program at `program` for the best
// format of the page `pageAddress` that holds video and sound in one, over
// plain http or https or HLS (else, where a site offers only HLS, its best
// format with video), without playlist expansion, printed as one line per
// video (see chosenAddress). No configuration file is read, and no cookies,
// of a file or a browser.
std::vector<std::string> ytDlpArguments(const std::string& program, const std::string& pageAddress,
                                        std::chrono::milliseconds limit,
                                        YtDlpExtractors which = YtDlpExtractors::All);

// The address to download from one line of yt-dlp's answer ("protocol TAB
// playlist address TAB address"): for an HLS format, its master playlist, so
// that the engine picks the variant and the separate sound; for any other,
// the format's own address. A line without two tabs is taken as an address.
std::string chosenAddress(const std::string& line);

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
