// SPDX-License-Identifier: MIT
// Files a user can trust, through the whole download logic on headless
// controls, loopback servers and the real engine: nothing partial under a
// final name, nothing of the user's destroyed, two streams of one title in
// two files, and a title that cannot leave the save folder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "digest.h"
#include "download/progress_monitor.h"
#include "download/start_stop.h"
#include "download_routes.h"
#include "headless_system.h"
#include "loopback_server.h"
#include "resolve/text_between.h"
#include "row_driver.h"
#include "temp_dir.h"
#include "text/code_pages.h"

extern char** environ;

namespace vumbrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::HeadlessSystem;

void otherSource(std::uint64_t offset, char* out, std::size_t length) {
  test::patternSource(offset + 777777, out, length);
}

// Serves `size` bytes, or 404 once `gone` is set.
struct Switchable {
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  test::Handler handler(std::uint64_t size) {
    return [size, gone = gone](const test::RecordedRequest& request, test::Connection& connection) {
      if (*gone)
        test::sendReply(request, connection, {.status = 404, .body = "gone"});
      else
        test::sendBody(request, connection, size, test::patternSource);
    };
  }
};

class FileSafety : public ::testing::Test {
 protected:
  void SetUp() override { controls().setSaveFolder(dir.path().string()); }
  HeadlessControls& controls() { return sys.controls; }

  void showRows(const std::vector<std::string>& titles, const std::vector<std::string>& streams) {
    sys.showResolvedRows(titles, streams);
  }
  void start(int row) {
    controls().setCurrentRow(row);
    startSelectedDownloadOnWorker(sys.system);
    sys.system.waitForWorkers();
  }
  template <typename Done>
  bool tickUntil(Done done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      progressTick(sys.system);
      std::this_thread::sleep_for(10ms);
    }
    sys.system.waitForWorkers();
    return true;
  }
  template <typename Done>
  bool waitUntil(Done done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  int32_t taskIdOf(int row) {
    SlotLease slot = leaseSlot(sys.system.state, row);
    return slot ? getTaskId(slot->engine.get()) : -1;
  }
  bool finished(int row) { return controls().rowState(row) == Finished && taskIdOf(row) == -1; }
  // Every file in the save folder (and below it) by its path relative to
  // the folder, with its sha256.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file())
        found[fs::relative(entry.path(), dir.path()).string()] = test::sha256OfFile(entry.path());
    return found;
  }

  test::LoopbackServer server;
  test::TempDir dir;
  HeadlessSystem sys;
};

TEST_F(FileSafety, OneTitleTwoStreamsGiveTwoFilesAndARowReplacesOnlyItsOwn) {
  constexpr std::uint64_t kFirst = 300001, kSecond = 200003;
  server.route("/first", test::bodyHandler(kFirst));
  server.route("/second", test::bodyHandler(kSecond, otherSource));
  const std::string first = test::sha256OfSource(kFirst);
  const std::string second = test::sha256OfSource(kSecond, otherSource);
  const std::map<std::string, std::string> both = {{"same.mp4", first}, {"same(1).mp4", second}};
  {  // By hand, one after the other; then each row again.
    showRows({"same", "same"}, {server.url("/first"), server.url("/second")});
    start(0);
    ASSERT_TRUE(tickUntil([&] { return finished(0); }));
    start(1);
    ASSERT_TRUE(tickUntil([&] { return finished(1); }));
    EXPECT_EQ(files(), both);
    for (int row : {1, 0}) {
      start(row);
      ASSERT_TRUE(tickUntil([&] { return finished(row); }));
      EXPECT_EQ(files(), both) << "after starting row " << row << " again";
    }
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
  {  // Row 1 started by the automatic advance.
    showRows({"same", "same"}, {server.url("/first"), server.url("/second")});
    controls().setAutoDownloadTicked(true);
    start(0);
    ASSERT_TRUE(tickUntil([&] { return finished(0) && finished(1); }));
    EXPECT_EQ(files(), both);
  }
}

TEST_F(FileSafety, AStartThatFailsLeavesTheFinishedFileByteForByte) {
  constexpr std::uint64_t kSize = 400009;
  Switchable stream;
  server.route("/v", stream.handler(kSize));
  showRows({"clip"}, {server.url("/v")});
  start(0);
  ASSERT_TRUE(tickUntil([&] { return finished(0); }));
  const std::map<std::string, std::string> done = {{"clip.mp4", test::sha256OfSource(kSize)}};
  ASSERT_EQ(files(), done);

  *stream.gone = true;
  start(0);
  // The dead row is started again at every tick; none of it touches the file.
  for (int tick = 0; tick < 5; ++tick) {
    ASSERT_TRUE(waitUntil([&] { return taskIdOf(0) == -1; }));
    progressTick(sys.system);
    EXPECT_NE(controls().rowState(0), Finished);
  }
  ASSERT_TRUE(waitUntil([&] { return taskIdOf(0) == -1; }));
  EXPECT_EQ(files(), done);
}

TEST_F(FileSafety, StopDestroyAndExitInMidDownloadLeaveNothing) {
  constexpr std::uint64_t kSize = 8 * 1024 * 1024;
  // 64 KiB every 10 ms: seconds for the whole file.
  server.route("/v", test::faultyBody(kSize, {.trickleBytes = 64 * 1024, .trickleDelay = 10ms}));
  enum class End { Stop, Destroy, Exit };
  for (End end : {End::Stop, End::Destroy, End::Exit}) {
    SCOPED_TRACE(static_cast<int>(end));
    showRows({"a", "b"}, {server.url("/v"), server.url("/v")});
    start(0);
    start(1);
    ASSERT_TRUE(waitUntil([&] {
      return fs::exists(dir / "a.mp4.part") && fs::exists(dir / "b.mp4.part") &&
             fs::file_size(dir / "a.mp4.part") > 0;
    }));
    progressTick(sys.system);
    if (end == End::Stop) {
      for (int row : {0, 1}) {
        controls().setCurrentRow(row);
        stopSelectedDownload(sys.system);
      }
    } else if (end == End::Destroy) {
      showRows({"c"}, {server.url("/v")});  // a new resolve: the old slots go
    } else {
      releaseAll(sys.system.state);
    }
    const std::map<std::string, std::string> left = files();
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.begin()->first);
  }
}

TEST_F(FileSafety, ALeftoverTemporaryFileOfTheRowIsRemovedByItsNextStart) {
  constexpr std::uint64_t kSize = 100003;
  server.route("/v", test::bodyHandler(kSize));
  test::writeFile(dir / "clip.mp4.part", std::string(5000, 'z'));  // a crash's leftover
  showRows({"clip"}, {server.url("/v")});
  start(0);
  ASSERT_TRUE(tickUntil([&] { return finished(0); }));
  const std::map<std::string, std::string> expected = {{"clip.mp4", test::sha256OfSource(kSize)}};
  EXPECT_EQ(files(), expected);
}

TEST_F(FileSafety, AFailureAtCloseOrRenameNeverShowsTheRowFinished) {
  constexpr std::uint64_t kSize = 300007;
  server.route("/v", test::bodyHandler(kSize));
  for (const char* step : {"close", "rename"}) {
    SCOPED_TRACE(step);
    showRows({"clip"}, {server.url("/v")});
    EngineTuning tuning = test::faultTuning();
    tuning.failFileStep = [step](const std::string& at) { return at == step; };
    test::tuneAllEngines(sys, tuning);
    start(0);
    // The task ends after its last byte; the monitor keeps watching a row
    // that never finishes (and starts it again, failing the same way).
    for (int tick = 0; tick < 30; ++tick) {
      progressTick(sys.system);
      EXPECT_NE(controls().rowState(0), Finished);
      std::this_thread::sleep_for(10ms);
    }
    sys.system.waitForWorkers();
    ASSERT_TRUE(waitUntil([&] { return taskIdOf(0) == -1; }));
    EXPECT_NE(controls().rowState(0), Finished);
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(FileSafety, ATitleThatCarriesASeparatorOrControlsStaysInTheSaveFolder) {
  constexpr std::uint64_t kSize = 50021;
  server.route("/v", test::bodyHandler(kSize));
  // "€" is the single byte 0x80 in the system's code page, which the title
  // cleaning takes for a lead byte: the "/" after it survives the cleaning.
  const std::vector<std::string> titles = {"a\xE2\x82\xAC/b", "x\x01y\tz\x7F", "../../up"};
  showRows(titles, {server.url("/v"), server.url("/v"), server.url("/v")});
  ASSERT_NE(sys.cell(0, ColumnTitle).find('/'), std::string::npos)
      << "the cleaning no longer keeps it";
  for (int row = 0; row < 3; ++row) {
    start(row);
    ASSERT_TRUE(tickUntil([&] { return finished(row); }));
  }
  const std::map<std::string, std::string> found = files();
  EXPECT_EQ(found.size(), 3u);
  for (const auto& [name, sha] : found) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(sha, test::sha256OfSource(kSize)) << name;
    for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << name;
  }
  EXPECT_TRUE(found.count("a\xE2\x82\xAC_b.mp4"));
}

// 300 bytes of title, ASCII and CJK, twice each with another stream: the
// names are cut so that ".part" and the "(1)" mark still fit.
TEST_F(FileSafety, ATitleOfThreeHundredBytesLandsExactAlsoUnderARenameMark) {
  constexpr std::uint64_t kFirst = 300001, kSecond = 200003;
  server.route("/first", test::bodyHandler(kFirst));
  server.route("/second", test::bodyHandler(kSecond, otherSource));
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\xE4\xB8\xAD";  // 中: 300 bytes in UTF-8
  const std::string ascii(300, 'x');
  showRows({ascii, ascii, cjk, cjk}, {server.url("/first"), server.url("/second"),
                                      server.url("/first"), server.url("/second")});
  for (int row = 0; row < 4; ++row) {
    start(row);
    ASSERT_TRUE(tickUntil([&] { return finished(row); })) << "row " << row;
  }
  const std::string first = test::sha256OfSource(kFirst);
  const std::string second = test::sha256OfSource(kSecond, otherSource);
  const std::string asciiStem(242, 'x'), cjkStem = cjk.substr(0, 80 * 3);
  const std::map<std::string, std::string> expected = {{asciiStem + ".mp4", first},
                                                       {asciiStem + "(1).mp4", second},
                                                       {cjkStem + ".mp4", first},
                                                       {cjkStem + "(1).mp4", second}};
  EXPECT_EQ(files(), expected);
}

// Another process (vumbrel-fetch here) writes "clip.mp4" into the save
// folder: a row "clip" of another stream leaves its temporary file alone
// (it is locked), writes "clip(1).mp4", and each file ends exact.
TEST_F(FileSafety, AStartLeavesTheTemporaryFileThatAnotherProcessWrites) {
  constexpr std::uint64_t kOther = 6 * 1024 * 1024, kRow = 100003;
  // 64 KiB every 10 ms: seconds for the whole file.
  server.route("/other",
               test::faultyBody(kOther, {.trickleBytes = 64 * 1024, .trickleDelay = 10ms}));
  server.route("/row", test::bodyHandler(kRow, otherSource));
  const std::string clip = (dir / "clip.mp4").string(), url = server.url("/other");
  const char* argv[] = {VUMBREL_FETCH, url.c_str(), clip.c_str(), "2", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VUMBREL_FETCH, nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  std::error_code error;
  EXPECT_TRUE(waitUntil([&] { return fs::file_size(clip + ".part", error) > 0 && !error; }));
  showRows({"clip"}, {server.url("/row")});
  start(0);
  ASSERT_TRUE(tickUntil([&] { return finished(0); }));
  EXPECT_TRUE(fs::exists(clip + ".part")) << "the other process finished too soon to tell";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::map<std::string, std::string> expected = {
      {"clip.mp4", test::sha256OfSource(kOther)},
      {"clip(1).mp4", test::sha256OfSource(kRow, otherSource)}};
  EXPECT_EQ(files(), expected);
}

// A file this run wrote is known as its stream's however the save folder is
// spelled next time: with a "/" at its end, through a link, through "..".
TEST_F(FileSafety, AnotherSpellingOfTheSaveFolderStillKnowsWhoseFileItIs) {
  constexpr std::uint64_t kFirst = 300001, kSecond = 200003;
  server.route("/first", test::bodyHandler(kFirst));
  server.route("/second", test::bodyHandler(kSecond, otherSource));
  test::TempDir elsewhere;
  fs::create_directory_symlink(dir.path(), elsewhere.path() / "link");
  fs::create_directory(dir.path() / "sub");
  const std::string folder = dir.path().string();
  const std::pair<const char*, std::string> spellings[] = {
      {"same0", folder + "/"},
      {"same1", (elsewhere.path() / "link").string()},
      {"same2", folder + "/sub/.."},
  };
  for (const auto& [title, spelling] : spellings) {
    SCOPED_TRACE(spelling);
    controls().setSaveFolder(folder);
    showRows({title, title}, {server.url("/first"), server.url("/second")});
    start(0);
    ASSERT_TRUE(tickUntil([&] { return finished(0); }));
    controls().setSaveFolder(spelling);
    start(1);
    ASSERT_TRUE(tickUntil([&] { return finished(1); }));
    const std::string name = title;
    std::map<std::string, std::string> found = files();
    EXPECT_EQ(found[name + ".mp4"], test::sha256OfSource(kFirst));
    EXPECT_EQ(found[name + "(1).mp4"], test::sha256OfSource(kSecond, otherSource));
  }
}

}  // namespace
}  // namespace vumbrel
