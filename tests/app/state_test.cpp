// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "http_handlers.h"
#include "loopback_server.h"
#include "net/web_session.h"
#include "poll_until.h"
#include "temp_dir.h"

namespace vumbrel {
namespace {

// A new slot's engine has no task yet, so its task id reads -1. The slot holds exactly ten empty
// thread logs.
TEST(DownloadSlot, NewSlotHasCreationValues) {
  SlotPtr slot = createSlot();
  ASSERT_NE(slot->engine, nullptr);
  EXPECT_EQ(getTaskId(slot->engine.get()), -1);
  EXPECT_EQ(slot->threadLogs.size(), 10u);
  for (const std::string& log : slot->threadLogs) EXPECT_EQ(log, "");
  EXPECT_EQ(slot->elapsedSeconds, 0);
  EXPECT_EQ(slot->taskData, "");
  EXPECT_EQ(slot->extraText1 + slot->extraText2 + slot->extraText3, "");
  EXPECT_EQ(slot->extraNumber, 0);

  const TaskParam& p = slot->settings;
  EXPECT_EQ(p.taskFlags, 1);
  EXPECT_EQ(p.sourceUrl, "");
  EXPECT_EQ(p.localPath, "");
  EXPECT_EQ(p.ftpUser, "anonymous");
  // The default FTP password is checked only for containing an '@'.
  EXPECT_NE(p.ftpPassword.find('@'), std::string::npos);
  EXPECT_EQ(p.threadCount, 1);
  EXPECT_EQ(p.speedLimit, 0);
  EXPECT_EQ(p.connectTimeout, 20000);
  EXPECT_EQ(p.sendTimeout, 20000);
  EXPECT_EQ(p.receiveTimeout, 20000);
  EXPECT_EQ(p.stopWait, 1000);
  EXPECT_EQ(p.receiveBlockSize, 20480);
  EXPECT_EQ(p.sendBlockSize, 1024);
  EXPECT_FALSE(p.threadInfoCallback);
  EXPECT_FALSE(p.statusCallback);
  EXPECT_EQ(p.uploadRenameTo, "");
  EXPECT_EQ(p.ftpTransferMode, 1);
  EXPECT_EQ(p.imageModeExtensions, ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
  EXPECT_EQ(p.proxyServer, "");
  EXPECT_EQ(p.referer, "");
  // destroySlot takes the slot by reference and clears it in place, as the next test checks field
  // by field.
  destroySlot(*slot);
}

TEST(DownloadSlot, DestroyReleasesEngineAndTexts) {
  SlotPtr slot = createSlot();
  slot->taskData = "x";
  slot->threadLogs[3] = "log";
  slot->settings.sourceUrl = "http://a/b";
  // After destroySlot the slot object can still be read: the engine pointer is null, and the data,
  // the logs and the settings' texts are emptied.
  destroySlot(*slot);
  EXPECT_EQ(slot->engine, nullptr);
  EXPECT_EQ(slot->taskData, "");
  EXPECT_EQ(slot->threadLogs[3], "");
  EXPECT_EQ(slot->settings.sourceUrl, "");
}

// A slot's downloads carry the cookies the page requests stored: an HLS
// stream's key request gets those of the key's host.
TEST(DownloadSlot, DownloadsSendThePageRequestsCookies) {
  using namespace vumbrel::test;
  // The server offers a one-segment AES-128 playlist whose key at /key is 16 bytes and whose only
  // segment is 32 bytes.
  LoopbackServer server;
  server.route("/s.m3u8",
               fixedReply({.headerLines = {"Content-Type: application/vnd.apple.mpegurl"},
                           .body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
                                   "#EXT-X-KEY:METHOD=AES-128,URI=\"/key\"\n"
                                   "#EXTINF:1,\n/a.ts\n#EXT-X-ENDLIST\n"}));
  server.route("/key", fixedReply({.body = "0123456789abcdef"}));
  server.route("/a.ts", fixedReply({.body = std::string(32, 'x')}));
  // The cookie exists only in the process-wide web session, so it reaches the key request only if
  // the slot's engine uses that session.
  processWebSession().cookies().set(cookieKey(server.hostPort(), false), "sid", "page");
  TempDir dir;
  SlotPtr slot = createSlot();
  TaskParam param;
  param.sourceUrl = server.url("/s.m3u8");
  param.localPath = (dir / "clip.mp4").string();
  ASSERT_TRUE(addTask(slot->engine.get(), param));
  const auto keyRequest = [&] {
    for (const RecordedRequest& r : server.requests())
      if (r.path == "/key") return std::optional<RecordedRequest>(r);
    return std::optional<RecordedRequest>();
  };
  // Waiting for the key request is enough; the download itself does not need to finish.
  EXPECT_TRUE(pollUntil([&] { return keyRequest().has_value(); }));
  destroySlot(*slot);
  // The shared session is reset so that this cookie does not reach later tests in the same
  // process.
  processWebSession().reset();
  // keyRequest searches the recorded requests again on each call, so it still finds the key
  // request after the slot is destroyed.
  ASSERT_TRUE(keyRequest());
  EXPECT_EQ(keyRequest()->header("Cookie"), "sid=page");
}

TEST(AppState, StartsEmptyAndReleaseAllOnEmptyStateIsHarmless) {
  AppState state;
  EXPECT_EQ(slotCount(state), 0u);
  // With an empty table, even index 0 gives an empty lease.
  EXPECT_FALSE(leaseSlot(state, 0));
  releaseAll(state);
  EXPECT_EQ(slotCount(state), 0u);
}

TEST(AppState, ReplaceAndReleaseAll) {
  AppState state;
  replaceSlotTable(state, 3);
  ASSERT_EQ(slotCount(state), 3u);
  // These copies of the shared pointers keep the three old slots readable after the table is
  // replaced.
  std::vector<SlotPtr> first = state.slotTable;
  state.streamAddresses = {"a", "b"};
  state.itemTitles = {"t"};
  // Replacing with 2 slots destroys every old slot. Index 2 is then out of range, while index 1
  // can be leased.
  replaceSlotTable(state, 2);
  EXPECT_EQ(slotCount(state), 2u);
  for (const SlotPtr& old : first) EXPECT_EQ(old->engine, nullptr) << "old slots destroyed";
  EXPECT_FALSE(leaseSlot(state, 2));
  EXPECT_TRUE(leaseSlot(state, 1));
  std::vector<SlotPtr> second = state.slotTable;
  // releaseAll empties the table and the address and title lists, and destroys each slot that was
  // in the table.
  releaseAll(state);
  EXPECT_EQ(slotCount(state), 0u);
  EXPECT_TRUE(state.streamAddresses.empty());
  EXPECT_TRUE(state.itemTitles.empty());
  for (const SlotPtr& old : second) EXPECT_EQ(old->engine, nullptr);
}

}  // namespace
}  // namespace vumbrel
