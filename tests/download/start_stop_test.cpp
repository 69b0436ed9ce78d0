// SPDX-License-Identifier: MIT
#include "download/start_stop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "download/target_path.h"
#include "headless_system.h"
#include "temp_dir.h"
#include "text/code_pages.h"

namespace vumbrel {
namespace {

using test::HeadlessSystem;

// Each test gets a fresh temporary folder and headless system. SetUp makes that folder the save
// folder, so every target path the code under test builds lands inside it and disappears with it.
class StartStop : public ::testing::Test {
 protected:
  void SetUp() override { controls().setSaveFolder(dir.path().string()); }
  HeadlessControls& controls() { return sys.controls; }
  // The file a row is expected to write to: the temporary folder joined with the row's title cell
  // plus ".mp4". For the short titles used here this equals what targetPath builds.
  std::filesystem::path fileOf(int row) { return dir / (sys.cell(row, ColumnTitle) + ".mp4"); }

  test::TempDir dir;
  HeadlessSystem sys;
};

TEST_F(StartStop, RowWithoutStreamAddressCannotStart) {
  sys.addRows({Waiting, Finished, Waiting});
  sys.setStreamAddresses({"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"});
  test::writeFile(fileOf(2), "old");
  // Rows are zero-based, so row 2 is the third row, the only one without a stream address. 3 lies
  // past the three-row table, and NoRow names no row. None of them may start: the state stays
  // Waiting, the monitor timer is never armed, the old file keeps its bytes and the slot's source
  // URL stays empty.
  for (int row : {2, 3, NoRow}) startRow(sys.system, row);
  EXPECT_EQ(controls().rowState(2), Waiting);
  EXPECT_EQ(controls().monitorPeriod(), 0);
  EXPECT_EQ(controls().monitorStarts(), 0);
  EXPECT_EQ(test::readFile(fileOf(2)), "old");
  sys.withSlot(2, [](DownloadSlot& s) { EXPECT_EQ(s.settings.sourceUrl, ""); });
}

TEST_F(StartStop, StartKeepsTheOldFileUntilReplacedAndConfiguresTheSlot) {
  sys.addRows({Waiting, Finished});
  sys.setStreamAddresses({"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"});
  // The speed cell and the slot's leftover task data and elapsed time are set before the start.
  // This shows that starting clears the slot but leaves the cells alone.
  controls().setCellText(1, ColumnSpeed, "12");
  sys.withSlot(1, [](DownloadSlot& s) {
    s.taskData = "old";
    s.elapsedSeconds = 9;
  });
  test::writeFile(fileOf(1), "finished earlier");
  controls().setCurrentRow(1);
  // This starts row 1 through the current-row selection. Row 0 must stay Waiting.
  startSelectedDownload(sys.system);

  // Starting neither deletes nor truncates a file finished earlier under the same name.
  EXPECT_EQ(test::readFile(fileOf(1)), "finished earlier");
  EXPECT_EQ(controls().rowState(1), Downloading);
  EXPECT_EQ(controls().rowState(0), Waiting);
  EXPECT_EQ(sys.cell(1, ColumnSpeed), "12");  // the cells stay until the monitor writes them
  // A successful start arms the monitor at a 1000 ms period.
  EXPECT_EQ(controls().monitorPeriod(), 1000);
  sys.withSlot(1, [&](DownloadSlot& s) {
    const TaskParam& p = s.settings;
    // These are the same flags, time-outs and connection count that the engine harness's param()
    // sets. The slot is configured with the values the engine tests run under.
    EXPECT_EQ(p.taskFlags, 4096);
    EXPECT_EQ(p.sourceUrl, "http://127.0.0.1:9/b");
    EXPECT_EQ(p.localPath, fileOf(1).string());
    EXPECT_EQ(p.threadCount, 2);
    EXPECT_EQ(p.speedLimit, 0);
    EXPECT_EQ(p.connectTimeout, 3000);
    EXPECT_EQ(p.sendTimeout, 3001);
    EXPECT_EQ(p.receiveTimeout, 3000);
    EXPECT_EQ(p.stopWait, 1000);
    EXPECT_EQ(p.receiveBlockSize, 20480);
    EXPECT_TRUE(p.statusCallback);
    EXPECT_TRUE(p.threadInfoCallback);
    // Untouched fields keep their creation values.
    EXPECT_EQ(p.ftpUser, "anonymous");
    EXPECT_EQ(p.sendBlockSize, 1024);
    EXPECT_EQ(p.ftpTransferMode, 1);
    EXPECT_EQ(p.imageModeExtensions, ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
    EXPECT_EQ(p.proxyServer + p.referer + p.uploadRenameTo, "");
    // The task data and elapsed seconds set before the start are reset, so a restart never resumes
    // from stale state.
    EXPECT_EQ(s.elapsedSeconds, 0);
    EXPECT_EQ(s.taskData, "");
    EXPECT_EQ(s.extraText1 + s.extraText2 + s.extraText3, "");
    EXPECT_EQ(s.extraNumber, 0);
  });
}

TEST_F(StartStop, ConfigureSlotStoresTheOptionalTextOnlyWhenGiven) {
  sys.addRows({Waiting, Waiting});
  // Slot numbers are one-based: the last argument 2 is checked through withSlot(1). The explicit
  // length 5 keeps the embedded NUL, so task data must be stored as raw bytes, not as a C string.
  configureSlot(sys.system, "u", "p", "t1", false, std::string("d\0ata", 5), 5, 3, "t2", "t3", 7,
                2);
  sys.withSlot(1, [](DownloadSlot& s) {
    EXPECT_EQ(s.extraText1, "t1");
    EXPECT_EQ(s.extraText2, "t2");
    EXPECT_EQ(s.extraText3, "t3");
    EXPECT_EQ(s.extraNumber, 7);
    EXPECT_EQ(s.elapsedSeconds, 5);
    EXPECT_EQ(s.taskData, std::string("d\0ata", 5));
    EXPECT_EQ(s.settings.threadCount, 3);
  });
  // The third text is absent here. extraText3 and extraNumber both keep their values from the
  // first call, even though 9 is passed.
  configureSlot(sys.system, "u", "p", "", false, "", 0, 2, "", std::nullopt, 9, 2);
  sys.withSlot(1, [](DownloadSlot& s) {
    EXPECT_EQ(s.extraText3, "t3");
    EXPECT_EQ(s.extraNumber, 7);
  });
  // Slot numbers outside the table are ignored.
  configureSlot(sys.system, "u", "p", "", false, "", 0, 2, "", std::nullopt, 0, 0);
  // With two rows, only 1 and 2 are valid slot numbers, so 0 and 3 change nothing.
  configureSlot(sys.system, "u", "p", "", false, "", 0, 2, "", std::nullopt, 0, 3);
}

TEST_F(StartStop, StopKeepsTheCellsAndStopsTheTimerOnlyWhenAllRowsWait) {
  sys.addRows({Downloading, Downloading, Finished});
  controls().setMonitorPeriod(1000);
  controls().setCellText(0, ColumnProgress, "40.00");
  // The cell and the row's progress are set apart from each other. This lets the test see that
  // stopping keeps the cell text and saves the progress state into the slot.
  sys.setProgress(0, 100, 40);

  controls().setCurrentRow(0);
  stopSelectedDownload(sys.system);
  EXPECT_EQ(controls().rowState(0), Waiting);
  EXPECT_EQ(sys.cell(0, ColumnProgress), "40.00");
  EXPECT_EQ(controls().monitorPeriod(), 1000);  // row 1 still downloads

  controls().setCurrentRow(1);
  stopSelectedDownload(sys.system);
  // The timer stops only when no row is Downloading or Finished. Row 2 is Finished here, so the
  // timer still runs.
  EXPECT_EQ(controls().monitorPeriod(), 1000);  // the finished row keeps the timer

  controls().setRowState(2, Waiting);
  // The current row is still 1, which is already Waiting. Only the check that every row now waits
  // is new, and it stops the timer.
  stopSelectedDownload(sys.system);
  EXPECT_EQ(controls().monitorPeriod(), 0);
  sys.withSlot(0, [](DownloadSlot& s) {
    // The task data saved when row 0 was stopped encodes the progress that setProgress gave it.
    EXPECT_EQ(s.taskData, encodeTaskData({100, {{0, 100, 40}}}));
  });
}

TEST_F(StartStop, StopWithoutCurrentRowDoesNothing) {
  sys.addRows({Downloading});
  controls().setMonitorPeriod(1000);
  // No current row was set, so the stop finds nothing to act on.
  stopSelectedDownload(sys.system);
  EXPECT_EQ(controls().rowState(0), Downloading);
  EXPECT_EQ(controls().monitorPeriod(), 1000);
}

TEST_F(StartStop, CommandReadsTheRowWhenGiven) {
  sys.addRows({Waiting, Waiting});
  sys.setStreamAddresses({"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"});
  controls().setCurrentRow(0);
  startSelectedDownloadOnWorker(sys.system);
  // The current row changes before the worker runs, yet row 0 starts. The worker must use the row
  // read when the command was issued.
  controls().setCurrentRow(1);
  sys.system.waitForWorkers();
  EXPECT_EQ(controls().rowState(0), Downloading);
  EXPECT_EQ(controls().rowState(1), Waiting);
}

TEST(TargetPath, JoinsFolderTitleAndExtension) {
  EXPECT_EQ(targetPath("/videos", "a b"), "/videos/a b.mp4");
  // The folder and title are joined with a single "/" whatever they hold. A trailing slash
  // therefore doubles, an empty folder gives a path from the root, and an empty title leaves only
  // ".mp4".
  EXPECT_EQ(targetPath("/videos/", "t"), "/videos//t.mp4");
  EXPECT_EQ(targetPath("", "t"), "/t.mp4");
  EXPECT_EQ(targetPath("/v", ""), "/v/.mp4");
}

TEST(TargetPath, LongTitlesAreCutAtCharacterBoundaries) {
  const std::string zhong = "\xD6\xD0";  // 中: two bytes in GBK, three in UTF-8
  EXPECT_EQ(fitGbkText("abcd", 3), "abc");
  // A limit of 3 keeps "abc" of "abcd" but only "a" of "a" plus a two-byte character. A limit of 4
  // keeps both, so a double-byte character is dropped whole rather than split.
  EXPECT_EQ(fitGbkText("a" + zhong, 3), "a");
  EXPECT_EQ(fitGbkText("a" + zhong, 4), "a" + zhong);

  std::string title;
  for (int i = 0; i < 100; ++i) title += zhong;
  const std::string path = targetPath("/v", title);
  // Drops the "/v/" prefix, leaving just the file name.
  const std::string name = path.substr(3);
  EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
  // 100 two-byte characters are cut to 80, that is 160 GBK bytes. Each becomes 3 UTF-8 bytes: 240,
  // plus 4 for ".mp4", is 244. Adding "(99)" and ".part" gives 253.
  EXPECT_EQ(name.size(), 80 * 3 + 4u);  // fits with room for "(99)" and ".part"
  EXPECT_EQ(name, gbkToUtf8(std::string(title, 0, 80 * 2)) + ".mp4");
  EXPECT_EQ(targetPath("/v", std::string(242, 'a')), "/v/" + std::string(242, 'a') + ".mp4");
  // A single-byte title is kept whole up to 242 bytes. A 300-byte one is cut back to 242, so that
  // with ".mp4(99).part" it reaches exactly 255 bytes.
  EXPECT_EQ(targetPath("/v", std::string(300, 'a')), "/v/" + std::string(242, 'a') + ".mp4");
  EXPECT_EQ(std::string(242, 'a').size() + std::string(".mp4(99).part").size(), 255u);
}

}  // namespace
}  // namespace vumbrel
