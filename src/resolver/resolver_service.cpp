// SPDX-License-Identifier: MIT
#include "resolver/resolver_service.h"

#include <algorithm>

#include "address.h"
#include "caller_check.h"
#include "raw_target_server.h"
#include "replies.h"
#include "resolver/program_run.h"
#include "stream_extract.h"
#include "ytdlp_backend.h"

namespace vumbrel::resolver {
namespace {

// A value that names no http or https page; the client's next request will
// then carry an empty value and get an empty list.
constexpr int kBadAddress = 400;
// The page's server could not be reached.
constexpr int kUnreachable = 502;

bool isSuccess(long status) { return status >= 200 && status < 300; }

std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()));
}

}  // namespace

ResolverOptions defaultResolverOptions() {
  ResolverOptions options;
  options.ytDlpPath = findOnPath("yt-dlp");
  return options;
}

ResolverService::ResolverService(ResolverOptions options) : options_(std::move(options)) {}

ResolverService::~ResolverService() { stop(); }

bool ResolverService::start() {
  if (server_) return false;
  auto server = std::make_unique<RawTargetServer>();
  std::string secret = options_.secret.empty() ? makeSecret() : options_.secret;
  // The secret becomes part of the routes' patterns: letters and digits only.
  if (!isAcceptableSecret(secret)) return false;
  server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string* host = req.has_header("Host") ? &req.headers.find("Host")->second : nullptr;
    if (isOwnCaller(req.target, host, req.has_header("Origin"), secret_, port_))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server->Get("/" + secret + "/index.php",
              [this](const httplib::Request& req, httplib::Response& res) {
                int code = 0;
                std::string address = resolvePage(queryAddress(req.target), code);
                res.set_content(pageReply(code, address), "application/json");
              });
  server->Get(
      "/" + secret + "/api.php", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(listStreams(queryAddress(req.target)), "application/xml; charset=utf-8");
      });
  server->set_request_read_limit(options_.requestReadTimeout);
  server->set_required_secret(secret);
  int port = options_.port == 0
                 ? server->bind_to_any_port("127.0.0.1")
                 : (server->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port <= 0) return false;
  stopping_ = false;
  port_ = port;
  secret_ = secret;
  server_ = std::move(server);
  listenEnded_ = false;
  thread_ = std::thread([this, s = server_.get()] {
    s->listen_after_bind();
    listenEnded_ = true;
  });
  // httplib's stop() does nothing before the loop runs: wait for it, so that
  // an early stop() cannot be lost.
  while (!server_->is_running() && !listenEnded_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string ResolverService::baseAddress() const {
  return server_ ? "http://127.0.0.1:" + std::to_string(port_) + "/" + secret_ : std::string();
}

void ResolverService::stop() {
  if (!server_) return;
  stopping_ = true;
  server_->close_unproven();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  port_ = 0;
}

FetchLimits ResolverService::limitsUntil(Clock::time_point deadline) const {
  FetchLimits limits = options_.fetch;
  limits.totalTimeout = std::min(limits.totalTimeout, timeLeft(deadline));
  limits.connectTimeout = std::min(limits.connectTimeout, limits.totalTimeout);
  return limits;
}

std::string ResolverService::resolvePage(const std::string& value, int& code) const {
  const auto deadline = Clock::now() + options_.requestTimeout;
  std::string address = normaliseAddress(value);
  if (address.empty()) {
    code = kBadAddress;
    return {};
  }
  FetchLimits limits = limitsUntil(deadline);
  FetchResult page = limits.totalTimeout.count() > 0
                         ? fetchPage(address, FetchBody::None, limits, &stopping_)
                         : FetchResult{};
  if (!page.answered) {
    code = kUnreachable;
    return {};
  }
  code = static_cast<int>(page.status);
  std::string effective = normaliseAddress(page.effectiveAddress);
  return effective.empty() ? address : effective;
}

std::string ResolverService::listStreams(const std::string& value) const {
  const auto deadline = Clock::now() + options_.requestTimeout;
  std::string address = normaliseAddress(value);
  if (address.empty()) return streamListReply({}, "none");

  // The page's own offer first: it honours the page's <base href>, costs no
  // extra process, and is what a generic look would find as well.
  std::vector<std::string> found;
  FetchLimits limits = limitsUntil(deadline);
  FetchResult page = limits.totalTimeout.count() > 0
                         ? fetchPage(address, FetchBody::PageUnlessFile, limits, &stopping_)
                         : FetchResult{};
  if (page.answered && isSuccess(page.status)) {
    if (isFileType(page.contentType)) {
      // Binary data counts as a video when its name says so; an HLS
      // playlist is a stream the engine downloads.
      bool binary = page.contentType == "application/octet-stream";
      bool video = isVideoType(page.contentType) || isHlsType(page.contentType) ||
                   (binary && (hasVideoExtension(page.effectiveAddress) ||
                               pathEndsWith(page.effectiveAddress, {".m3u8"})));
      return video ? streamListReply({address}, "direct") : streamListReply({}, "none");
    }
    // A playlist served as text.
    if (isHlsPlaylistText(page.body)) return streamListReply({address}, "direct");
    std::string pageAddress = normaliseAddress(page.effectiveAddress);
    if (pageAddress.empty()) pageAddress = address;
    found = extractStreamAddresses(page.body, pageAddress);
  }

  // yt-dlp where it knows better: a site it has an extractor of its own for,
  // or a page that offered nothing. Within what is left of the request's time.
  const auto left = std::min(options_.ytDlpTimeout, timeLeft(deadline));
  if (!options_.ytDlpPath.empty() && left.count() > 0) {
    YtDlpExtractors which = found.empty() ? YtDlpExtractors::All : YtDlpExtractors::SiteOnly;
    auto answer = askYtDlp(options_.ytDlpPath, address, left, which, &stopping_);
    if (!answer.empty()) return streamListReply(answer, "yt-dlp");
  }
  return found.empty() ? streamListReply({}, "none") : streamListReply(found, "page");
}

}  // namespace vumbrel::resolver
