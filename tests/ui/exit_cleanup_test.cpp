// SPDX-License-Identifier: MIT
// The exit clean-up with downloads still running: every live task stopped,
// the stops side by side, every slot released, and nothing left writing
// afterwards.
#include "program/exit_cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/task_list.h"
#include "download/start_stop.h"
#include "download_routes.h"
#include "engine/engine.h"
#include "headless_system.h"
#include "loopback_server.h"
#include "poll_until.h"
#include "temp_dir.h"

namespace vumbrel::test {
namespace {

using namespace std::chrono_literals;

// Larger than a test ever lets through: the server is still sending when the
// clean-up begins, and would go on sending if anything still read.
constexpr std::uint64_t kSize = 16 * 1024 * 1024;
const FaultPlan kKeepsSending = {.trickleBytes = 4096, .trickleDelay = 10ms};

std::string pattern(std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  patternSource(offset, bytes.data(), length);
  return bytes;
}

// The first `length` bytes of a file (fewer when it is shorter or missing).
std::string head(const std::filesystem::path& path, std::size_t length) {
  std::string bytes(length, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The files of this process open below `folder`, as the kernel names them
// (a removed file keeps its name with " (deleted)").
std::vector<std::string> openFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> open;
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with(prefix)) open.push_back(target.string());
  }
  return open;
}

TEST(ExitCleanupTest, StopsEveryRunningDownloadThenReleasesAllAndNothingWritesAfterwards) {
  LoopbackServer server;
  server.route("/v*", faultyBody(kSize, kKeepsSending));
  TempDir folder;
  HeadlessSystem h;
  h.controls.setSaveFolder(folder.path().string());
  const int rows = 3;
  h.addRows({Waiting, Waiting, Waiting, Waiting});
  h.setStreamAddresses({server.url("/v0"), server.url("/v1"), server.url("/v2")});
  for (int i = 0; i < rows; ++i) startRow(h.system, i);
  auto file = [&](int row) { return folder / ("row" + std::to_string(row) + ".mp4"); };
  auto part = [&](int row) { return folder / ("row" + std::to_string(row) + ".mp4.part"); };
  // Each temporary file has its first bytes written, so the tasks are live
  // and writing.
  for (int i = 0; i < rows; ++i) {
    ASSERT_TRUE(pollUntil([&] { return head(part(i), 4096) == pattern(0, 4096); })) << i;
    SlotLease slot = leaseSlot(h.system.state, i);
    ASSERT_NE(getTaskId(slot->engine.get()), -1) << i;
  }

  program::stopAllAndRelease(h.system);
  EXPECT_EQ(slotCount(h.system.state), 0u);
  {
    std::lock_guard<std::mutex> lock(h.system.state.mutex);
    EXPECT_TRUE(h.system.state.streamAddresses.empty());
    EXPECT_TRUE(h.system.state.itemTitles.empty());
  }
  // Nothing of the stopped downloads is left open: a task still writing would
  // hold its (now removed) temporary file.
  EXPECT_EQ(openFilesIn(folder.path()), std::vector<std::string>{});
  // The engine writes at least every 200 ms; a connection left running would
  // bring a file back within the pause. Nothing looks finished.
  std::this_thread::sleep_for(600ms);
  for (int i = 0; i < rows; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(std::filesystem::exists(part(i)));
    EXPECT_FALSE(std::filesystem::exists(file(i)));
  }
  EXPECT_EQ(openFilesIn(folder.path()), std::vector<std::string>{});
}

// The system gives two threads and then none: the exit must not end in
// std::terminate (a thrown start with stoppers still joinable), and the
// downloads without a thread are stopped in line all the same.
TEST(ExitCleanupTest, StopsTheRestInLineWhenNoThreadCanBeHad) {
  LoopbackServer server;
  server.route("/v*", faultyBody(kSize, kKeepsSending));
  TempDir folder;
  HeadlessSystem h;
  h.controls.setSaveFolder(folder.path().string());
  const int rows = 4;
  h.addRows({Waiting, Waiting, Waiting, Waiting});
  std::vector<std::string> addresses;
  for (int i = 0; i < rows; ++i) addresses.push_back(server.url("/v" + std::to_string(i)));
  h.setStreamAddresses(addresses);
  for (int i = 0; i < rows; ++i) startRow(h.system, i);
  auto part = [&](int row) { return folder / ("row" + std::to_string(row) + ".mp4.part"); };
  for (int i = 0; i < rows; ++i) {
    ASSERT_TRUE(pollUntil([&] { return head(part(i), 4096) == pattern(0, 4096); })) << i;
  }

  int started = 0;
  program::stopAllAndRelease(h.system, [&](std::function<void()> work) {
    if (started == 2)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    return std::thread(std::move(work));
  });
  EXPECT_EQ(started, 2);
  EXPECT_EQ(slotCount(h.system.state), 0u);
  EXPECT_EQ(openFilesIn(folder.path()), std::vector<std::string>{});
  for (int i = 0; i < rows; ++i) EXPECT_FALSE(std::filesystem::exists(part(i))) << i;
}

// Counts the stops in progress at once. The end of a stopped task is reported
// on the task's own thread while its stopTask waits for it, so a stop that
// holds its report until the others arrive is still in progress when they do.
// Stops one after another never meet: each report gives up after `patience`.
class StopMeeting {
 public:
  StopMeeting(int expected, std::chrono::milliseconds patience)
      : expected_(expected), patience_(patience) {}

  void arrive() {
    std::unique_lock lock(mutex_);
    ++present_;
    most_ = std::max(most_, present_);
    met_.notify_all();
    met_.wait_for(lock, patience_, [&] { return most_ >= expected_; });
    --present_;
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  const int expected_;
  const std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::condition_variable met_;
  int present_ = 0;
  int most_ = 0;
};

TEST(ExitCleanupTest, StopsRunSideBySide) {
  LoopbackServer server;
  server.route("/s*", faultyBody(kSize, kKeepsSending));
  TempDir folder;
  HeadlessSystem h;
  const int rows = 4;
  h.addRows({Waiting, Waiting, Waiting, Waiting});
  StopMeeting meeting(rows, 10s);
  std::atomic<int> started{0};
  for (int i = 0; i < rows; ++i) {
    TaskParam p;
    p.taskFlags = 4096;
    p.sourceUrl = server.url("/s" + std::to_string(i));
    p.localPath = (folder / ("s" + std::to_string(i) + ".mp4")).string();
    p.statusCallback = [&](int type, int64_t a, int64_t, const std::string&, int32_t) {
      if (type == StatusStarted) ++started;
      if (type == StatusEnded && a == EndStopped) meeting.arrive();
      return 0;
    };
    SlotLease slot = leaseSlot(h.system.state, i);
    ASSERT_TRUE(addTask(slot->engine.get(), p));
  }
  ASSERT_TRUE(pollUntil([&] { return started == rows; }));

  program::stopAllAndRelease(h.system);
  EXPECT_EQ(meeting.most(), rows) << "stops that ran one after another";
  EXPECT_EQ(slotCount(h.system.state), 0u);
}

TEST(ExitCleanupTest, WithNoSlotsFreesTheEmptyLists) {
  HeadlessSystem h;
  program::stopAllAndRelease(h.system);
  EXPECT_EQ(slotCount(h.system.state), 0u);
}

}  // namespace
}  // namespace vumbrel::test
