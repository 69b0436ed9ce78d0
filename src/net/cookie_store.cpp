// SPDX-License-Identifier: MIT
#include "net/cookie_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "text/ascii.h"

namespace vumbrel {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The moment the attributes let the cookie die: Max-Age wins over Expires;
// 0 for a cookie that has neither (or only unreadable ones).
std::time_t expiryOf(std::string_view attributes, std::time_t now) {
  std::time_t expires = 0;
  bool maxAgeSeen = false;
  // Attributes without '=', such as Secure, are skipped. A later valid Max-Age replaces an earlier
  // one.
  while (!attributes.empty()) {
    std::size_t end = attributes.find(';');
    std::string_view attribute = attributes.substr(0, end);
    attributes = end == std::string_view::npos ? "" : attributes.substr(end + 1);
    std::size_t eq = attribute.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(attribute.substr(0, eq)), value = trim(attribute.substr(eq + 1));
    if (equalsNoCase(key, "max-age")) {
      long long seconds = 0;
      auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // A Max-Age that is not wholly an integer is ignored and leaves maxAgeSeen false, so an
      // Expires may still set the moment.
      if (error != std::errc() || ptr != value.data() + value.size()) continue;
      maxAgeSeen = true;
      // A past moment (never 0, which means "no expiry") for Max-Age <= 0.
      expires = seconds <= 0 ? 1 : now + static_cast<std::time_t>(seconds);
    } else if (equalsNoCase(key, "expires") && !maxAgeSeen) {
      // curl_getdate returns -1 for an unreadable date. An Expires after a valid Max-Age is
      // skipped, and one before it is overwritten.
      std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
      // The result is clamped to 1, so a date at or before the epoch counts as expired rather than
      // as having no expiry.
      if (when != -1) expires = std::max<std::time_t>(when, 1);
    }
  }
  return expires;
}

}  // namespace

std::string cookieKey(std::string_view host, bool secure) {
  const std::string_view defaultPort = secure ? ":443" : ":80";
  if (host.ends_with(defaultPort)) host.remove_suffix(defaultPort.size());
  return "http://" + std::string(host);
}

void CookieStore::set(const std::string& key, const std::string& name, const std::string& data,
                      std::time_t now) {
  std::string_view rest = data;
  std::size_t semicolon = rest.find(';');
  Cookie cookie{
      std::string(trim(name)), std::string(trim(rest.substr(0, semicolon))),
      semicolon == std::string_view::npos ? 0 : expiryOf(rest.substr(semicolon + 1), now)};
  // An already expired cookie is not stored, and it deletes any cookie of the same name under this
  // key.
  bool expired = cookie.expires != 0 && cookie.expires <= now;

  std::lock_guard lock(mutex_);
  std::vector<Cookie>& jar = cookies_[key];
  auto same =
      std::find_if(jar.begin(), jar.end(), [&](const Cookie& c) { return c.name == cookie.name; });
  if (expired) {
    if (same != jar.end()) jar.erase(same);
  } else if (same != jar.end()) {
    *same = std::move(cookie);
  } else {
    jar.push_back(std::move(cookie));
  }
  // operator[] above may have created the jar, so an empty one is dropped to keep empty keys out
  // of the map.
  if (jar.empty()) cookies_.erase(key);
}

std::string CookieStore::cookieLine(const std::string& key, std::time_t now) {
  std::lock_guard lock(mutex_);
  auto found = cookies_.find(key);
  if (found == cookies_.end()) return "";
  std::vector<Cookie>& jar = found->second;
  // Expired cookies are purged lazily here, which is why this lookup modifies the store.
  std::erase_if(jar, [&](const Cookie& c) { return c.expires != 0 && c.expires <= now; });
  std::string line;
  for (const Cookie& c : jar) {
    if (!line.empty()) line += "; ";
    // A cookie with an empty name is sent as its bare value.
    line += c.name.empty() ? c.value : c.name + "=" + c.value;
  }
  if (jar.empty()) cookies_.erase(found);
  return line;
}

void CookieStore::clear() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

}  // namespace vumbrel
