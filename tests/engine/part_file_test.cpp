// SPDX-License-Identifier: MIT
// The engine's temporary file: a name holds only a whole file, an old file
// survives a failed download, nothing is left after a stop, a destroy or a
// failure after the last byte, and a file that changes on the server is
// never spliced from two versions.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>

#include "digest.h"
#include "download_routes.h"
#include "download_task.h"
#include "engine/engine.h"
#include "engine_harness.h"
#include "loopback_server.h"
#include "poll_until.h"
#include "temp_dir.h"

extern char** environ;

namespace vumbrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t kSize = 1024 * 1024 + 333;

void versionSource(int version, std::uint64_t offset, char* out, std::size_t length) {
  patternSource(offset + static_cast<std::uint64_t>(version) * 1000003, out, length);
}

// A file on the server that is replaced by a new version (same size, new
// validator) from request `changeFrom` (0-based) on, each later request
// `changeEvery` requests again when that is > 0. The validator is an ETag, or
// Last-Modified when `lastModified`; with `honourIfRange` an If-Range that
// names another version gets the whole body, as HTTP says.
struct VersionedFile {
  int changeFrom = 1;
  int changeEvery = 0;
  bool honourIfRange = true;
  bool lastModified = false;
  bool ranges = true;                  // false: every answer is the whole body
  std::uint64_t dropFirstAt = kNever;  // the first answer breaks off here
  std::uint64_t laterSize = kSize;     // the size of every version after the first
  bool laterUnsized = false;           // later versions come whole, without Content-Length

  int versionOf(int request) const {
    if (request < changeFrom) return 1;
    return changeEvery > 0 ? 2 + (request - changeFrom) / changeEvery : 2;
  }
  std::string validator(int version) const {
    return lastModified ? "Wed, 01 Jan 2025 00:00:0" + std::to_string(version % 10) + " GMT"
                        : "\"v" + std::to_string(version) + "\"";
  }
  Handler handler() {
    auto count = std::make_shared<std::atomic<int>>(0);
    return [self = *this, count](const RecordedRequest& request, Connection& connection) {
      const int index = (*count)++;
      const int version = self.versionOf(index);
      const std::string current = self.validator(version);
      const std::string ifRange = request.header("If-Range");
      if (version > 1 && self.laterUnsized) {
        std::string body(self.laterSize, '\0');
        versionSource(version, 0, body.data(), body.size());
        sendReply(request, connection,
                  {.headerLines = {"ETag: " + current}, .body = body, .contentLength = false});
        return;
      }
      BodyOptions options;
      options.headerLines = {(self.lastModified ? "Last-Modified: " : "ETag: ") + current};
      options.ranges =
          self.ranges && !(self.honourIfRange && !ifRange.empty() && ifRange != current);
      // The first answer of each start breaks off early (the task's first
      // where the case says, else at a quarter), so that a request naming
      // the version follows: one response could carry the whole file.
      if (index == 0 && self.dropFirstAt != kNever)
        options.closeAtOffset = self.dropFirstAt;
      else if (ifRange.empty())
        options.closeAtOffset = kSize / 4;
      sendBody(
          request, connection, version == 1 ? kSize : self.laterSize,
          [version](std::uint64_t offset, char* out, std::size_t length) {
            versionSource(version, offset, out, length);
          },
          options);
    };
  }
};

std::string versionSha(int version) {
  return sha256OfSource(kSize, [version](std::uint64_t offset, char* out, std::size_t length) {
    versionSource(version, offset, out, length);
  });
}

class PartFile : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Whether any type-16 report claimed the whole download, and whether the
  // file was in place (and its temporary file gone) at the first such report.
  struct Reports {
    std::atomic<bool> whole{false};
    std::atomic<bool> inPlaceAtWhole{false};
  };
  void watchReports(EngineRun& run, const std::string& file, Reports& reports) {
    run.onStatus = [&run, file, &reports](const StatusCall& c) {
      if (c.type != StatusBlockWritten) return;
      const std::optional<TaskState> state = decodeTaskData(c.taskData);
      if (!state || state->totalSize <= 0 || state->downloaded() != state->totalSize) return;
      if (!reports.whole.exchange(true))
        reports.inPlaceAtWhole = fs::exists(file) && !fs::exists(file + ".part");
      (void)run;
    };
  }

  LoopbackServer server;
  TempDir dir;
};

TEST_F(PartFile, TheNameHoldsNothingUntilTheFileIsWholeAndTheFullReportComesAfterTheRename) {
  server.route("/v", faultyBody(kSize, {.trickleBytes = 64 * 1024, .trickleDelay = 5ms}));
  writeFile(path("old.mp4"), "the old file");
  for (const char* name : {"new.mp4", "old.mp4"}) {
    SCOPED_TRACE(name);
    const std::string file = path(name);
    EngineRun run;
    run.fileExistsAnswer = 2;  // replace an old file, once the new one is whole
    Reports reports;
    watchReports(run, file, reports);
    const std::string before = fs::exists(file) ? readFile(file) : "";
    ASSERT_TRUE(run.start(run.param(server.url("/v"), file)));
    ASSERT_TRUE(run.waitBlocks(2));
    EXPECT_TRUE(fs::exists(file + ".part"));
    EXPECT_EQ(fs::exists(file) ? readFile(file) : "", before);  // untouched meanwhile
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), EndCompleted);
    EXPECT_TRUE(reports.whole);
    EXPECT_TRUE(reports.inPlaceAtWhole);
    EXPECT_EQ(sha256OfFile(file), sha256OfSource(kSize));
    EXPECT_FALSE(fs::exists(file + ".part"));
  }
}

TEST_F(PartFile, StopDestroyAndFailureLeaveNeitherTheNameNorTheTemporaryFile) {
  server.route("/slow",
               faultyBody(8 * 1024 * 1024, {.trickleBytes = 32 * 1024, .trickleDelay = 10ms}));
  // Every answer breaks off at the same byte: the retries run out.
  BodyOptions dies;
  dies.ranges = false;
  dies.closeAtOffset = 500000;
  server.route("/dies", bodyHandler(kSize, patternSource, dies));
  enum class End { Stop, Destroy, Failure };
  for (End end : {End::Stop, End::Destroy, End::Failure}) {
    const std::string file = path("f" + std::to_string(static_cast<int>(end)) + ".mp4");
    SCOPED_TRACE(file);
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url(end == End::Failure ? "/dies" : "/slow"), file)));
    std::string data;
    if (end == End::Failure) {
      ASSERT_TRUE(run.waitEnd());
      EXPECT_GT(run.count(StatusBlockWritten), 0);  // it wrote before it failed
    } else {
      ASSERT_TRUE(run.waitBlocks(2));
      ASSERT_TRUE(fs::exists(file + ".part"));
    }
    if (end == End::Stop) {
      EXPECT_TRUE(stopTask(run.engine(), data, 4));
    } else if (end == End::Destroy) {
      run.destroy();
    }
    if (end != End::Destroy) {
      ASSERT_TRUE(run.waitEnd());
      EXPECT_EQ(run.endReason(), end == End::Stop ? EndStopped : EndFailed);
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file + ".part"));
  }
}

TEST_F(PartFile, AFailedDownloadLeavesTheOldFileByteForByte) {
  server.route("/dead", fixedReply({.status = 404, .body = "not here"}));
  BodyOptions half;
  half.ranges = false;
  half.closeAtOffset = 500000;
  server.route("/half", bodyHandler(kSize, patternSource, half));
  const std::string old = "finished earlier, " + std::string(100000, 'o');
  for (const char* route : {"/dead", "/half"}) {
    SCOPED_TRACE(route);
    const std::string file = path("clip.mp4");
    writeFile(file, old);
    EngineRun run;
    run.fileExistsAnswer = 2;
    TaskParam p = run.param(server.url(route), file, 1);
    ASSERT_TRUE(run.start(p));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), EndFailed);
    EXPECT_TRUE(readFile(file) == old) << "the old file changed";
    EXPECT_FALSE(fs::exists(file + ".part"));
  }
}

TEST_F(PartFile, AFailureAtCloseOrRenameIsAFailureWithNothingLeft) {
  server.route("/v", faultyBody(kSize));
  for (const char* step : {"close", "rename"}) {
    SCOPED_TRACE(step);
    const std::string file = path(std::string(step) + ".mp4");
    EngineRun run;
    EngineTuning tuning = quickTuning();
    tuning.failFileStep = [step](const std::string& at) { return at == step; };
    setEngineTuning(run.engine(), tuning);
    Reports reports;
    watchReports(run, file, reports);
    ASSERT_TRUE(run.start(run.param(server.url("/v"), file)));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), EndFailed);
    EXPECT_FALSE(reports.whole) << "a report claimed the download whole";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file + ".part"));
  }
}

TEST_F(PartFile, AFolderThatVanishesBeforeTheRenameFailsTheTask) {
  server.route("/v", faultyBody(kSize, {.trickleBytes = 64 * 1024, .trickleDelay = 10ms}));
  const fs::path folder = dir / "sub";
  fs::create_directory(folder);
  const std::string file = (folder / "v.mp4").string();
  EngineRun run;
  Reports reports;
  watchReports(run, file, reports);
  ASSERT_TRUE(run.start(run.param(server.url("/v"), file)));
  ASSERT_TRUE(run.waitBlocks(2));
  fs::remove_all(folder);
  ASSERT_TRUE(run.waitEnd());
  EXPECT_EQ(run.endReason(), EndFailed);
  EXPECT_FALSE(reports.whole);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PartFile, ATemporaryNameThatIsTakenOrALinkIsNeverWrittenThrough) {
  server.route("/v", faultyBody(5000));
  const fs::path outside = dir / "outside.txt";
  writeFile(outside, "not yours");
  fs::create_symlink(outside, dir / "link.mp4.part");
  writeFile(path("busy.mp4.part"), "another download");
  for (const char* name : {"link", "busy"}) {
    SCOPED_TRACE(name);
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url("/v"), path(std::string(name) + ".mp4"))));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), EndCompleted);
    EXPECT_EQ(sha256OfFile(path(std::string(name) + "(1).mp4")), sha256OfSource(5000));
    EXPECT_FALSE(fs::exists(path(std::string(name) + ".mp4")));
  }
  EXPECT_EQ(readFile(outside), "not yours");
  EXPECT_EQ(readFile(path("busy.mp4.part")), "another download");
}

struct ChangeCase {
  const char* name;
  VersionedFile server;
  int endReason;
  int version;  // of the file, when completed
  int starts;   // requests without If-Range: the first, and the one after a start over
};

TEST_F(PartFile, AFileThatChangesOnTheServerIsNeverSpliced) {
  const ChangeCase cases[] = {
      {"ETag, If-Range honoured: starts over once", {1, 0, true, false}, EndCompleted, 2, 2},
      {"Last-Modified, If-Range honoured", {1, 0, true, true}, EndCompleted, 2, 2},
      {"If-Range ignored, the new ETag tells", {1, 0, false, false}, EndCompleted, 2, 2},
      {"changes again after starting over: fails", {1, 1, true, false}, EndFailed, 0, 2},
      {"does not change", {1000, 0, true, false}, EndCompleted, 1, 1},
      // The first answer was a whole body: its validator still goes with the
      // retry after the break, and the new version's whole body is not
      // spliced onto the old one's first bytes.
      {"no ranges, cut, then changed: starts over",
       {1, 0, true, false, false, 300000},
       EndCompleted,
       2,
       2},
      {"no ranges, cut, unchanged: goes on where it broke off",
       {1000, 0, true, false, false, 300000},
       EndCompleted,
       1,
       1},
      // The size shown once cannot change: no start over.
      {"changes to another size: fails at once",
       {1, 0, true, false, true, kNever, kSize + 4096},
       EndFailed,
       0,
       1},
      {"no ranges, cut, changed to another size: fails at once",
       {1, 0, true, false, false, 300000, kSize - 4096},
       EndFailed,
       0,
       1},
      {"changed, its new size told only by the start over: fails then",
       {1, 0, true, false, true, kNever, kSize + 4096, true},
       EndFailed,
       0,
       2},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string route = "/c" + std::to_string(&c - cases);
    VersionedFile versions = c.server;
    server.route(route, versions.handler());
    server.clearRequests();
    const std::string file = path("c" + std::to_string(&c - cases) + ".mp4");
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url(route), file)));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), c.endReason);
    if (c.endReason == EndCompleted) {
      EXPECT_EQ(sha256OfFile(file), versionSha(c.version));
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file + ".part"));
    // The first request of each start carries no If-Range; every other one
    // names the version that start began with. (Only this case's: a late
    // connection of the case before may still reach the server.)
    std::vector<RecordedRequest> requests = server.requests();
    std::erase_if(requests, [&](const RecordedRequest& r) { return r.path != route; });
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().header("If-Range"), "");
    int withIfRange = 0;
    for (const RecordedRequest& r : requests) {
      const std::string value = r.header("If-Range");
      if (value.empty()) continue;
      ++withIfRange;
      EXPECT_TRUE(value.starts_with(versions.lastModified ? "Wed, " : "\"v")) << value;
    }
    EXPECT_GE(withIfRange, 1);
    EXPECT_EQ(static_cast<int>(requests.size()) - withIfRange, c.starts);
  }
}

// A process killed in mid-download (a crash, a power cut) leaves no file
// under the final name; its temporary file names itself unfinished.
TEST_F(PartFile, AKilledProcessLeavesNoFileUnderTheFinalName) {
  server.route("/v",
               faultyBody(16 * 1024 * 1024, {.trickleBytes = 64 * 1024, .trickleDelay = 10ms}));
  const std::string file = path("killed.mp4");
  const std::string url = server.url("/v");
  const char* argv[] = {VUMBREL_FETCH, url.c_str(), file.c_str(), "2", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VUMBREL_FETCH, nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::error_code error;
  while (fs::file_size(file + ".part", error) == 0 || error) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(file + ".part"));
  std::this_thread::sleep_for(100ms);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(file));
}

// Two connections that see the same change (one version of the file) make
// one start over, not a failure; the start over keeps the temporary file
// (and so its lock) and only empties it.
TEST_F(PartFile, TwoConnectionsSeeingOneChangeStartOverOnceInTheSameFile) {
  server.route("/v", faultyBody(kSize, {.trickleBytes = 64 * 1024, .trickleDelay = 20ms}));
  const std::string file = path("twice.mp4");
  EngineRun run;
  auto task = std::make_shared<engine::DownloadTask>(run.param(server.url("/v"), file),
                                                     quickTuning(), 4242);
  task->start();
  ASSERT_TRUE(pollUntil([&] { return task->phase() >= engine::TaskPhase::Transferring; }, 20s));
  struct stat before {};
  ASSERT_EQ(::stat((file + ".part").c_str(), &before), 0);
  task->fileChanged(0, "seen by one connection");
  task->fileChanged(1, "seen by the other");
  EXPECT_NE(task->phase(), engine::TaskPhase::Failing);
  ASSERT_TRUE(run.waitEnd());
  task->silence();
  EXPECT_EQ(run.endReason(), EndCompleted);
  int startsOver = 0;
  for (const ThreadMessage& m : run.messages())
    startsOver += m.message == "starting over from byte 0";
  EXPECT_EQ(startsOver, 1);
  EXPECT_EQ(sha256OfFile(file), sha256OfSource(kSize));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the temporary file was made anew";
}

// Another writer that takes no lock (or a user) puts its own file under the
// temporary name in mid-download: the task neither moves it to the final
// name nor removes it.
TEST_F(PartFile, AnotherWritersFileUnderTheTemporaryNameIsNeitherMovedNorRemoved) {
  server.route("/v", faultyBody(kSize, {.trickleBytes = 64 * 1024, .trickleDelay = 10ms}));
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "to the end");
    const std::string file = path(stop ? "s.mp4" : "e.mp4");
    EngineRun run;
    ASSERT_TRUE(run.start(run.param(server.url("/v"), file)));
    ASSERT_TRUE(run.waitBlocks(2));
    writeFile(path("other"), "another writer's file");
    fs::rename(path("other"), file + ".part");
    if (stop) {
      std::string data;
      EXPECT_TRUE(stopTask(run.engine(), data, 4));
    }
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), stop ? EndStopped : EndFailed);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(readFile(file + ".part"), "another writer's file");
  }
}

// The lock on a temporary file holds across processes: a leftover is
// removed only when no writer holds it.
TEST_F(PartFile, OnlyATemporaryFileThatNoWriterHoldsIsRemovedAsALeftover) {
  server.route("/v",
               faultyBody(4 * 1024 * 1024, {.trickleBytes = 64 * 1024, .trickleDelay = 10ms}));
  const std::string held = path("held.mp4"), left = path("left.mp4");
  writeFile(left + ".part", "a crash's leftover");
  EXPECT_TRUE(removeLeftoverTemporary(left));
  EXPECT_FALSE(fs::exists(left + ".part"));
  EXPECT_FALSE(removeLeftoverTemporary(left));

  const std::string url = server.url("/v");
  const char* argv[] = {VUMBREL_FETCH, url.c_str(), held.c_str(), "2", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VUMBREL_FETCH, nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  std::error_code error;
  EXPECT_TRUE(pollUntil([&] { return fs::file_size(held + ".part", error) > 0 && !error; }, 20s));
  EXPECT_FALSE(removeLeftoverTemporary(held));  // the other process writes it
  EXPECT_TRUE(fs::exists(held + ".part"));
  // A task of this process for the same name takes another one.
  EngineRun run;
  ASSERT_TRUE(run.start(run.param(url, held)));
  ASSERT_TRUE(run.waitEnd());
  EXPECT_EQ(run.endReason(), EndCompleted);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string sha = sha256OfSource(4 * 1024 * 1024);
  EXPECT_EQ(sha256OfFile(held), sha);
  EXPECT_EQ(sha256OfFile(path("held(1).mp4")), sha);
  EXPECT_FALSE(fs::exists(held + ".part"));
}

// A row's restart cleans up a leftover of its name just as its own new task
// creates that name: the clean-up must never take the new file (the task
// would then land under "name(1)"). Ten starts, each raced by a clean-up
// that runs without pause.
TEST_F(PartFile, ACleanUpRacingTheCreationNeverTakesTheNewFile) {
  constexpr std::uint64_t kSmall = 64 * 1024 + 1;
  server.route("/v", faultyBody(kSmall, {}));
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const std::string file = path("race" + std::to_string(i) + ".mp4");
    std::atomic<bool> done{false};
    std::thread cleaner([&] {
      while (!done) removeLeftoverTemporary(file);
    });
    EngineRun run;
    const bool started = run.start(run.param(server.url("/v"), file));
    const bool ended = started && run.waitEnd();
    done = true;
    cleaner.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(run.endReason(), EndCompleted);
    EXPECT_EQ(sha256OfFile(file), sha256OfSource(kSmall));
    EXPECT_FALSE(fs::exists(path("race" + std::to_string(i) + "(1).mp4")));
  }
}

// A name too long to take ".part" or a rename mark is cut (at a character
// boundary, the extension kept) and the file lands there, exact.
TEST_F(PartFile, ALongNameIsCutSoThatItsTemporaryAndNumberedNamesFit) {
  server.route("/v", faultyBody(kSize));
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\xE4\xB8\xAD";  // 中, three bytes each
  for (const std::string& stem : {std::string(300, 'a'), std::string(251, 'b'), cjk}) {
    SCOPED_TRACE(stem.substr(0, 3));
    const std::string wanted = path(stem + ".mp4");
    std::vector<std::string> written;
    for (int round = 0; round < 2; ++round) {  // the second one takes "(1)"
      EngineRun run;
      ASSERT_TRUE(run.start(run.param(server.url("/v"), wanted)));
      ASSERT_TRUE(run.waitEnd());
      EXPECT_EQ(run.endReason(), EndCompleted);
      const std::vector<StatusCall> calls = run.calls();
      const auto started = std::find_if(
          calls.begin(), calls.end(), [](const StatusCall& c) { return c.type == StatusStarted; });
      ASSERT_NE(started, calls.end());
      written.push_back(started->c);
    }
    const std::string first = fs::path(written[0]).filename().string();
    const std::string second = fs::path(written[1]).filename().string();
    ASSERT_TRUE(first.ends_with(".mp4") && second.ends_with("(1).mp4")) << second;
    // The longest stems that leave room for ".part": 255 - 5 - 4 and
    // 255 - 5 - 3 - 4 bytes (both whole characters in every case here).
    const std::string kept = first.substr(0, first.size() - 4);
    const std::string keptSecond = second.substr(0, second.size() - 7);
    EXPECT_EQ(kept.size(), 246u);
    EXPECT_EQ(keptSecond.size(), 243u);
    EXPECT_TRUE(stem.starts_with(kept) && stem.starts_with(keptSecond));
    for (const std::string& f : written) {
      EXPECT_EQ(sha256OfFile(f), sha256OfSource(kSize));
      EXPECT_FALSE(fs::exists(f + ".part"));
    }
  }
}

// "停止" (and a destroy) on a slow file system: the caller waits stopWait
// (1 s here) at most, while the task's file work takes 4 s; the task then
// ends alone: it removes its temporary file and calls back no more.
TEST_F(PartFile, AStopOrDestroyWaitsNoLongerThanStopWaitForSlowFileWork) {
  server.route("/slow",
               faultyBody(8 * 1024 * 1024, {.trickleBytes = 32 * 1024, .trickleDelay = 10ms}));
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "stop");
    const std::string file = path(destroy ? "d.mp4" : "s.mp4");
    EngineRun run;
    EngineTuning tuning = quickTuning();
    tuning.failFileStep = [](const std::string& step) {
      if (step == "remove") std::this_thread::sleep_for(4s);
      return false;
    };
    setEngineTuning(run.engine(), tuning);
    TaskParam p = run.param(server.url("/slow"), file);
    ASSERT_EQ(p.stopWait, 1000);
    ASSERT_TRUE(run.start(p));
    ASSERT_TRUE(run.waitBlocks(2));
    const auto before = std::chrono::steady_clock::now();
    std::string data;
    if (destroy)
      run.destroy();
    else
      EXPECT_TRUE(stopTask(run.engine(), data, 4));
    const auto took = std::chrono::steady_clock::now() - before;
    const size_t seen = run.calls().size();
    EXPECT_LT(took, 3s);
    if (!destroy) {
      EXPECT_GT(getTaskDataItem(nullptr, data, ItemTotalSize, 0), 0);
    }
    EXPECT_EQ(getTaskId(run.engine()), -1);
    EXPECT_TRUE(pollUntil([&] { return !fs::exists(file + ".part"); }, 20s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(run.calls().size(), seen) << "a callback after the stop returned";
    EXPECT_FALSE(fs::exists(file));
  }
}

// An exception on the control thread or a connection's thread (out of
// memory, or anything else thrown) fails the task cleanly: never
// std::terminate, and nothing left on disk.
TEST_F(PartFile, AnUnforeseenErrorOnAnyThreadFailsTheTaskAndLeavesNothing) {
  server.route("/v", faultyBody(kSize));
  struct Case {
    const char* step;  // "write": a connection's thread; "close": the control thread
    bool standard;     // std::bad_alloc, else an int
  } cases[] = {{"write", true}, {"write", false}, {"close", true}, {"close", false}};
  for (const Case& c : cases) {
    const std::string file = path(std::string(c.step) + (c.standard ? "-a" : "-i") + ".mp4");
    SCOPED_TRACE(file);
    EngineRun run;
    EngineTuning tuning = quickTuning();
    tuning.failFileStep = [c](const std::string& at) -> bool {
      if (at != c.step) return false;
      if (c.standard) throw std::bad_alloc();
      throw 42;
    };
    setEngineTuning(run.engine(), tuning);
    ASSERT_TRUE(run.start(run.param(server.url("/v"), file)));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.endReason(), EndFailed);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file + ".part"));
  }
}

// A file system with neither RENAME_NOREPLACE nor hard links: the file is
// still placed, after a look at the name; a file that appeared there first
// is kept and the task fails.
TEST_F(PartFile, WithoutANoReplaceRenameOrLinksTheNameIsCheckedThenRenamed) {
  server.route("/v", faultyBody(kSize));
  for (const bool appears : {false, true}) {
    SCOPED_TRACE(appears ? "a file appears" : "the name stays free");
    const std::string file = path(appears ? "appears.mp4" : "free.mp4");
    EngineRun run;
    EngineTuning tuning = quickTuning();
    tuning.failFileStep = [file, appears](const std::string& step) {
      if (step == "link" && appears) writeFile(file, "came first");
      return step == "noreplace" || step == "link";
    };
    setEngineTuning(run.engine(), tuning);
    ASSERT_TRUE(run.start(run.param(server.url("/v"), file)));
    ASSERT_TRUE(run.waitEnd());
    if (appears) {
      EXPECT_EQ(run.endReason(), EndFailed);
      EXPECT_EQ(readFile(file), "came first");
    } else {
      EXPECT_EQ(run.endReason(), EndCompleted);
      EXPECT_EQ(sha256OfFile(file), sha256OfSource(kSize));
    }
    EXPECT_FALSE(fs::exists(file + ".part"));
  }
}

}  // namespace
}  // namespace vumbrel::test
