// SPDX-License-Identifier: MIT
#pragma once

// Talking to a ResolverService the way the app does: the address appended to
// the endpoint unescaped, the reply read with the app's two markers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "http_handlers.h"
#include "loopback_server.h"
#include "resolver/resolver_service.h"

namespace vumbrel::resolver::test {

// Options for tests: no yt-dlp, short time-outs.
inline ResolverOptions quietOptions() {
  ResolverOptions options;
  options.fetch.connectTimeout = std::chrono::milliseconds(2000);
  options.fetch.totalTimeout = std::chrono::milliseconds(5000);
  return options;
}

// The path the service's base address names: "/" and its secret.
inline std::string secretPath(const ResolverService& service) {
  const std::string base = service.baseAddress();
  const size_t path = base.find('/', std::string("http://").size());
  return path == std::string::npos ? std::string() : base.substr(path);
}

// The service's whole reply to the raw request text `request`.
inline std::string rawReply(const ResolverService& service, const std::string& request) {
  return vumbrel::test::rawExchange(service.port(), request, std::chrono::seconds(30));
}

// GETs `target` behind the service's secret path, as the app does (its own
// Host, no Origin); returns the body ("" when the status is not 200).
inline std::string rawGet(const ResolverService& service, const std::string& target) {
  std::string reply =
      rawReply(service, "GET " + secretPath(service) + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(service.port()) + "\r\nConnection: close\r\n\r\n");
  if (reply.rfind("HTTP/1.1 200 ", 0) != 0) return {};
  size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The value behind "\"url\": \"" up to the next double quote, as the app reads it.
inline std::string urlValue(const std::string& reply) {
  const std::string left = "\"url\": \"";
  size_t at = reply.find(left);
  if (at == std::string::npos) return {};
  at += left.size();
  size_t end = reply.find('"', at);
  return end == std::string::npos ? std::string() : reply.substr(at, end - at);
}

// Every text between "[CDATA[" and "]]", as the app collects them.
inline std::vector<std::string> cdataItems(const std::string& reply) {
  std::vector<std::string> items;
  size_t at = 0;
  for (;;) {
    size_t left = reply.find("[CDATA[", at);
    if (left == std::string::npos) break;
    left += 7;
    size_t right = reply.find("]]", left);
    if (right == std::string::npos) break;
    items.push_back(reply.substr(left, right - left));
    at = right + 2;
  }
  return items;
}

inline std::vector<std::string> listFor(const ResolverService& service, const std::string& value) {
  return cdataItems(rawGet(service, "/api.php?url=" + value));
}

inline vumbrel::test::Handler htmlPage(std::string body) {
  return vumbrel::test::fixedReply(
      {.headerLines = {"Content-Type: text/html; charset=utf-8"}, .body = std::move(body)});
}

// What a client that never stops sending got done.
struct Flood {
  std::size_t sent = 0;         // bytes the server's side took
  bool closedByServer = false;  // false: `limit` or the time-out came first
};

// Sends `head`, then `filler` over and over as fast as the server takes it,
// until the server closes the connection, `limit` bytes have gone or
// `timeout` has passed.
inline Flood flood(int port, const std::string& head, const std::string& filler, std::size_t limit,
                   std::chrono::milliseconds timeout) {
  Flood result;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return result;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t offset = 0;  // into head, then into filler
  while (result.sent < limit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watch{fd, POLLIN | POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0) break;
    if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[4096];
      if (::recv(fd, chunk, sizeof chunk, 0) <= 0) {
        result.closedByServer = true;
        break;
      }
    }
    if (!(watch.revents & POLLOUT)) continue;
    const std::string& part = result.sent < head.size() ? head : filler;
    const long n = ::send(fd, part.data() + offset, part.size() - offset, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      result.closedByServer = true;
      break;
    }
    result.sent += static_cast<std::size_t>(n);
    offset += static_cast<std::size_t>(n);
    if (offset == part.size()) offset = 0;
  }
  ::close(fd);
  return result;
}

}  // namespace vumbrel::resolver::test
