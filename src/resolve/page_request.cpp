// SPDX-License-Identifier: MIT
#include "page_request.h"

#include "header_text.h"
#include "net/user_agent.h"
#include "resolve/url_parts.h"

namespace vumbrel {
namespace {

bool breaksALine(const std::string& text) {
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Blanks, control bytes and 0x7F count; bytes of 0x80 and more do not, so GBK host names pass.
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::optional<HttpRequest> pageRequestFor(const std::string& address, bool viaProxy) {
  const std::string host = hostOfUrl(address);
  if (breaksALine(host)) return std::nullopt;
  const std::size_t colon = host.find(':');
  // With no colon, npos makes substr take the whole host part.
  const std::string server = host.substr(0, colon);
  const bool secure = address.starts_with("https://");
  int port =
      secure ? (colon == std::string::npos ? 0 : portOfUrl("http://" + host)) : portOfUrl(address);
  if (port == 0) port = secure ? 443 : 80;

  const std::string target = requestTarget(pathOfUrl(address));
  HttpRequest request;
  // libcurl resolves relative redirects against this address; the request
  // line itself is `target`.
  std::string base = (secure ? "https://" : "http://") + server;
  // The default port stays unnamed so that the url, and any redirect resolved from it, keys the
  // same cookies as cookieKey.
  if (port != (secure ? 443 : 80)) base += ":" + std::to_string(port);
  const std::string urlPath = target.substr(0, target.find('#'));
  // The fragment is cut from the url alone; when libcurl cannot read base plus path, the url ends
  // in "/" while the request line keeps the whole target.
  request.url = base + (isParsableUrl(base + urlPath) ? urlPath : "/");
  // Through a proxy a plain http request names the whole address; https keeps the bare path.
  request.target = viaProxy && !secure ? "http://" + host + target : target;
  request.userAgent = net::kUserAgent;
  return request;
}

}  // namespace vumbrel
