// SPDX-License-Identifier: MIT
#include "ytdlp_backend.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "address.h"
#include "resolver/program_run.h"

namespace vumbrel::resolver {
namespace {

// One file holding both video and sound (unknown codecs allowed, as for a
// plain <video> page), fetched over plain http or https; when a site offers
// only HLS, its best variant (with sound if there is one). Never DASH.
constexpr const char* kFormat =
    "best[ext=mp4][protocol~='^https?$'][acodec!=?none][vcodec!=?none]"
    "/best[protocol~='^https?$'][acodec!=?none][vcodec!=?none]"
    "/best[protocol^=m3u8][acodec!=?none][vcodec!=?none]/best[protocol^=m3u8][vcodec!=?none]";

}  // namespace

std::vector<std::string> ytDlpArguments(const std::string& program, const std::string& pageAddress,
                                        std::chrono::milliseconds limit, YtDlpExtractors which) {
  auto socketSeconds = std::max<long long>(1, limit.count() / 2000);
  std::vector<std::string> args{program,
                                "--ignore-config",
                                "--no-cookies",
                                "--no-cookies-from-browser",
                                "--get-url",
                                "--no-playlist",
                                "--no-warnings",
                                "--no-progress",
                                "--no-cache-dir",
                                "--socket-timeout",
                                std::to_string(socketSeconds),
                                "--format",
                                kFormat};
  if (which == YtDlpExtractors::SiteOnly) {
    args.push_back("--use-extractors");
    args.push_back("default,-generic");
  }
  args.push_back("--");
  args.push_back(pageAddress);
  return args;
}

std::vector<std::string> askYtDlp(const std::string& program, const std::string& pageAddress,
                                  std::chrono::milliseconds limit, YtDlpExtractors which,
                                  const std::atomic<bool>* cancel) {
  std::vector<std::string> addresses;
  if (program.empty() || !isHttpAddress(pageAddress)) return addresses;
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "vumbrel-ytdlp-XXXXXX").string();
  if (error || !mkdtemp(pattern.data())) return addresses;
  const std::string folder = pattern;
  ProgramSetup setup;
  setup.workingFolder = folder;
  setup.environment = {"HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/.config",
                       "XDG_CACHE_HOME=" + folder + "/.cache"};
  ProgramResult run = runProgram(ytDlpArguments(program, pageAddress, limit, which), limit,
                                 1024 * 1024, cancel, setup);
  std::filesystem::remove_all(folder, error);
  if (!run.started || run.timedOut) return addresses;
  // A failed entry of a multi-video page does not spoil the ones it printed.
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!isHttpAddress(line)) continue;
    std::string address = resolveAddress({}, line);
    if (address.empty() || hasPlaylistExtension(address)) continue;
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  }
  return addresses;
}

}  // namespace vumbrel::resolver
