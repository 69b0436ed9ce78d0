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

// The best file that holds both picture and sound, over plain http or https
// or HLS, whatever its protocol: yt-dlp ranks quality before protocol, so a
// muxed HD HLS stream beats a small progressive MP4. Where a site offers only
// HLS with its sound as a rendition of its own (variants without sound), the
// best HLS format with video; the engine, given the master playlist, then
// picks the variant and the sound itself. Never DASH.
constexpr const char* kFormat =
    "best[protocol~='^(https?|m3u8(_native)?)$'][vcodec!=?none][acodec!=?none]"
    "/bestvideo*[protocol^=m3u8]/best*[protocol^=m3u8]";

// One line per video: the chosen format's protocol, the address of the
// playlist it came from (HLS: the master) and its own address; "NA" for a
// field it lacks.
constexpr const char* kPrintTemplate = "%(protocol)s\t%(manifest_url)s\t%(url)s";

}  // namespace

std::string chosenAddress(const std::string& line) {
  const size_t first = line.find('\t');
  const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
  if (second == std::string::npos) return line;
  const std::string protocol = line.substr(0, first);
  const std::string manifest = line.substr(first + 1, second - first - 1);
  const std::string url = line.substr(second + 1);
  if (protocol.starts_with("m3u8") && isHttpAddress(manifest)) return manifest;
  return url;
}

std::vector<std::string> ytDlpArguments(const std::string& program, const std::string& pageAddress,
                                        std::chrono::milliseconds limit, YtDlpExtractors which) {
  auto socketSeconds = std::max<long long>(1, limit.count() / 2000);
  std::vector<std::string> args{program,
                                "--ignore-config",
                                "--no-cookies",
                                "--no-cookies-from-browser",
                                "--print",
                                kPrintTemplate,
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
    line = chosenAddress(line);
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
