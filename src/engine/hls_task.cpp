// SPDX-License-Identifier: MIT
#include "hls_task.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "block_plan.h"
#include "curl_util.h"
#include "download_path.h"
#include "download_task.h"
#include "hls_decrypt.h"
#include "hls_playlist.h"
#include "hls_remux.h"
#include "net/cookie_store.h"
#include "text/ascii.h"

namespace vumbrel::engine {
namespace {

constexpr int kMaxConnections = 64;
constexpr int kMaxRedirects = 10;
// Segments larger than this are refused rather than held in memory.
constexpr std::size_t kMaxSegmentBytes = std::size_t(1) << 30;

struct Reply {
  bool ok = false;
  std::string error;
  long status = 0;
  std::string finalUrl;
  int64_t length = -1;  // Content-Length, -1 when not told
};

// A part of a URL (libcurl's text, freed here); "" when it has none.
std::string urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return "";
  std::string value(text);
  curl_free(text);
  return value;
}

// The cookie store's key for an http or https address; "" for any other.
std::string cookieKeyOfUrl(const std::string& address) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return "";
  const std::string scheme = lowerAscii(urlPart(url.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return "";
  std::string host = lowerAscii(urlPart(url.get(), CURLUPART_HOST));
  if (const std::string port = urlPart(url.get(), CURLUPART_PORT); !port.empty())
    host += ":" + port;
  return cookieKey(host, scheme == "https");
}

bool followable(const std::string& address) {
  return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://") ||
         startsWithNoCase(address, "ftp://") || startsWithNoCase(address, "ftps://");
}

// One reusable libcurl handle for the playlists, keys, sizes and segments of
// one connection; its connection is kept between requests. Every request
// carries the cookies stored for its host; redirects are followed here, hop
// by hop, so that each hop gets its own host's cookies and no other's.
class Fetcher {
 public:
  explicit Fetcher(DownloadTask& task) : task_(task) {
    ensureCurlReady();
    const ConnectionSettings& s = task.settings();
    easy_ = curl_easy_init();
    if (!easy_) throw std::bad_alloc();
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errors_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(s.connectTimeout.count()));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, long(s.receiveTimeout.count() / 1000)));
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, s.userAgent.c_str());
    if (!s.referer.empty()) curl_easy_setopt(easy_, CURLOPT_REFERER, s.referer.c_str());
    if (!s.proxy.empty()) curl_easy_setopt(easy_, CURLOPT_PROXY, s.proxy.c_str());
    if (!s.caFile.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, s.caFile.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, (&guardedCallback<Fetcher, &Fetcher::onWrite>));
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION,
                     (&guardedCallback<Fetcher, &Fetcher::onHeader>));
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Fetcher::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  }
  ~Fetcher() { curl_easy_cleanup(easy_); }
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  std::exception_ptr thrown;  // by a callback (guardedCallback), thrown again after it

  // GETs `range` of `url` into `body`: at most `cap` bytes; a server that
  // ignores the range still yields the range's bytes.
  Reply get(const std::string& url, const hls::ByteRange& range, std::size_t cap,
            std::string& body) {
    const std::string bytes = range.whole() ? std::string()
                                            : std::to_string(range.offset) + "-" +
                                                  std::to_string(range.offset + range.length - 1);
    Reply reply = request(
        url, body, range.whole() ? cap : static_cast<std::size_t>(range.offset + range.length),
        bytes.empty() ? nullptr : bytes.c_str(), !range.whole());
    if (!reply.ok) return reply;
    if (!range.whole()) {
      if (reply.status == 200)  // the whole resource: the range is cut out here
        body = body.size() >= static_cast<std::size_t>(range.offset)
                   ? body.substr(static_cast<std::size_t>(range.offset))
                   : std::string();
      if (body.size() > static_cast<std::size_t>(range.length))
        body.resize(static_cast<std::size_t>(range.length));
      if (body.size() != static_cast<std::size_t>(range.length))
        return fault("got " + std::to_string(body.size()) + " of " + std::to_string(range.length) +
                     " bytes of " + url);
    } else if (reply.length >= 0 && body.size() != static_cast<std::size_t>(reply.length)) {
      return fault("got " + std::to_string(body.size()) + " of " + std::to_string(reply.length) +
                   " bytes of " + url);
    }
    return reply;
  }

  // The size of `url` from a HEAD request, -1 when not told.
  Reply head(const std::string& url) {
    body_ = nullptr;
    ranged_ = false;
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    Reply reply = perform(url);
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    return reply;
  }

  // The size of `url` in `length`, from a GET of its first byte alone (the
  // complete length of its Content-Range). A server that sends the whole
  // resource instead (at most `cap` bytes) leaves it in `body`, so that it
  // is not fetched again; otherwise `body` ends empty.
  Reply probe(const std::string& url, std::size_t cap, std::string& body) {
    const bool http = startsWithNoCase(url, "http");
    Reply reply = request(url, body, cap, http ? "0-0" : nullptr, false);
    if (!reply.ok) return reply;
    if (reply.status == 206) {
      const std::optional<ContentRange> range = parseContentRange(contentRange_);
      reply.length = range ? range->total : -1;
      if (reply.length < 0) return fault(url + " gives no size");
      if (static_cast<int64_t>(body.size()) != reply.length) body.clear();  // its first byte
      return reply;
    }
    if (reply.length >= 0 && body.size() != static_cast<std::size_t>(reply.length))
      return fault("got " + std::to_string(body.size()) + " of " + std::to_string(reply.length) +
                   " bytes of " + url);
    reply.length = static_cast<int64_t>(body.size());
    return reply;
  }

 private:
  // A GET of `url` into `body` (at most `cap` bytes) with the Range header
  // `range`, or none. `ranged`: a body that reaches `cap` is cut there (a
  // server that ignored the range), rather than refused.
  Reply request(const std::string& url, std::string& body, std::size_t cap, const char* range,
                bool ranged) {
    body.clear();
    body_ = &body;
    ranged_ = ranged;
    cap_ = cap;
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_RANGE, range);
    Reply reply = perform(url);
    curl_easy_setopt(easy_, CURLOPT_RANGE, nullptr);
    return reply;
  }

  static Reply fault(std::string why) {
    Reply r;
    r.error = std::move(why);
    return r;
  }

  Reply perform(const std::string& url) {
    std::string hop = url;
    for (int redirects = 0;; ++redirects) {
      errors_[0] = 0;
      cut_ = false;
      status_ = 0;
      contentRange_.clear();
      if (body_) body_->clear();
      curl_easy_setopt(easy_, CURLOPT_URL, hop.c_str());
      cookies_.clear();
      if (const auto& store = task_.tuning().cookies) {
        if (const std::string key = cookieKeyOfUrl(hop); !key.empty())
          cookies_ = store->cookieLine(key);
      }
      curl_easy_setopt(easy_, CURLOPT_COOKIE, cookies_.empty() ? nullptr : cookies_.c_str());
      const CURLcode code = curl_easy_perform(easy_);
      rethrowIfThrown(thrown);  // on the connection's thread, which fails the task
      Reply reply;
      reply.finalUrl = hop;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply.status);
      curl_off_t length = -1;
      if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        reply.length = length;
      if (task_.stopping()) return fault("stopped");
      char* location = nullptr;
      if (code == CURLE_OK && reply.status >= 300 && reply.status < 400 &&
          curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        if (redirects == kMaxRedirects) return fault(url + ": too many redirects");
        if (!followable(location)) return fault(url + ": a redirect to " + location);
        hop = location;
        continue;
      }
      // A server that ignores a range is cut off at the range's end; anything
      // else that overflows is refused.
      if (cut_ && !ranged_) return fault(url + " is larger than expected");
      if (code != CURLE_OK && !(cut_ && code == CURLE_WRITE_ERROR))
        return fault(url + ": " + (errors_[0] ? std::string(errors_) : curl_easy_strerror(code)));
      if (reply.status >= 300) {
        Reply refused = fault(url + ": HTTP " + std::to_string(reply.status));
        refused.status = reply.status;
        return refused;
      }
      reply.ok = true;
      return reply;
    }
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* f = static_cast<Fetcher*>(self);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response (after a 100 Continue, say): its status decides.
      f->contentRange_.clear();
      const size_t space = line.find(' ');
      f->status_ = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    } else if (startsWithNoCase(line, "content-range:")) {
      f->contentRange_ = std::string(line.substr(14));
    }
    return size * count;
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* self) {
    auto* f = static_cast<Fetcher*>(self);
    const size_t length = size * count;
    if (f->task_.stopping() || !f->body_) return 0;
    if (f->status_ >= 300 && f->status_ < 400) return length;  // a redirect's own page
    RateLimiter& limiter = f->task_.limiter();
    if (limiter.limited()) f->task_.pause(limiter.reserve(static_cast<int64_t>(length)));
    const size_t room = f->cap_ > f->body_->size() ? f->cap_ - f->body_->size() : 0;
    if (length <= room) {
      f->body_->append(data, length);
      return length;
    }
    f->body_->append(data, room);
    f->cut_ = true;
    return 0;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Fetcher*>(self)->task_.stopping() ? 1 : 0;
  }

  DownloadTask& task_;
  CURL* easy_ = nullptr;
  char errors_[CURL_ERROR_SIZE] = {};
  std::string cookies_;  // the Cookie header's value for the present hop
  std::string* body_ = nullptr;
  std::size_t cap_ = 0;
  bool ranged_ = false;
  bool cut_ = false;  // the body was cut off at cap_
  long status_ = 0;   // of the response being received
  std::string contentRange_;
};

// One thing to download: an init section or a segment of a track.
struct Item {
  int track = 0;  // 0 the variant, 1 the audio rendition
  std::string uri;
  hls::ByteRange range;
  std::optional<hls::Encryption> encryption;
  std::string file;  // where its plain bytes go
  int64_t size = -1;
  // Its bytes, as sent, are in `file` already: learning its size took them.
  bool fetched = false;
};

struct Track {
  int track = 0;
  hls::MediaPlaylist playlist;
  std::vector<int> initItems;     // per init section: its item
  std::vector<int> segmentItems;  // per segment: its item
};

bool writeWhole(const std::string& file, const std::string& bytes) {
  std::FILE* out = std::fopen(file.c_str(), "wbe");
  bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out && std::fclose(out) != 0) written = false;
  return written;
}

bool readWhole(const std::string& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

class HlsRun {
 public:
  explicit HlsRun(std::shared_ptr<DownloadTask> task) : task_(std::move(task)) {}
  // The private folder goes however the run ended.
  ~HlsRun() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  HlsRun(const HlsRun&) = delete;
  HlsRun& operator=(const HlsRun&) = delete;
  void run();

 private:
  bool loadPlaylists(Fetcher& fetcher);
  // Fetches a playlist and parses it; nullopt after failing the task. With
  // `plain` (the task's own address): a reply that is no HLS playlist is
  // returned, refused, with its bytes in `plain`.
  std::optional<hls::Playlist> fetchPlaylist(Fetcher& fetcher, const std::string& url,
                                             std::string* plain = nullptr);
  void addTrack(int track, hls::MediaPlaylist playlist);
  bool learnSizes();
  bool learnSize(Fetcher& fetcher, Item& item, std::string& why);
  bool downloadAll();
  // Runs `work(fetcher, connection)` on every connection and waits for them.
  // Whatever a connection throws fails the task.
  void onConnections(const std::function<void(Fetcher&, int)>& work);
  bool download(Fetcher& fetcher, int connection, const Item& item, std::string& why);
  std::optional<std::string> key(Fetcher& fetcher, const std::string& url, std::string& why);
  // Tries `attempt` until it succeeds, the tries run out (the task fails) or
  // the task stops.
  bool withRetries(int connection, const std::string& what,
                   const std::function<bool(std::string&)>& attempt);
  std::string remux();
  // The task's address gave a file that only looked like a playlist: that
  // file (plain_) is the download.
  void keepPlain();

  const std::shared_ptr<DownloadTask> task_;
  std::string folder_;
  int connections_ = 1;
  std::vector<Track> tracks_;
  std::vector<Item> items_;
  std::mutex keysMutex_;
  std::map<std::string, std::string> keys_;
  std::optional<std::string> plain_;
  // Set once a server refused a HEAD request: sizes are asked by GET only.
  std::atomic<bool> noHead_{false};
};

std::optional<hls::Playlist> HlsRun::fetchPlaylist(Fetcher& fetcher, const std::string& url,
                                                   std::string* plain) {
  std::string body;
  Reply reply;
  const bool got = withRetries(0, "the playlist " + url, [&](std::string& why) {
    reply = fetcher.get(url, {}, hls::kMaxPlaylistBytes + 1, body);
    why = reply.error;
    return reply.ok;
  });
  if (!got) return std::nullopt;
  hls::Playlist playlist = hls::parsePlaylist(body, reply.finalUrl.empty() ? url : reply.finalUrl);
  const bool notHls =
      playlist.refusal == hls::Refusal::NotHls || playlist.refusal == hls::Refusal::NotPlaylist;
  if (plain && notHls && !body.empty()) {
    *plain = std::move(body);
    return playlist;
  }
  if (playlist.refused()) {
    task_->fail(0, "the stream is refused: " + playlist.reason);
    return std::nullopt;
  }
  return playlist;
}

bool HlsRun::loadPlaylists(Fetcher& fetcher) {
  std::string plain;
  std::optional<hls::Playlist> first = fetchPlaylist(fetcher, task_->settings().url, &plain);
  if (!first) return false;
  if (first->refused()) {
    task_->message(0, DownloadTask::Info,
                   "not an HLS stream (" + first->reason + "): the file is downloaded as it is");
    plain_ = std::move(plain);
    return true;
  }
  if (first->kind == hls::Playlist::Kind::Media) {
    addTrack(0, std::move(first->media));
    return true;
  }
  const hls::Choice choice = hls::chooseVariant(first->master);
  if (!choice.variant) {
    task_->fail(0, "the stream is refused: no variant");
    return false;
  }
  task_->message(0, DownloadTask::Info,
                 "variant of " + std::to_string(choice.variant->bandwidth) + " bit/s");
  std::optional<hls::Playlist> main = fetchPlaylist(fetcher, choice.variant->uri);
  if (!main) return false;
  if (main->kind != hls::Playlist::Kind::Media) {
    task_->fail(0, "the stream is refused: a variant is a master playlist");
    return false;
  }
  addTrack(0, std::move(main->media));
  if (choice.audio && !choice.audio->uri.empty()) {
    std::optional<hls::Playlist> audio = fetchPlaylist(fetcher, choice.audio->uri);
    if (!audio) return false;
    if (audio->kind != hls::Playlist::Kind::Media) {
      task_->fail(0, "the stream is refused: an audio rendition is a master playlist");
      return false;
    }
    addTrack(1, std::move(audio->media));
  }
  return true;
}

void HlsRun::addTrack(int track, hls::MediaPlaylist playlist) {
  Track t;
  t.track = track;
  const std::string prefix = folder_ + "/" + std::to_string(track) + "-";
  for (const hls::InitSection& init : playlist.initSections) {
    t.initItems.push_back(static_cast<int>(items_.size()));
    items_.push_back({track, init.uri, init.range, init.encryption,
                      prefix + "init" + std::to_string(t.initItems.size()), -1});
  }
  for (const hls::Segment& segment : playlist.segments) {
    t.segmentItems.push_back(static_cast<int>(items_.size()));
    items_.push_back({track, segment.uri, segment.range, segment.encryption,
                      prefix + std::to_string(t.segmentItems.size()), -1});
  }
  t.playlist = std::move(playlist);
  tracks_.push_back(std::move(t));
}

void HlsRun::onConnections(const std::function<void(Fetcher&, int)>& work) {
  // A connection that throws (an allocation that fails, say) fails the task;
  // the others then end as on any failure.
  const auto guarded = [&](int connection) {
    try {
      Fetcher fetcher(*task_);
      work(fetcher, connection);
    } catch (const std::exception& e) {
      task_->fail(connection, std::string("the stream failed: ") + e.what());
    } catch (...) {
      task_->fail(connection, "the stream failed");
    }
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(static_cast<size_t>(connections_));
    for (int c = 1; c < connections_; ++c) helpers.emplace_back(guarded, c);
  } catch (...) {
    // Fewer connections still do the work.
  }
  guarded(0);
  for (std::thread& t : helpers) t.join();
}

bool HlsRun::withRetries(int connection, const std::string& what,
                         const std::function<bool(std::string&)>& attempt) {
  const int retries = std::max(0, task_->tuning().retries);
  for (int failures = 0;;) {
    std::string why;
    if (attempt(why)) return true;
    if (task_->stopping()) return false;
    if (++failures > retries) {
      task_->fail(connection,
                  "giving up on " + what + " after " + std::to_string(failures) + " tries: " + why);
      return false;
    }
    const auto delay = std::chrono::milliseconds(std::min<int64_t>(
        int64_t(std::max(0, task_->tuning().retryDelay)) << (failures - 1), 4000));
    task_->message(connection, DownloadTask::Warning,
                   "retry " + std::to_string(failures) + " of " + std::to_string(retries) + " in " +
                       std::to_string(delay.count()) + " ms: " + why);
    task_->pause(delay);
  }
}

bool HlsRun::learnSize(Fetcher& fetcher, Item& item, std::string& why) {
  if (!noHead_) {
    const Reply reply = fetcher.head(item.uri);
    if (reply.ok && reply.length >= 0) {
      item.size = reply.length;
      return true;
    }
    if (!reply.ok && reply.status == 0) {  // no answer at all: tried again
      why = reply.error;
      return false;
    }
    // Signed addresses often refuse HEAD (403, 405), and some servers give
    // no length to it: sizes are asked by GET from here on.
    noHead_ = true;
  }
  std::string body;
  const Reply reply = fetcher.probe(item.uri, kMaxSegmentBytes + 1, body);
  if (!reply.ok) {
    why = reply.error;
    return false;
  }
  item.size = reply.length;
  if (!body.empty()) {
    // The server sent it all: kept, so that it is not downloaded twice.
    if (!writeWhole(item.file, body)) {
      why = "cannot write " + item.file;
      return false;
    }
    item.fetched = true;
  }
  return true;
}

bool HlsRun::learnSizes() {
  // Byte ranges tell their sizes; the others are asked for.
  std::atomic<size_t> next{0};
  onConnections([&](Fetcher& fetcher, int connection) {
    for (size_t i; (i = next++) < items_.size() && !task_->stopping();) {
      Item& item = items_[i];
      if (!item.range.whole()) {
        item.size = item.range.length;
        continue;
      }
      if (!withRetries(connection, "the size of " + item.uri,
                       [&](std::string& why) { return learnSize(fetcher, item, why); }))
        return;
    }
  });
  return !task_->stopping();
}

std::optional<std::string> HlsRun::key(Fetcher& fetcher, const std::string& url, std::string& why) {
  {
    std::lock_guard lock(keysMutex_);
    if (auto it = keys_.find(url); it != keys_.end()) return it->second;
  }
  std::string body;
  const Reply reply = fetcher.get(url, {}, 16, body);
  if (!reply.ok) {
    why = "the key: " + reply.error;
    return std::nullopt;
  }
  if (body.size() != 16) {
    why = "the key at " + url + " is not 16 bytes";
    return std::nullopt;
  }
  std::lock_guard lock(keysMutex_);
  keys_[url] = body;
  return body;
}

bool HlsRun::download(Fetcher& fetcher, int connection, const Item& item, std::string& why) {
  std::string body;
  if (item.fetched) {
    if (!item.encryption) return true;  // its plain bytes are in place already
    if (!readWhole(item.file, body)) {
      task_->fail(connection, "cannot read " + item.file);
      return false;
    }
  } else {
    const Reply reply =
        fetcher.get(item.uri, item.range, static_cast<std::size_t>(item.size) + 1, body);
    if (!reply.ok) {
      why = reply.error;
      return false;
    }
  }
  if (static_cast<int64_t>(body.size()) != item.size) {
    why = item.uri + " has " + std::to_string(body.size()) + " bytes, not " +
          std::to_string(item.size);
    return false;
  }
  if (item.encryption) {
    const std::optional<std::string> k = key(fetcher, item.encryption->keyUri, why);
    if (!k) return false;
    std::string plain;
    if (!hls::decryptSegment(*k, item.encryption->iv, body, plain)) {
      why = "cannot decrypt " + item.uri;
      return false;
    }
    body.swap(plain);
  }
  if (!writeWhole(item.file, body)) {
    task_->fail(connection, "cannot write " + item.file);
    return false;
  }
  return true;
}

bool HlsRun::downloadAll() {
  onConnections([&](Fetcher& fetcher, int connection) {
    while (!task_->stopping()) {
      const std::optional<int> index = task_->nextSegment();
      if (!index) return;
      if (task_->tuning().beforeHlsPart) task_->tuning().beforeHlsPart(connection);
      const Item& item = items_[static_cast<size_t>(*index)];
      const bool done = withRetries(connection, item.uri, [&](std::string& why) {
        return download(fetcher, connection, item, why);
      });
      if (!done) return;
      task_->segmentWritten(*index, connection);
    }
  });
  return !task_->stopping();
}

std::string HlsRun::remux() {
  std::vector<hls::RemuxTrack> tracks(2);
  for (const Track& t : tracks_) {
    const int track = t.track;
    for (size_t s = 0; s < t.playlist.segments.size(); ++s) {
      const hls::Segment& segment = t.playlist.segments[s];
      hls::RemuxSegment r;
      r.file = items_[static_cast<size_t>(t.segmentItems[s])].file;
      if (segment.initSection >= 0)
        r.init =
            items_[static_cast<size_t>(t.initItems.at(static_cast<size_t>(segment.initSection)))]
                .file;
      r.discontinuity = segment.discontinuity;
      tracks[static_cast<size_t>(track)].push_back(std::move(r));
    }
  }
  // Written through the task's own open file, never by its name: a name can
  // be taken over meanwhile, and the task may have ended and removed it.
  const std::shared_ptr<FileWriter> file = task_->file();
  const int fd = file && !task_->stopping() ? file->duplicate() : -1;
  if (fd < 0) return task_->stopping() ? "stopped" : "the temporary file is closed";
  std::string error = hls::remuxToMp4(tracks[0], tracks[1], fd, &task_->stopFlag());
  ::close(fd);
  return error;
}

void HlsRun::keepPlain() {
  const int64_t size = static_cast<int64_t>(plain_->size());
  if (!task_->planSegments({size}, 1)) return;
  const std::optional<int> index = task_->nextSegment();
  const std::shared_ptr<FileWriter> file = task_->file();
  if (!index || !file) return;
  std::string error;
  // The temporary file may have been sized for the first reply already.
  if (!file->resize(size, error) ||
      file->writeAt(0, plain_->data(), plain_->size(), {}, error) != FileWriter::Result::Written) {
    if (!task_->stopping()) task_->fail(0, "cannot write the file: " + error);
    return;
  }
  task_->segmentWritten(*index, 0);
}

void HlsRun::run() {
  connections_ = std::clamp(task_->param().threadCount, 1, kMaxConnections);
  // A hidden folder of a fixed name's length in the save folder: a title that
  // just fits the file system's limit still leaves room for it.
  const std::filesystem::path target(nativePath(task_->localPath()));
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
  std::string folder = (parent / ".vumbrel-hls-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    task_->fail(0, "cannot create a folder beside " + task_->localPath());
    return;
  }
  folder_ = folder;
  {
    Fetcher fetcher(*task_);
    if (!loadPlaylists(fetcher)) return;
  }
  if (plain_) {
    keepPlain();
    return;
  }
  if (!learnSizes()) return;
  std::vector<int64_t> sizes;
  for (const Item& item : items_) {
    // Each part is held in memory once while it is decrypted and written.
    if (item.size > int64_t(kMaxSegmentBytes)) {
      task_->fail(0, item.uri + " is too large for a part of a stream");
      return;
    }
    sizes.push_back(item.size);
  }
  task_->message(0, DownloadTask::Info,
                 std::to_string(items_.size()) + " parts of the stream to download");
  if (!task_->planSegments(sizes, connections_) || !downloadAll()) return;
  if (task_->segmentsComplete()) {
    task_->message(0, DownloadTask::Info, "writing the MP4 file");
    const std::string error = remux();
    if (!error.empty() && !task_->stopping()) task_->fail(0, "cannot write the MP4 file: " + error);
  }
}

}  // namespace

void runHls(const std::shared_ptr<DownloadTask>& task) {
  try {
    HlsRun(task).run();
  } catch (const std::exception& e) {
    task->fail(0, std::string("the stream failed: ") + e.what());
  } catch (...) {
    task->fail(0, "the stream failed");
  }
}

}  // namespace vumbrel::engine
