// SPDX-License-Identifier: MIT
#include "resolve/web_request.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "header_text.h"
#include "page_request.h"
#include "text/ascii.h"
#include "text/code_pages.h"
#include "text/gbk_chars.h"

namespace vumbrel {
namespace {

// Redirects followed after the first request; when the tenth redirect's target answers with yet
// another redirect, the loop stops and that response's body is returned as it is.
constexpr int kMaxRedirects = 10;

// Whether the proxy text has more than half-width and GBK full-width blanks.
bool namesProxy(std::string_view proxy) {
  for (std::size_t i = 0; i < proxy.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(proxy[i]);
    if (c == ' ') continue;
    if (isGbkLeadByte(proxy[i]) && i + 1 < proxy.size()) {
      if (c == 0xA1 && static_cast<unsigned char>(proxy[i + 1]) == 0xA1) {
        ++i;
        continue;
      }
    }
    return true;
  }
  return false;
}

// Only the ASCII space is removed, so a full-width blank at either end stays in the proxy text
// handed to the request.
std::string trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// The colon must come directly after the name, whose letters compare without case:
// "content-length: 7" matches, and "Content-Type :x" does not.
bool isContentLine(const std::string& line) {
  auto named = [&](std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           containsNoCase(std::string_view(line).substr(0, name.size()), name);
  };
  return named("Content-Type") || named("Content-Length");
}

// Any other status, 300 and 304 among them, ends the redirect loop with that response.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Both `address` and `headers` are changed in place. The result is the last response's body, or ""
// for a verb other than GET or POST, an address no request can be built for, a spent deadline, a
// response over its limit, or a redirect from https to http.
std::string webRequest(WebSession& session, std::string& address, const std::string& method,
                       const std::string& proxy, std::string& headers, const std::string& postData,
                       int decodeMode) {
  if (!address.starts_with("http://") && !address.starts_with("https://"))
    address = "http://" + address;

  addDefaultHeaders(headers, address);

  // An empty method counts as GET. A POST without data sends no body and adds no content headers.
  std::string verb = upperAscii(method);
  bool sendBody = false;
  if (verb == "POST") {
    // For postData "a=1&b=2" the header added is "Content-Length: 7".
    if (!postData.empty()) {
      headers += "Content-Type: application/x-www-form-urlencoded\r\n";
      headers += "Content-Length: " + std::to_string(postData.size()) + "\r\n";
      sendBody = true;
    }
  } else if (!verb.empty() && verb != "GET") {
    return "";
  }

  bool viaProxy = namesProxy(proxy);
  HttpSettings settings = session.settings();
  const auto deadline = std::chrono::steady_clock::now() + settings.totalTimeout;
  // The lines are split once; each hop copies them and adds only its own host's cookie line, so
  // one host's cookies never ride along to the next hop.
  std::vector<std::string> lines = headerLinesOf(headers);
  std::string hopAddress = address;
  // The caller's spelling of the method is sent, not the upper-cased verb.
  std::string hopMethod = method.empty() ? "GET" : method;
  HttpResponse response;
  for (int redirects = 0;; ++redirects) {
    std::optional<HttpRequest> built = pageRequestFor(hopAddress, viaProxy);
    if (!built) return "";
    HttpRequest request = std::move(*built);
    request.method = hopMethod;
    request.proxy = viaProxy ? trimBlanks(proxy) : "";
    request.headerLines = lines;
    std::string cookies = session.cookies().cookieLine(cookieKeyOf(hopAddress));
    if (!cookies.empty()) request.headerLines.push_back("Cookie: " + cookies);
    request.sendBody = sendBody;
    if (sendBody) request.body = postData;

    // A zero totalTimeout means no deadline. With 10000 ms in all and a first hop of 4000 ms, the
    // second hop gets the remaining 6000 ms.
    if (settings.totalTimeout.count() > 0) {
      // All hops together keep to one deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      settings.totalTimeout = left;
    }
    response = performHttp(request, settings);
    if (response.overLimit) return "";
    // Each response's cookies belong to the host that sent them.
    storeSetCookies(session.cookies(), cookieKeyOf(hopAddress), response.rawHeaders);
    const std::string& next = response.redirectUrl;
    // A redirect whose target is not an absolute http or https address is not followed; that
    // redirect response's body is returned.
    if (!isRedirect(response.status) || redirects == kMaxRedirects ||
        !(next.starts_with("http://") || next.starts_with("https://")))
      break;
    // What was asked over TLS never goes on in clear text, cookies and all.
    if (hopAddress.starts_with("https://") && !next.starts_with("https://")) return "";
    // As browsers do: 303 always, and 301 and 302 after a POST, go on as GET.
    if (response.status == 303 || (upperAscii(hopMethod) == "POST" && response.status <= 302)) {
      hopMethod = "GET";
      sendBody = false;
      // Once no body is sent, the Content-Type and Content-Length lines added for the POST would
      // describe nothing, so they are dropped.
      std::erase_if(lines, isContentLine);
    }
    hopAddress = next;
  }

  std::string& body = response.body;
  // Mode 1 converts UTF-8 to ANSI and mode 2 converts Big5 to GBK, each on the text before the
  // first NUL. Any other mode returns the raw bytes, NULs included.
  if (decodeMode == 1 || decodeMode == 2) {
    std::string text = body.substr(0, body.find('\0'));
    return decodeMode == 1 ? utf8ToAnsi(text) : big5ToGbk(text);
  }
  return body;
}

// Every call through this overload shares the process-wide session, and so its cookies.
std::string webRequest(std::string& address, const std::string& method, const std::string& proxy,
                       std::string& headers, const std::string& postData, int decodeMode) {
  return webRequest(processWebSession(), address, method, proxy, headers, postData, decodeMode);
}

std::string webRequest(std::string& address) {
  std::string headers;
  return webRequest(address, "", "", headers, "", 0);
}

}  // namespace vumbrel
