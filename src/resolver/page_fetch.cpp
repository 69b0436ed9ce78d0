// SPDX-License-Identifier: MIT
#include "resolver/page_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "address.h"
#include "net/curl_global.h"
#include "text/ascii.h"

namespace vumbrel::resolver {
namespace {

// Sent as the User-Agent header of every fetch.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
    "Safari/537.36";

// Holds the state that one curl_easy_perform shares with its callbacks through WRITEDATA and
// XFERINFODATA. stoppedOnPurpose separates a write error the callback caused from a real failure.
struct Transfer {
  CURL* curl = nullptr;
  FetchBody mode = FetchBody::None;
  std::int64_t maxBytes = 0;
  const std::atomic<bool>* cancel = nullptr;
  std::string body;
  bool truncated = false;
  bool stoppedOnPurpose = false;
};

// For "Text/HTML; charset=UTF-8" this gives "text/html": the part before ';', with spaces and tabs
// removed, in small letters. It gives "" when the response has no Content-Type.
std::string mediaTypeOf(CURL* curl) {
  char* type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || !type) return {};
  std::string text(type);
  text = text.substr(0, text.find(';'));
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }),
             text.end());
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return toLowerAscii(c); });
  return text;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The first body bytes of the final response: its headers are all in.
  if (t->mode == FetchBody::None || isFileType(mediaTypeOf(t->curl))) {
    // Returning 0 makes libcurl end the transfer with CURLE_WRITE_ERROR, which fetchPage then
    // counts as an answer.
    t->stoppedOnPurpose = true;
    return 0;
  }
  // This is the space left under maxBytes. With maxBytes 100 and 90 bytes held, a 30-byte chunk
  // keeps 10 bytes and ends the transfer as truncated.
  auto room = static_cast<size_t>(t->maxBytes - static_cast<std::int64_t>(t->body.size()));
  if (n > room) {
    t->body.append(data, room);
    t->truncated = true;
    t->stoppedOnPurpose = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// libcurl calls this during the transfer. A nonzero return aborts it with an error that fetchPage
// does not accept, so a cancel yields answered == false.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel && t->cancel->load()) ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

// Any type containing "mpegurl" counts, including audio/x-mpegurl, which isHlsType leaves out.
bool isPlaylistType(const std::string& contentType) {
  return contentType.find("mpegurl") != std::string::npos || contentType == "application/dash+xml";
}

bool isHlsType(const std::string& contentType) {
  return contentType == "application/vnd.apple.mpegurl" || contentType == "application/x-mpegurl" ||
         contentType == "audio/mpegurl";
}

bool isHlsPlaylistText(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("#EXTM3U")) return false;
  // Each "#EXT-X-" found is tested, and at += 7 moves past it. A tag at the very start of the text
  // cannot qualify, since "#EXTM3U" stands there. With "\r\n" line ends, the character before the
  // tag is still '\n'.
  for (size_t at = 0; (at = text.find("#EXT-X-", at)) != std::string_view::npos; at += 7) {
    // At a line's start, after blanks.
    size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    if (before > 0 && text[before - 1] == '\n') return true;
  }
  return false;
}

// "video/x-mpegurl" starts with "video/" but is a playlist, so the first test excludes it.
bool isVideoType(const std::string& contentType) {
  return !isPlaylistType(contentType) &&
         (contentType.rfind("video/", 0) == 0 || contentType == "application/mp4" ||
          contentType == "application/x-matroska");
}

bool isFileType(const std::string& contentType) {
  return isVideoType(contentType) || isPlaylistType(contentType) ||
         contentType.rfind("audio/", 0) == 0 || contentType == "application/octet-stream";
}

FetchResult fetchPage(const std::string& address, FetchBody body, const FetchLimits& limits,
                      const std::atomic<bool>* cancel) {
  net::ensureCurlReady();

  FetchResult result;
  // Checked before curl is set up, so an address of another scheme never starts a transfer.
  if (!isHttpAddress(address)) return result;
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return result;
  Transfer t;
  t.curl = curl.get();
  t.mode = body;
  t.maxBytes = limits.maxBodyBytes;
  t.cancel = cancel;

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  // The same two schemes bind the redirects, so a Location header pointing at file: or ftp: ends
  // the transfer with an error.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
  curl_easy_setopt(c, CURLOPT_AUTOREFERER, 1L);
  // Keeps libcurl from using signals for its time-outs, which matters because fetches run on many
  // threads at once.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can undo
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookies across this page's redirects
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress callbacks run only with NOPROGRESS off, and without them `cancel` would never be
  // looked at.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode code = curl_easy_perform(c);
  // A write error counts as an answer only when onBody stopped the transfer itself, for
  // headers-only, a file type or a full body.
  bool ok = code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stoppedOnPurpose);
  if (!ok) return result;
  result.answered = true;
  // The status, address and type are those of the last response after redirects.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    result.effectiveAddress = effective;
  }
  result.contentType = mediaTypeOf(c);
  result.body = std::move(t.body);
  result.truncated = t.truncated;
  return result;
}

}  // namespace vumbrel::resolver
