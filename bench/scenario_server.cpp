// SPDX-License-Identifier: MIT
// scenario_server: the loopback server of bench/scenarios.sh for the cases a
// plain nginx cannot play. It serves the test pattern (ranges honoured) until
// SIGINT or SIGTERM, and prints its port on the first line of stdout.
//
//   scenario_server [fast MiB/s=8] [slow MiB/s=2] [single MiB/s=20] [delay ms=50]
//
// Paths are /<case>/<MiB>/<run>; <run> is any word, so that each run of a
// tool starts afresh (the uneven cases count connections per path):
//   /uneven-first/..   the path's first connection runs at the slow rate,
//                      every later one at the fast rate
//   /uneven-second/..  the path's second connection runs at the slow rate
//   /latency/..        every response waits <delay> ms before its first byte
//   /single/..         one connection at a time at <single> MiB/s: the next
//                      is served only when the current one has closed
//   /sha/<MiB>         the sha256 of that many MiB of the pattern
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "digest.h"
#include "http_handlers.h"
#include "loopback_server.h"

using namespace vumbrel::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Range {
  std::uint64_t first = 0, last = 0;
  bool ranged = false;
};

// "/<case>/<MiB>/..." -> MiB, 0 when absent or malformed.
std::uint64_t sizeOf(const std::string& path) {
  const std::size_t a = path.find('/', 1);
  if (a == std::string::npos) return 0;
  return std::strtoull(path.c_str() + a + 1, nullptr, 10) << 20;
}

std::string headFor(const RecordedRequest& request, std::uint64_t size, Range& r, bool close) {
  r = {0, size - 1, false};
  bool satisfiable = true;
  r.ranged =
      parseSingleRange(request.header("Range"), size, r.first, r.last, satisfiable) && satisfiable;
  std::string text = std::string("HTTP/1.1 ") + (r.ranged ? "206 Partial Content" : "200 OK") +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(r.last - r.first + 1) + "\r\nAccept-Ranges: bytes\r\n";
  if (r.ranged)
    text += "Content-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
            std::to_string(size) + "\r\n";
  if (close) text += "Connection: close\r\n";
  return text + "\r\n";
}

// Sends the pattern's bytes [first, last] at `rate` bytes per second (0: at
// once), keeping to the schedule from the first byte on.
void sendPattern(Connection& connection, const Range& r, std::uint64_t rate) {
  constexpr std::size_t kPiece = 65536;
  std::string piece;
  const Clock::time_point began = Clock::now();
  for (std::uint64_t at = r.first, sent = 0; at <= r.last;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, r.last + 1 - at));
    piece.resize(n);
    patternSource(at, piece.data(), n);
    if (!connection.send(piece)) return;
    at += n;
    sent += n;
    if (rate == 0) continue;
    const auto due = began + std::chrono::microseconds(sent * 1000000 / rate);
    const auto now = Clock::now();
    if (due > now &&
        !connection.sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(due - now)))
      return;
  }
}

bool notFound(const RecordedRequest& request, Connection& connection, std::uint64_t size) {
  if (size > 0) return false;
  sendReply(request, connection, {.status = 404, .body = "not found"});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arg = [&](int i, std::uint64_t fallback) {
    return argc > i ? std::strtoull(argv[i], nullptr, 10) : fallback;
  };
  const std::uint64_t fast = arg(1, 8) << 20, slow = arg(2, 2) << 20, single = arg(3, 20) << 20;
  const auto delay = std::chrono::milliseconds(arg(4, 50));

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's threads start

  LoopbackServer server;
  // Path -> serial number of its first connection.
  auto firsts = std::make_shared<std::map<std::string, int>>();
  auto firstsLock = std::make_shared<std::mutex>();
  for (const bool firstSlow : {true, false}) {
    server.route(firstSlow ? "/uneven-first/*" : "/uneven-second/*",
                 [=](const RecordedRequest& request, Connection& connection) {
                   const std::uint64_t size = sizeOf(request.path);
                   if (notFound(request, connection, size)) return;
                   int first = 0;
                   {
                     std::lock_guard lock(*firstsLock);
                     first = firsts->emplace(request.path, request.connection).first->second;
                   }
                   const bool isSlow = request.connection == first + (firstSlow ? 0 : 1);
                   Range r;
                   if (!connection.send(headFor(request, size, r, false))) return;
                   if (request.method != "HEAD") sendPattern(connection, r, isSlow ? slow : fast);
                 });
  }
  server.route("/latency/*", [=](const RecordedRequest& request, Connection& connection) {
    const std::uint64_t size = sizeOf(request.path);
    if (notFound(request, connection, size)) return;
    if (!connection.sleepFor(delay)) return;
    Range r;
    if (!connection.send(headFor(request, size, r, false))) return;
    if (request.method != "HEAD") sendPattern(connection, r, 0);
  });
  // Each connection carries one request and is closed after it, so holding
  // the lock for the request is holding it for the connection; a waiting
  // connection hears nothing until then, as behind a server's listen queue.
  auto singleLock = std::make_shared<std::mutex>();
  server.route("/single/*", [=](const RecordedRequest& request, Connection& connection) {
    const std::uint64_t size = sizeOf(request.path);
    if (notFound(request, connection, size)) return;
    std::lock_guard lock(*singleLock);
    Range r;
    if (connection.send(headFor(request, size, r, true)) && request.method != "HEAD")
      sendPattern(connection, r, single);
    connection.close();
  });
  server.route("/sha/*", [](const RecordedRequest& request, Connection& connection) {
    const std::uint64_t size = std::strtoull(request.path.c_str() + 5, nullptr, 10) << 20;
    sendReply(request, connection, {.status = 200, .body = sha256OfSource(size)});
  });

  std::printf("%d\n", server.port());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
