// SPDX-License-Identifier: MIT
// Uneven connections: a loopback server on which one connection is several
// times slower than the others for its whole life, either the first one or
// the second. Measures curl (one connection) and the engine with the app's
// own settings (2 connections, receiveBlockSize 20480), each result checked
// by sha256; prints the median times, the ratio to curl and the median number
// of requests the engine made.
//
//   uneven_bench [MiB=16] [runs=3] [fast MiB/s=8] [slow MiB/s=2] [split KiB] [split ms]
//
// The last two set the engine's split threshold and split time
// (EngineTuning::splitMin, splitAfter) instead of the app's, for measuring.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "digest.h"
#include "download/row_settings.h"
#include "engine/engine.h"
#include "http_handlers.h"
#include "loopback_server.h"
#include "temp_dir.h"

// Passed to posix_spawnp so curl runs with this process's environment.
extern char** environ;

using namespace vumbrel;
using namespace vumbrel::test;
using Clock = std::chrono::steady_clock;

namespace {

// One test case: `size` bytes of the pattern, served at `fast` or `slow` bytes per second, with
// `firstSlow` choosing whether a route's first or second connection gets the slow rate.
struct Scenario {
  std::uint64_t size;
  std::uint64_t fast, slow;  // bytes per second
  bool firstSlow;
};

// Serves the pattern; the first connection of a run (or the second) is slow.
Handler unevenHandler(const Scenario& s, std::shared_ptr<std::atomic<int>> first) {
  // Each route gets its own counter, so connections are counted per route.
  return [s, first](const RecordedRequest& request, Connection& connection) {
    int expected = 0;
    // Only the first request to reach a zero counter stores its connection number; every later
    // request leaves it unchanged.
    first->compare_exchange_strong(expected, request.connection);
    // With firstSlow the connection whose number equals the stored one is slow; otherwise the next
    // one is. For example, with a stored 7 and firstSlow false, only connection 8 is slow.
    const bool slow = request.connection == first->load() + (s.firstSlow ? 0 : 1);
    std::uint64_t from = 0, to = s.size - 1;
    bool satisfiable = true;
    // A missing or unsatisfiable Range gets the whole body with 200.
    const bool ranged =
        parseSingleRange(request.header("Range"), s.size, from, to, satisfiable) && satisfiable;
    std::string head = std::string("HTTP/1.1 ") + (ranged ? "206 Partial Content" : "200 OK") +
                       "\r\nContent-Length: " + std::to_string(to - from + 1) +
                       "\r\nAccept-Ranges: bytes\r\n";
    if (ranged)
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
              std::to_string(s.size) + "\r\n";
    if (!connection.send(head + "\r\n")) return;
    const std::uint64_t rate = slow ? s.slow : s.fast;
    constexpr std::size_t kPiece = 32768;
    std::string piece;
    const Clock::time_point began = Clock::now();
    for (std::uint64_t at = from, sent = 0; at <= to;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to + 1 - at));
      piece.resize(n);
      patternSource(at, piece.data(), n);
      if (!connection.send(piece)) return;
      at += n;
      sent += n;
      // Pacing is measured from the first byte, so a late piece is not followed by a sleep and the
      // sender catches up. At 2 MiB/s, after 32768 bytes the due time is 32768 * 1000000 / 2097152
      // = 15625 µs.
      const auto due = began + std::chrono::microseconds(sent * 1000000 / rate);
      const auto now = Clock::now();
      // A failed sleep is treated like a failed send: the handler stops serving this connection.
      if (due > now &&
          !connection.sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(due - now)))
        return;
    }
  };
}

// Returns wall-clock seconds for one curl run, or -1 if it cannot be spawned. curl's exit status
// is not read; main judges the run by the file's sha256.
double runCurl(const std::string& url, const std::string& out) {
  const char* argv[] = {"curl", "-s", "-o", out.c_str(), url.c_str(), nullptr};
  const Clock::time_point began = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(Clock::now() - began).count();
}

double runEngine(const std::string& url, const std::string& out, const EngineTuning& tuning) {
  // The same row settings the app applies, so the engine runs with the app's own configuration.
  TaskParam param;  // as configureSlot fills it
  applyRowSettings(param);
  param.sourceUrl = url;
  param.localPath = out;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  // Answers StatusFileExists with 2 and every other status with 0. StatusEnded sets `done` under
  // the mutex, so the wait below cannot miss it.
  param.statusCallback = [&](int type, int64_t, int64_t, const std::string&, int32_t) {
    if (type == StatusEnded) {
      std::lock_guard lock(mutex);
      done = true;
      ended.notify_all();
    }
    return type == StatusFileExists ? 2 : 0;
  };
  // The timing includes creating the engine and adding the task. It returns -1 if addTask refuses.
  const Clock::time_point began = Clock::now();
  EnginePtr engine(createEngine());
  setEngineTuning(engine.get(), tuning);
  if (!addTask(engine.get(), param)) return -1;
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return done; });
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// Takes a copy so that sorting leaves the caller's vector alone. For an even count it picks the
// upper middle; with 4 values that is index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t fast = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 8) << 20;
  const std::uint64_t slow = (argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 2) << 20;
  EngineTuning tuning;
  // The split threshold is given in KiB, so 64 becomes 65536 bytes.
  if (argc > 5) tuning.splitMin = std::strtoll(argv[5], nullptr, 10) << 10;
  if (argc > 6) tuning.splitAfter = std::atoi(argv[6]);
  TempDir dir;
  LoopbackServer server;
  // Every run serves the same size, so one expected digest serves for all runs.
  const std::string expected = sha256OfSource(mib << 20);
  bool allExact = true;
  std::printf(
      "| one slow connection | curl median s | engine median s | engine vs curl | engine requests "
      "|\n");
  std::printf("|---|---|---|---|---|\n");
  for (const bool firstSlow : {true, false}) {
    const Scenario scenario{mib << 20, fast, slow, firstSlow};
    std::vector<double> curlTimes, engineTimes, engineRequests;
    for (int run = 0; run < runs; ++run) {
      for (const bool curl : {true, false}) {
        // The route is unique per scenario, run and tool, such as "/1_0c". Each run therefore
        // starts with a fresh connection count, and curl and the engine each meet their own slow
        // connection.
        const std::string route =
            "/" + std::to_string(firstSlow) + "_" + std::to_string(run) + (curl ? "c" : "e");
        server.route(route, unevenHandler(scenario, std::make_shared<std::atomic<int>>(0)));
        const std::string out = (dir / (route.substr(1) + ".mp4")).string();
        // The engine's request count is the server's total after the run minus the total before
        // it.
        const std::size_t requestsBefore = server.requestCount();
        const double seconds =
            curl ? runCurl(server.url(route), out) : runEngine(server.url(route), out, tuning);
        if (!curl)
          engineRequests.push_back(static_cast<double>(server.requestCount() - requestsBefore));
        const bool exact = sha256OfFile(out) == expected;
        // A time of -1 from a failed start also marks the whole result as not exact.
        allExact = allExact && exact && seconds > 0;
        (curl ? curlTimes : engineTimes).push_back(seconds);
        std::filesystem::remove(out);
      }
    }
    const double c = median(curlTimes), e = median(engineTimes);
    // A ratio above 1 means the engine finished sooner than curl.
    std::printf("| %s | %.2f | %.2f | %.2fx | %.0f |\n", firstSlow ? "the first" : "the second", c,
                e, c / e, median(engineRequests));
  }
  std::printf(
      "%llu MiB, fast %llu MiB/s, slow %llu MiB/s, split above %lld KiB and %d ms, %d runs each; "
      "every file %s\n",
      static_cast<unsigned long long>(mib), static_cast<unsigned long long>(fast >> 20),
      static_cast<unsigned long long>(slow >> 20), static_cast<long long>(tuning.splitMin >> 10),
      tuning.splitAfter, runs, allExact ? "exact" : "NOT EXACT");
  return allExact ? 0 : 1;
}
