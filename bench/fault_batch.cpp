// SPDX-License-Identifier: MIT
// A batch of fault-injected downloads of task rows, started and watched as
// the window does it, against the loopback test server. Each download gets
// a random fault kind, offsets and size (seeded), and ends as one of:
//   exact      the row is Finished and the file's sha256 is right
//   failed     the row never became Finished (a clean failure)
//   corrupted  the row is Finished but the file is short or wrong
// Then a batch of interruptions on the client side: groups of rows started
// together and, at a random moment, stopped ("停止" on every row), destroyed
// (the slots rebuilt, as a new resolve does) or ended with the program (the
// exit clean-up). Afterwards every file under a final name must be exact,
// and no temporary file may be left.
// The program exits 0 only when no download is corrupted, no final-name file
// is inexact and no temporary file is left.
//
//   fault_batch [count=120] [seed=1] [at-once=10] [interrupted=120]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/task_list.h"
#include "digest.h"
#include "download/progress_monitor.h"
#include "download/start_stop.h"
#include "download_routes.h"
#include "headless_system.h"
#include "loopback_server.h"
#include "row_driver.h"
#include "temp_dir.h"

using namespace vumbrel;
using namespace vumbrel::test;
using namespace std::chrono_literals;

namespace {

struct BatchDownload {
  std::string kind;
  std::uint64_t size;
  std::uint64_t laterSize;  // what the server serves after its first answer
  FaultPlan plan;
  int redirects = 0;
};

BatchDownload randomDownload(std::mt19937_64& random) {
  auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  BatchDownload d;
  d.size = pick(20000, 400000);
  d.laterSize = d.size;
  const std::uint64_t inside = pick(1, d.size - 1);
  switch (pick(0, 13)) {
    case 0:
      d.kind = "clean";
      break;
    case 1:
      d.kind = "drops at random offsets";
      for (std::uint64_t n = pick(1, 5); n > 0; --n) d.plan.dropAt.push_back(pick(1, d.size - 1));
      break;
    case 2:
      d.kind = "stall past the receive time-out";
      d.plan.stallAt = inside;
      d.plan.stallFor = 3s;
      break;
    case 3:
      d.kind = "ignores Range";
      d.plan.ranges = false;
      break;
    case 4:
      d.kind = "ignores Range, drops";
      d.plan.ranges = false;
      d.plan.dropAt = {inside, pick(1, d.size - 1)};
      break;
    case 5:
      d.kind = "429, Retry-After 0 or none";
      d.plan.failFirst = static_cast<int>(pick(1, 2));
      d.plan.failStatus = 429;
      if (pick(0, 1)) d.plan.retryAfter = "0";
      break;
    case 6:
      d.kind = "503, Retry-After 1";
      d.plan.failFirst = 1;
      d.plan.failStatus = 503;
      d.plan.retryAfter = "1";
      break;
    case 7:
      d.kind = "redirects and a drop";
      d.redirects = static_cast<int>(pick(1, 3));
      d.plan.dropAt = {inside};
      break;
    case 8:
      d.kind = "truncated body, correct length";
      d.plan.ranges = pick(0, 1) == 1;
      d.plan.dropAt = {inside};
      break;
    case 9:
      d.kind = "slow trickle";
      d.plan.trickleBytes = 16384;
      d.plan.trickleDelay = 5ms;
      break;
    case 10:
      d.kind = "size changes";
      d.laterSize = d.size + pick(1, 5000);
      d.plan.laterSize = d.laterSize;
      break;
    case 11:
      d.kind = "503 for ever";
      d.plan.failFirst = 1 << 30;
      d.plan.failStatus = 503;
      break;
    case 12:
      d.kind = "404";
      d.plan.failFirst = 1 << 30;
      d.plan.failStatus = 404;
      break;
    default:
      d.kind = "truncated on every try";
      d.plan.ranges = false;
      d.plan.dropAt = std::vector<std::uint64_t>(8, inside);
      break;
  }
  return d;
}

struct Tally {
  int exact = 0, failed = 0, corrupted = 0;
};

struct InterruptTally {
  int downloads = 0;
  int whole = 0;     // a final-name file, exact (it finished before the interruption)
  int nothing = 0;   // nothing under the final name
  int inexact = 0;   // a final-name file that is not exact
  int leftover = 0;  // a temporary file left behind
};

enum class Interruption { Stop, Destroy, Exit };
const char* interruptionName(Interruption i) {
  return i == Interruption::Stop ? "stop" : i == Interruption::Destroy ? "destroy" : "exit";
}

// One group of `rows` downloads into `folder`, interrupted after `delay`.
void interruptGroup(LoopbackServer& server, const std::filesystem::path& folder, int group,
                    int rows, Interruption how, std::chrono::milliseconds delay,
                    std::mt19937_64& random, InterruptTally& tally) {
  auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  std::filesystem::create_directories(folder);
  std::vector<std::uint64_t> sizes;
  std::vector<std::string> addresses;
  for (int i = 0; i < rows; ++i) {
    sizes.push_back(pick(50000, 3000000));
    FaultPlan plan;
    if (pick(0, 3) != 0) {  // most are slow enough to be cut in the middle
      plan.trickleBytes = 32768;
      plan.trickleDelay = std::chrono::milliseconds(pick(5, 25));
    }
    const std::string route = "/i" + std::to_string(group) + "_" + std::to_string(i) + ".mp4";
    server.route(route, faultyBody(sizes.back(), plan));
    addresses.push_back(server.url(route));
  }
  {
    HeadlessSystem sys;
    sys.controls.setSaveFolder(folder.string());
    sys.addRows(std::vector<int>(static_cast<size_t>(rows), Waiting));
    sys.setStreamAddresses(addresses);
    tuneAllEngines(sys, faultTuning(300, 1500));
    for (int row = 0; row < rows; ++row) startRow(sys.system, row);
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
      progressTick(sys.system);
      std::this_thread::sleep_for(20ms);
    }
    switch (how) {
      case Interruption::Stop:
        for (int row = 0; row < rows; ++row) {
          sys.controls.setCurrentRow(row);
          stopSelectedDownload(sys.system);
        }
        break;
      case Interruption::Destroy:
        replaceSlotTable(sys.system.state, static_cast<size_t>(rows));
        break;
      case Interruption::Exit:
        releaseAll(sys.system.state);
        break;
    }
    sys.system.waitForWorkers();
  }
  for (int row = 0; row < rows; ++row) {
    ++tally.downloads;
    const std::filesystem::path file = folder / ("row" + std::to_string(row) + ".mp4");
    if (!std::filesystem::exists(file)) {
      ++tally.nothing;
    } else if (sha256OfFile(file) == sha256OfSource(sizes[row], fastPatternSource)) {
      ++tally.whole;
    } else {
      ++tally.inexact;
      std::printf("NOT EXACT: %s after %s\n", file.c_str(), interruptionName(how));
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".part")) {
      ++tally.leftover;
      std::printf("LEFT: %s after %s\n", entry.path().c_str(), interruptionName(how));
    } else if (!name.starts_with("row") || !name.ends_with(".mp4") || name.find('(') != name.npos) {
      ++tally.inexact;  // a file under a name no row asked for
      std::printf("STRAY: %s\n", entry.path().c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 120;
  const auto seed = static_cast<std::uint64_t>(argc > 2 ? std::atoll(argv[2]) : 1);
  const int atOnce = argc > 3 ? std::atoi(argv[3]) : 10;
  const int interrupted = argc > 4 ? std::atoi(argv[4]) : 120;
  std::mt19937_64 random(seed);
  const auto began = std::chrono::steady_clock::now();

  TempDir dir;
  LoopbackServer server;
  HeadlessSystem sys;
  sys.controls.setSaveFolder(dir.path().string());
  std::vector<BatchDownload> downloads;
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) {
    downloads.push_back(randomDownload(random));
    const BatchDownload& d = downloads.back();
    const std::string route = "/b" + std::to_string(i) + ".mp4";
    server.route(route, faultyBody(d.size, d.plan));
    std::string address = route;
    for (int r = d.redirects; r > 0; --r) {
      const std::string hop = route + ".hop" + std::to_string(r);
      server.route(hop, redirectTo(server.url(address)));
      address = hop;
    }
    addresses.push_back(server.url(address));
  }
  sys.addRows(std::vector<int>(static_cast<size_t>(count), Waiting));
  sys.setStreamAddresses(addresses);
  tuneAllEngines(sys, faultTuning(300, 1500));

  Tally total;
  std::map<std::string, Tally> byKind;
  int leftovers = 0;
  for (int first = 0; first < count; first += atOnce) {
    std::vector<int> rows;
    for (int row = first; row < std::min(count, first + atOnce); ++row) rows.push_back(row);
    for (int row : rows) startRow(sys.system, row);
    const std::vector<RowEnd> ends = driveRows(sys, rows, {.deadline = 60s});
    for (size_t k = 0; k < rows.size(); ++k) {
      const BatchDownload& d = downloads[rows[k]];
      const std::string file = rowFile(sys, rows[k]);
      Tally& kind = byKind[d.kind];
      if (ends[k] == RowEnd::Finished) {
        const std::string got = sha256OfFile(file);
        // Either whole version of the file is exact.
        const bool exact = got == sha256OfSource(d.size, fastPatternSource) ||
                           got == sha256OfSource(d.laterSize, fastPatternSource);
        ++(exact ? kind.exact : kind.corrupted);
        ++(exact ? total.exact : total.corrupted);
        if (!exact)
          std::printf("CORRUPTED: row %d (%s), %s\n", rows[k], d.kind.c_str(), file.c_str());
      } else {
        ++kind.failed;
        ++total.failed;
        if (std::filesystem::exists(file)) ++leftovers;
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  std::printf("| fault kind | downloads | exact | failed cleanly | corrupted |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const auto& [kind, t] : byKind)
    std::printf("| %s | %d | %d | %d | %d |\n", kind.c_str(), t.exact + t.failed + t.corrupted,
                t.exact, t.failed, t.corrupted);
  std::printf("| **all** | %d | %d | %d | %d |\n", count, total.exact, total.failed,
              total.corrupted);
  std::printf("seed %llu, %d at once, %.1f s; failed downloads that left a file: %d\n",
              static_cast<unsigned long long>(seed), atOnce, seconds, leftovers);

  std::map<Interruption, InterruptTally> byInterruption;
  InterruptTally all;
  for (int group = 0, done = 0; done < interrupted; ++group) {
    const int rows = std::min(atOnce, interrupted - done);
    const auto how = static_cast<Interruption>(group % 3);
    const auto delay =
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 800)(random));
    InterruptTally t;
    interruptGroup(server, dir / ("group" + std::to_string(group)), group, rows, how, delay, random,
                   t);
    InterruptTally& k = byInterruption[how];
    for (InterruptTally* into : {&k, &all}) {
      into->downloads += t.downloads;
      into->whole += t.whole;
      into->nothing += t.nothing;
      into->inexact += t.inexact;
      into->leftover += t.leftover;
    }
    done += rows;
  }
  std::printf(
      "\n| interruption | downloads | whole file kept | nothing under the name |"
      " final-name files not exact | temporary files left |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& [how, t] : byInterruption)
    std::printf("| %s | %d | %d | %d | %d | %d |\n", interruptionName(how), t.downloads, t.whole,
                t.nothing, t.inexact, t.leftover);
  std::printf("| **all** | %d | %d | %d | %d | %d |\n", all.downloads, all.whole, all.nothing,
              all.inexact, all.leftover);
  const double allSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("interruptions at 0-800 ms, %d rows at once; %.1f s in all\n", atOnce, allSeconds);
  return total.corrupted == 0 && all.inexact == 0 && all.leftover == 0 ? 0 : 1;
}
