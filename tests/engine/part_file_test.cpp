// SPDX-License-Identifier: MIT
// The engine's temporary file: a name holds only a whole file, an old file
// survives a failed download, nothing is left after a stop, a destroy or a
// failure after the last byte, and a file that changes on the server is
// never spliced from two versions.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "digest.h"
#include "download_routes.h"
#include "engine/engine.h"
#include "engine_harness.h"
#include "loopback_server.h"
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
      const int version = self.versionOf((*count)++);
      const std::string current = self.validator(version);
      const std::string ifRange = request.header("If-Range");
      BodyOptions options;
      options.headerLines = {(self.lastModified ? "Last-Modified: " : "ETag: ") + current};
      options.ranges = !(self.honourIfRange && !ifRange.empty() && ifRange != current);
      // The first request of each start breaks off early, so that a request
      // naming the version follows (one response could carry the file).
      if (ifRange.empty()) options.closeAtOffset = kSize / 4;
      sendBody(
          request, connection, kSize,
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
};

TEST_F(PartFile, AFileThatChangesOnTheServerIsNeverSpliced) {
  const ChangeCase cases[] = {
      {"ETag, If-Range honoured: starts over once", {1, 0, true, false}, EndCompleted, 2},
      {"Last-Modified, If-Range honoured", {1, 0, true, true}, EndCompleted, 2},
      {"If-Range ignored, the new ETag tells", {1, 0, false, false}, EndCompleted, 2},
      {"changes again after starting over: fails", {1, 1, true, false}, EndFailed, 0},
      {"does not change", {1000, 0, true, false}, EndCompleted, 1},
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
    // names the version that start began with.
    const std::vector<RecordedRequest> requests = server.requests();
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

}  // namespace
}  // namespace vumbrel::test
