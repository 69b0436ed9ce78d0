// SPDX-License-Identifier: MIT
#include "connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <mutex>
#include <utility>

#include "curl_util.h"
#include "net/curl_global.h"
#include "text/ascii.h"

namespace vumbrel::engine {

using Clock = std::chrono::steady_clock;

namespace {

// Strips leading spaces and tabs, and trailing spaces, tabs, CR and LF, because header lines
// arrive with their line ending. For example, " \"v1\"\r\n" becomes "\"v1\"".
std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Holds the libcurl handles plus the state that the header and write callbacks fill during one
// transfer. get() resets the per-transfer fields before each request.
struct Connection::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // Registered with CURLOPT_ERRORBUFFER. get() empties it first so that a message from an earlier
  // transfer is never reported.
  char errors[CURL_ERROR_SIZE] = {};
  bool ftp = false;

  // Per transfer.
  ResponseSink* sink = nullptr;
  std::optional<ContentRange> range;
  // -1 means no Retry-After header was seen.
  int64_t retryAfterMs = -1;
  std::string etag, lastModified;
  curl_slist* headers = nullptr;
  // Set before onHead is called, so the sink gets at most one head per transfer.
  bool headDelivered = false;
  bool sinkEnded = false;
  // Refreshed by header lines and accepted body bytes. get() compares it with the time-outs to
  // detect a stall.
  Clock::time_point lastActivity;
  bool anyByte = false;

  // Combines libcurl's view of the final response with the fields parsed from its headers. Returns
  // false when the sink refuses the head, which onWrite turns into a 0-byte return that aborts the
  // transfer.
  bool deliverHead() {
    headDelivered = true;
    ResponseHead head;
    char* scheme = nullptr;
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    // FTP and FTPS transfers leave http false.
    head.http = scheme && (equalsNoCase(scheme, "http") || equalsNoCase(scheme, "https"));
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    // contentLength is assigned only when libcurl answers; a length libcurl does not know comes
    // back as -1.
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
      head.contentLength = length;
    head.range = range;
    head.retryAfterMs = retryAfterMs;
    head.etag = etag;
    head.lastModified = lastModified;
    char* type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
      head.contentType = type;
    if (!sink->onHead(head)) sinkEnded = true;
    return !sinkEnded;
  }

  std::exception_ptr thrown;  // by a callback (guardedCallback); get() throws it again

  // Receives every header line, including the status lines of redirects and interim responses. A
  // status line clears the fields parsed so far, so only the final response's values reach
  // deliverHead.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t length = size * count;
    std::string_view line(data, length);
    impl->lastActivity = Clock::now();
    impl->anyByte = true;
    if (startsWithNoCase(line, "HTTP/")) {
      impl->range.reset();  // a new response (after a redirect or 100 Continue)
      impl->retryAfterMs = -1;
      impl->etag.clear();
      impl->lastModified.clear();
    } else if (startsWithNoCase(line, "content-range:")) {
      // The substr offsets equal the lengths of the header names with their colon, for example 14
      // for "content-range:".
      impl->range = parseContentRange(line.substr(14));
    } else if (startsWithNoCase(line, "etag:")) {
      impl->etag = trimmed(line.substr(5));
    } else if (startsWithNoCase(line, "last-modified:")) {
      impl->lastModified = trimmed(line.substr(14));
    } else if (startsWithNoCase(line, "retry-after:")) {
      // The parser is given the current Unix time along with the value.
      impl->retryAfterMs =
          parseRetryAfter(line.substr(12), static_cast<int64_t>(std::time(nullptr)));
    }
    return length;
  }

  // Returning anything but length makes libcurl end the transfer with a write error. get() then
  // reports Ended, because sinkEnded is set.
  static size_t onWrite(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t length = size * count;
    impl->anyByte = true;
    if (!impl->headDelivered && !impl->deliverHead()) return 0;
    if (!impl->sink->onBody(data, length)) {
      impl->sinkEnded = true;
      return 0;
    }
    // Refreshed only after the sink accepts the bytes.
    impl->lastActivity = Clock::now();
    return length;
  }
};

namespace {

// These codes become TransferResult::Broken, so another try is made; every other failing code
// becomes Fatal.
bool worthRetrying(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ensureCurlReady() { net::ensureCurlReady(); }

std::string refererFor(const std::string& url) {
  ensureCurlReady();
  CURLU* parts = curl_url();
  std::string referer;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    referer = std::string(scheme) + "://" + host;
    if (curl_url_get(parts, CURLUPART_PORT, &port, 0) == CURLUE_OK)
      referer += ":" + std::string(port);
    referer += "/";
  }
  // Freed on every path, whichever step failed.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parts);
  return referer;
}

Connection::Connection(const ConnectionSettings& settings) : impl_(new Impl), settings_(settings) {
  ensureCurlReady();
  CURL* easy = impl_->easy = curl_easy_init();
  impl_->multi = curl_multi_init();
  curl_easy_setopt(easy, CURLOPT_URL, settings.url.c_str());
  // Needed because transfers run on many threads at once.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl_->errors);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(1, settings.connectTimeout.count())));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.userAgent.c_str());
  if (!settings.referer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, settings.referer.c_str());
  // An empty proxy also keeps libcurl from reading proxies from the environment.
  const std::string proxy = settings.proxy.empty() ? "" : "http://" + settings.proxy;
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // The port used when settings.proxy gives none.
  curl_easy_setopt(easy, CURLOPT_PROXYPORT, 80L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                   std::clamp<long>(settings.receiveBufferSize, 1024L, CURL_MAX_READ_SIZE));
  if (!settings.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
  // The case-insensitive prefix matches both ftp and ftps.
  impl_->ftp = startsWithNoCase(settings.url, "ftp");
  if (impl_->ftp) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, settings.ftpUser.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.ftpPassword.c_str());
  }
  // The callbacks store any exception in impl_->thrown instead of letting it cross libcurl.
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, (&guardedCallback<Impl, &Impl::onHeader>));
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl_);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, (&guardedCallback<Impl, &Impl::onWrite>));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl_);
}

Connection::~Connection() {
  curl_multi_cleanup(impl_->multi);
  curl_easy_cleanup(impl_->easy);
  curl_slist_free_all(impl_->headers);
  delete impl_;
}

void Connection::wake() { curl_multi_wakeup(impl_->multi); }

TransferResult Connection::get(int64_t from, int64_t to, const std::string& ifRange,
                               ResponseSink& sink, const std::atomic<bool>& stop) {
  Impl& s = *impl_;
  // Drops the previous request's headers. A null list also clears an earlier If-Range.
  curl_slist_free_all(s.headers);
  s.headers = nullptr;
  if (!ifRange.empty() && !s.ftp)
    s.headers = curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str());
  curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, s.headers);
  s.sink = &sink;
  s.range.reset();
  s.retryAfterMs = -1;
  s.headDelivered = s.sinkEnded = s.anyByte = false;
  s.errors[0] = '\0';
  std::string range;
  // FTP resumes from `from` and ignores `to`. HTTP sends "from-to" or "from-": from 1000 with to
  // 1999 gives "1000-1999", and from 0 with to -1 gives "0-".
  if (s.ftp) {
    curl_easy_setopt(s.easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
  } else {
    range = std::to_string(from) + "-" + (to >= 0 ? std::to_string(to) : "");
    curl_easy_setopt(s.easy, CURLOPT_RANGE, range.c_str());
  }

  TransferResult result;
  curl_multi_add_handle(s.multi, s.easy);
  s.lastActivity = Clock::now();
  bool stalled = false, stopped = false;
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(s.multi, &running) != CURLM_OK) {
      // A multi-handle failure is reported as out of memory, which worthRetrying treats as Fatal.
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (!running) {
      int left = 0;
      // The DONE message carries the transfer's own result code.
      while (CURLMsg* message = curl_multi_info_read(s.multi, &left))
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      break;
    }
    if (stop.load(std::memory_order_relaxed)) {
      stopped = true;
      break;
    }
    // Before the first byte the request has to go out and the answer begin.
    const auto allowed =
        s.anyByte ? settings_.receiveTimeout
                  : settings_.connectTimeout + settings_.sendTimeout + settings_.receiveTimeout;
    if (Clock::now() - s.lastActivity > allowed) {
      stalled = true;
      break;
    }
    // Waits up to 20 ms; wake() cuts the wait short.
    curl_multi_poll(s.multi, nullptr, 0, 20, nullptr);
  }
  // Removed on every exit so that the next get() can add the easy handle again.
  curl_multi_remove_handle(s.multi, s.easy);
  // A callback's exception is thrown again only after the handle is removed, with the sink pointer
  // already cleared.
  if (s.thrown) {
    s.sink = nullptr;
    std::rethrow_exception(std::exchange(s.thrown, nullptr));
  }

  // Precedence is stop, then sink, then stall, then libcurl's code. The flag is read again because
  // the transfer may have ended while stop was being raised.
  if (stopped || stop.load(std::memory_order_relaxed)) {
    result.kind = TransferResult::Stopped;
  } else if (s.sinkEnded) {
    result.kind = TransferResult::Ended;
  } else if (stalled) {
    result.kind = TransferResult::Stalled;
    result.error = "no data for " + std::to_string(settings_.receiveTimeout.count()) + " ms";
  } else if (code == CURLE_OK) {
    // A response without a body never reached onWrite, so its head is delivered here; a sink that
    // refuses it makes the result Ended.
    result.kind =
        (!s.headDelivered && !s.deliverHead()) ? TransferResult::Ended : TransferResult::Finished;
  } else {
    result.kind = worthRetrying(code) ? TransferResult::Broken : TransferResult::Fatal;
    // The detailed error buffer is preferred over libcurl's generic text.
    result.error = s.errors[0] ? s.errors : curl_easy_strerror(code);
  }
  s.sink = nullptr;
  return result;
}

}  // namespace vumbrel::engine
