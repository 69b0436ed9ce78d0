// SPDX-License-Identifier: MIT
// Dynamic segmentation against loopback servers: a connection that runs out
// of work takes over the far half of the block that would take longest, and
// a connection the server refuses leaves its block to the healthy one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "digest.h"
#include "download_routes.h"
#include "download_task.h"
#include "engine/engine.h"
#include "engine_harness.h"
#include "loopback_server.h"
#include "poll_until.h"
#include "sanitized_build.h"
#include "temp_dir.h"

namespace vumbrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Range {
  std::uint64_t first = 0, last = 0;
  bool ranged = false;
};

Range rangeOf(const RecordedRequest& request, std::uint64_t size) {
  Range r{0, size - 1, false};
  bool satisfiable = true;
  r.ranged =
      parseSingleRange(request.header("Range"), size, r.first, r.last, satisfiable) && satisfiable;
  return r;
}

std::string head(const Range& r, std::uint64_t size) {
  std::string text = std::string("HTTP/1.1 ") + (r.ranged ? "206 Partial Content" : "200 OK") +
                     "\r\nContent-Length: " + std::to_string(r.last - r.first + 1) +
                     "\r\nAccept-Ranges: bytes\r\n";
  if (r.ranged)
    text += "Content-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
            std::to_string(size) + "\r\n";
  return text + "\r\n";
}

// Sends bytes [from, to] of the pattern at `bytesPerSecond` (0: at once),
// counting what went out in `sent`.
bool sendPaced(Connection& connection, std::uint64_t from, std::uint64_t to,
               std::uint64_t bytesPerSecond, std::atomic<std::uint64_t>* sent = nullptr) {
  constexpr std::size_t kPiece = 16384;
  std::string piece;
  for (std::uint64_t at = from; at <= to;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to + 1 - at));
    piece.resize(n);
    patternSource(at, piece.data(), n);
    if (!connection.send(piece)) return false;
    if (sent) *sent += n;
    at += n;
    if (bytesPerSecond > 0 &&
        !connection.sleepFor(std::chrono::milliseconds(n * 1000 / bytesPerSecond)))
      return false;
  }
  return true;
}

// Checks the end state: the file exact, and the final task data's blocks
// tiling it without gap or overlap, every one written to its end.
void expectExactAndTiled(EngineRun& run, const std::string& file, std::uint64_t size,
                         size_t minBlocks) {
  EXPECT_EQ(run.endReason(), EndCompleted);
  EXPECT_EQ(sha256OfFile(file), sha256OfSource(size));
  std::optional<TaskState> last;
  for (const StatusCall& c : run.calls())
    if (c.type == StatusBlockWritten && !c.taskData.empty()) last = decodeTaskData(c.taskData);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->totalSize, static_cast<int64_t>(size));
  EXPECT_EQ(last->downloaded(), static_cast<int64_t>(size));
  EXPECT_GE(last->blocks.size(), minBlocks);
  std::vector<TaskBlock> blocks = last->blocks;
  // An emptied block sits before the one that took its bytes over.
  std::sort(blocks.begin(), blocks.end(), [](const TaskBlock& a, const TaskBlock& b) {
    return a.start != b.start ? a.start < b.start : a.length < b.length;
  });
  int64_t at = 0;
  for (const TaskBlock& b : blocks) {
    EXPECT_EQ(b.start, at);
    EXPECT_EQ(b.done, b.length);
    at += b.length;
  }
  EXPECT_EQ(at, static_cast<int64_t>(size));
}

class Segmentation : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir / name).string(); }
  LoopbackServer server;
  TempDir dir;
};

TEST_F(Segmentation, TheFastConnectionTakesOverFromTheSlowOneInEitherOrder) {
  constexpr std::uint64_t kSize = 3 * 1024 * 1024;
  for (const bool firstSlow : {true, false}) {
    SCOPED_TRACE(firstSlow ? "the first connection slow" : "a later connection slow");
    auto served = std::make_shared<std::array<std::atomic<std::uint64_t>, 2>>();
    auto first = std::make_shared<std::atomic<int>>(0);  // this run's first connection
    const std::string route = firstSlow ? "/u1" : "/u2";
    server.route(
        route, [firstSlow, served, first](const RecordedRequest& request, Connection& connection) {
          int expected = 0;
          first->compare_exchange_strong(expected, request.connection);
          const Range r = rangeOf(request, kSize);
          // One connection is slow for its whole life: the first, or the second.
          const bool slow = request.connection == first->load() + (firstSlow ? 0 : 1);
          if (!connection.send(head(r, kSize))) return;
          sendPaced(connection, r.first, r.last, slow ? 512 * 1024 : 8 * 1024 * 1024,
                    &(*served)[slow ? 1 : 0]);
        });
    server.clearRequests();
    const std::string file = path(firstSlow ? "u1.mp4" : "u2.mp4");
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url(route), file)));
    ASSERT_TRUE(run.waitBlocks(1));
    std::vector<int32_t> threads;
    getThreadList(run.engine(), threads);
    EXPECT_EQ(threads, (std::vector<int32_t>{1, 2}));
    ASSERT_TRUE(run.waitEnd());
    expectExactAndTiled(run, file, kSize, 3);
    // Without the split the slow connection would have served half the file.
    EXPECT_LT((*served)[1].load(), kSize / 3) << "the slow connection did not give work away";
    EXPECT_GT((*served)[0].load(), kSize / 2);
  }
}

// A connection that sends all but `left` bytes of its block at once, then
// nothing for `hold`, then the rest (or drops the connection). The first
// request, open to the end, is answered with the first block only (as
// servers that cap a response's length do), so that its connection cannot
// read on into the held block.
struct HeldTail {
  std::uint64_t size;
  std::uint64_t left;
  std::chrono::milliseconds hold;
  bool dropAfterHold = false;
  Handler handler() {
    auto requests = std::make_shared<std::atomic<int>>(0);
    return [self = *this, requests](const RecordedRequest& request, Connection& connection) {
      Range r = rangeOf(request, self.size);
      const int serial = (*requests)++;
      const bool held = serial == 1;  // the second block's first request
      if (serial == 0) r.last = self.size / 2 - 1;
      if (!connection.send(head(r, self.size))) return;
      if (!held) {
        sendPaced(connection, r.first, r.last, 0);
        return;
      }
      const std::uint64_t holdAt = self.size - self.left;
      if (!sendPaced(connection, r.first, holdAt - 1, 0)) return;
      if (!connection.sleepFor(self.hold)) return;
      if (self.dropAfterHold) {
        connection.close();
        return;
      }
      sendPaced(connection, holdAt, r.last, 0);
    };
  }
};

TEST_F(Segmentation, ABlockIsSplitOnlyWhenMoreThanTheThresholdIsLeft) {
  constexpr std::uint64_t kSize = 2 * 1024 * 1024;
  const int64_t threshold = EngineTuning{}.splitMin;
  struct Case {
    int64_t left;
    size_t blocks;
  } cases[] = {{threshold - 1, 2}, {threshold, 2}, {threshold + 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    const std::string route = "/t" + std::to_string(c.left);
    // Held for less than the engine's stall limit: the held block is split
    // only for having more than the threshold left.
    server.route(route, HeldTail{kSize, static_cast<std::uint64_t>(c.left), 700ms}.handler());
    const std::string file = path("t" + std::to_string(c.left) + ".mp4");
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url(route), file)));
    ASSERT_TRUE(run.waitEnd());
    expectExactAndTiled(run, file, kSize, c.blocks);
    std::optional<TaskState> last;
    for (const StatusCall& call : run.calls())
      if (call.type == StatusBlockWritten && !call.taskData.empty())
        last = decodeTaskData(call.taskData);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->blocks.size(), c.blocks);
    if (c.blocks == 3) {
      // The busy connection stopped exactly where the new block begins.
      EXPECT_EQ(last->blocks[1].start + last->blocks[1].length, last->blocks[2].start);
      EXPECT_EQ(last->blocks[2].start + last->blocks[2].length, static_cast<int64_t>(kSize));
      EXPECT_EQ(last->blocks[2].length, c.left / 2);
    }
  }
}

TEST_F(Segmentation, AConnectionThatDiesRightAfterASplitIsTakenOver) {
  constexpr std::uint64_t kSize = 2 * 1024 * 1024;
  server.route("/d", HeldTail{kSize, 1024 * 1024 - 1000, 800ms, true}.handler());
  EngineRun run;
  ASSERT_TRUE(run.start(run.param(server.url("/d"), path("d.mp4"))));
  ASSERT_TRUE(run.waitEnd());
  expectExactAndTiled(run, path("d.mp4"), kSize, 3);
}

TEST_F(Segmentation, AStopDuringASplitLeavesNothing) {
  constexpr std::uint64_t kSize = 4 * 1024 * 1024;
  server.route("/s", [](const RecordedRequest& request, Connection& connection) {
    const Range r = rangeOf(request, kSize);
    if (!connection.send(head(r, kSize))) return;
    sendPaced(connection, r.first, r.last, request.connection == 1 ? 8 * 1024 * 1024 : 256 * 1024);
  });
  EngineRun run;
  std::atomic<bool> split{false};
  ASSERT_TRUE(run.start(run.param(server.url("/s"), path("s.mp4"))));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!split && std::chrono::steady_clock::now() < deadline) {
    for (const ThreadMessage& m : run.messages())
      if (m.message.find("taking bytes") != std::string::npos) split = true;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(split);
  std::string data;
  ASSERT_TRUE(stopTask(run.engine(), data, 4));
  ASSERT_TRUE(run.waitEnd());
  EXPECT_EQ(run.endReason(), EndStopped);
  const std::optional<TaskState> state = decodeTaskData(data);
  ASSERT_TRUE(state);
  EXPECT_GE(state->blocks.size(), 3u);
  EXPECT_LT(state->downloaded(), static_cast<int64_t>(kSize));
  EXPECT_FALSE(fs::exists(path("s.mp4")));
  EXPECT_FALSE(fs::exists(path("s.mp4.part")));
}

TEST_F(Segmentation, AStopWhileTheFarPartIsRequestedLeavesNothing) {
  constexpr std::uint64_t kSize = 4 * 1024 * 1024;
  auto requests = std::make_shared<std::atomic<int>>(0);
  auto farAsked = std::make_shared<std::atomic<bool>>(false);
  server.route("/f", [requests, farAsked](const RecordedRequest& request, Connection& connection) {
    Range r = rangeOf(request, kSize);
    const int serial = (*requests)++;
    if (serial >= 2) {  // the far part the idle connection asks for: no answer
      *farAsked = true;
      connection.waitUntilPeerCloses();
      return;
    }
    // The first response carries the first block only, fast; the second
    // block's connection is slow, so that the first connection, done, splits it.
    if (serial == 0) r.last = kSize / 2 - 1;
    if (!connection.send(head(r, kSize))) return;
    sendPaced(connection, r.first, r.last, serial == 0 ? 8 * 1024 * 1024 : 128 * 1024);
  });
  EngineRun run;
  ASSERT_TRUE(run.start(run.param(server.url("/f"), path("f.mp4"))));
  ASSERT_TRUE(pollUntil([&] { return farAsked->load(); }));
  std::string data;
  ASSERT_TRUE(stopTask(run.engine(), data, 4));
  ASSERT_TRUE(run.waitEnd());
  EXPECT_EQ(run.endReason(), EndStopped);
  const std::optional<TaskState> state = decodeTaskData(data);
  ASSERT_TRUE(state);
  EXPECT_GE(state->blocks.size(), 3u);  // the split is in the final state
  EXPECT_LT(state->downloaded(), static_cast<int64_t>(kSize));
  EXPECT_FALSE(fs::exists(path("f.mp4")));
  EXPECT_FALSE(fs::exists(path("f.mp4.part")));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// What a server sent for one request: the range asked and the body bytes
// that went out.
struct Served {
  std::uint64_t first = 0, last = 0, sent = 0;
};

TEST_F(Segmentation, AnOpenStreamReadsOnIntoABlockWhoseConnectionAwaitsItsFirstByte) {
  // Every response waits before its first byte, far longer than the first
  // connection needs for its block: the second connection's block is read
  // on into, and the second connection, when its answer comes (or before),
  // finds its range taken and takes nothing.
  constexpr auto kDelay = 800ms;
  constexpr std::uint64_t kRate = 8 * 1024 * 1024;
  struct Case {
    const char* name;
    std::uint64_t size;
  } cases[] = {
      // Read whole by 0.8 + 0.5 s, before the second answer at 1.6 s.
      {"the first connection ends before the other's answer", 4 * 1024 * 1024 + 3},
      // 2 MiB are left at 1.6 s: too little to split after a wait of 0.8 s.
      {"the other's answer comes while the first still reads", 8 * 1024 * 1024 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<std::vector<Served>>();
    auto logLock = std::make_shared<std::mutex>();
    const std::string route = "/late" + std::to_string(&c - cases);
    const std::uint64_t size = c.size;
    server.route(route, [=](const RecordedRequest& request, Connection& connection) {
      const Range r = rangeOf(request, size);
      std::atomic<std::uint64_t> sent{0};
      // Nothing goes to a client that has hung up meanwhile; after the head
      // a moment passes, in which a client that wants no body hangs up.
      if (connection.sleepFor(kDelay) && !connection.peerGone() && connection.send(head(r, size)) &&
          connection.sleepFor(100ms) && !connection.peerGone())
        sendPaced(connection, r.first, r.last, kRate, &sent);
      std::lock_guard lock(*logLock);
      log->push_back({r.first, r.last, sent.load()});
    });
    const std::string file = path("late" + std::to_string(&c - cases) + ".mp4");
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url(route), file)));
    ASSERT_TRUE(run.waitEnd());
    expectExactAndTiled(run, file, size, 2);
    // Both connections asked; the open request carried the whole file and
    // no byte went out twice.
    ASSERT_TRUE(pollUntil([&] {
      std::lock_guard lock(*logLock);
      return log->size() >= 2;
    }));
    std::lock_guard lock(*logLock);
    std::uint64_t sent = 0;
    for (const Served& s : *log) sent += s.sent;
    EXPECT_EQ(sent, size);
    const auto open =
        std::find_if(log->begin(), log->end(), [](const Served& s) { return s.first == 0; });
    ASSERT_NE(open, log->end());
    EXPECT_EQ(open->sent, size);
    bool readOn = false;
    for (const ThreadMessage& m : run.messages()) {
      readOn = readOn || m.message.find("reading on into bytes") != std::string::npos;
      EXPECT_EQ(m.message.find("taking bytes"), std::string::npos) << m.message;
    }
    EXPECT_TRUE(readOn);
  }
}

TEST_F(Segmentation, ARefusedSecondConnectionLeavesItsBlockToTheFirst) {
  constexpr std::uint64_t kSize = 1024 * 1024 + 7;
  enum class Refusal { Close, Status503, Status429, Silent };
  for (Refusal refusal :
       {Refusal::Close, Refusal::Status503, Refusal::Status429, Refusal::Silent}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    // One request at a time: any other is refused.
    auto busy = std::make_shared<std::mutex>();
    const std::string route = "/r" + std::to_string(static_cast<int>(refusal));
    server.route(route, [busy, refusal](const RecordedRequest& request, Connection& connection) {
      std::unique_lock lock(*busy, std::try_to_lock);
      if (!lock.owns_lock()) {
        if (refusal == Refusal::Silent)
          connection.waitUntilPeerCloses();  // never answers
        else if (refusal == Refusal::Close)
          connection.close();
        else
          sendReply(request, connection,
                    {.status = refusal == Refusal::Status503 ? 503 : 429, .body = "busy"});
        return;
      }
      const Range r = rangeOf(request, kSize);
      if (!connection.send(head(r, kSize))) return;
      sendPaced(connection, r.first, r.last, 4 * 1024 * 1024);
    });
    const std::string file = path("r" + std::to_string(static_cast<int>(refusal)) + ".mp4");
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url(route), file)));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), EndCompleted);
    EXPECT_EQ(sha256OfFile(file), sha256OfSource(kSize));
    // A silent connection is taken over long before its own time-out (a
    // timing a sanitizer's slowness on a loaded machine can break).
    if (!kSanitizedBuild) {
      for (const ThreadMessage& m : run.messages())
        EXPECT_EQ(m.message.find("no data for"), std::string::npos) << m.message;
    }
  }
}

}  // namespace
}  // namespace vumbrel::test
