// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "resolver/page_fetch.h"

namespace vumbrel::resolver {

// The program that asks gives up after 30 s without a byte, so a request
// must be answered well within that: every request ends after
// requestTimeout, whatever it is waiting for.
struct ResolverOptions {
  int port = 0;  // 0: a free port
  // The base address's path: "" makes a new one at each start; otherwise 16
  // to 128 letters and digits (see isAcceptableSecret), or start() fails.
  std::string secret;
  std::string ytDlpPath;  // "" leaves the yt-dlp backend out
  std::chrono::milliseconds ytDlpTimeout{15'000};
  std::chrono::milliseconds requestTimeout{20'000};
  // A client must have sent its whole request within this long.
  std::chrono::milliseconds requestReadTimeout{5'000};
  FetchLimits fetch{.totalTimeout = std::chrono::milliseconds{15'000}};
};

// The options for normal use: any free port, yt-dlp when it is on $PATH.
ResolverOptions defaultResolverOptions();

class RawTargetServer;

// The resolver web service on 127.0.0.1, for the one program that started it
// (see isOwnCaller: a secret path, its own Host, no Origin; anything else
// gets 403):
//   GET /<secret>/index.php?url=<address>
//       -> {"code": <status>, "url": "<address after redirects>"}
//   GET /<secret>/api.php?url=<address>
//       -> an XML list, one CDATA item per stream address: the page's own
//          (video tags, meta tags, JSON-LD, links), unless yt-dlp knows the
//          site by name; yt-dlp's generic look only where the page offers
//          nothing
// Addresses come appended unescaped ("&" and "?" belong to them); addresses in
// replies are percent-encoded wherever a byte could break the markers.
// Requests are served concurrently, each on a thread of the server's pool.
class ResolverService {
 public:
  explicit ResolverService(ResolverOptions options = defaultResolverOptions());
  ~ResolverService();
  ResolverService(const ResolverService&) = delete;
  ResolverService& operator=(const ResolverService&) = delete;

  // Binds 127.0.0.1 and starts serving on a thread of its own. False when the
  // port cannot be bound or the service already runs.
  bool start();
  // "http://127.0.0.1:<port>/<secret>" while it runs, "" otherwise.
  std::string baseAddress() const;
  int port() const { return port_; }
  // Ends the service: work in flight (page fetches, yt-dlp) is cut short, and
  // the call returns when every request has ended. Safe to call twice.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  std::string resolvePage(const std::string& value, int& code) const;
  std::string listStreams(const std::string& value) const;
  // The fetch limits for a request that must end by `deadline`.
  FetchLimits limitsUntil(Clock::time_point deadline) const;

  ResolverOptions options_;
  std::unique_ptr<RawTargetServer> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listenEnded_{false};
  int port_ = 0;
  std::string secret_;
};

}  // namespace vumbrel::resolver
