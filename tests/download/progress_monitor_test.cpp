// SPDX-License-Identifier: MIT
#include "download/progress_monitor.h"

#include <gtest/gtest.h>

#include "headless_system.h"
#include "temp_dir.h"

namespace vumbrel {
namespace {

using test::HeadlessSystem;

// "有1个正在下载  有3个等待下载" in GBK.
const std::string kOneAndThree =
    "\xD3\xD0"
    "1\xB8\xF6\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8  \xD3\xD0"
    "3\xB8\xF6\xB5\xC8\xB4\xFD\xCF\xC2\xD4\xD8";

// Each test starts with the monitor period at 1000, so a test can tell whether a tick stopped the
// timer (0) or kept it.
class ProgressMonitor : public ::testing::Test {
 protected:
  void SetUp() override { controls().setMonitorPeriod(1000); }
  HeadlessControls& controls() { return sys.controls; }
  // One call is one timer tick; the tests treat it as one second passing, without waiting.
  void tick() { progressTick(sys.system); }

  HeadlessSystem sys;
};

// Speed is bytes divided by 1000 and by the seconds counted before this tick. The first tick has 0
// seconds and shows "0". Then 5,000,000 over 1 second gives "5000", and 6,000,000 over 2 gives
// "3000". Three ticks leave elapsedSeconds at 3.
TEST_F(ProgressMonitor, TicksFillTheCellsAndCountSeconds) {
  sys.addRows({Downloading});
  sys.setProgress(0, 10000000, 2500000);
  tick();
  EXPECT_EQ(sys.cell(0, ColumnTotalSize), "10000000");
  EXPECT_EQ(sys.cell(0, ColumnSpeed), "0");  // no second has passed yet
  EXPECT_EQ(sys.cell(0, ColumnDownloaded), "2500000");
  // Progress is downloaded over total with two decimals: 2,500,000 of 10,000,000 gives "25.00".
  EXPECT_EQ(sys.cell(0, ColumnProgress), "25.00");

  sys.setProgress(0, 10000000, 5000000);
  tick();
  EXPECT_EQ(sys.cell(0, ColumnSpeed), "5000");
  EXPECT_EQ(sys.cell(0, ColumnDownloaded), "5000000");
  EXPECT_EQ(sys.cell(0, ColumnProgress), "50.00");

  sys.setProgress(0, 10000000, 6000000);
  tick();
  EXPECT_EQ(sys.cell(0, ColumnSpeed), "3000");
  sys.withSlot(0, [](DownloadSlot& s) { EXPECT_EQ(s.elapsedSeconds, 3); });
  EXPECT_EQ(controls().rowState(0), Downloading);
  EXPECT_EQ(controls().monitorPeriod(), 1000);
}

TEST_F(ProgressMonitor, RowsWithoutUsableDataAreLeftAlone) {
  sys.addRows({Downloading, Downloading, Downloading, Waiting, Finished});
  // The "77" marks show that the tick wrote no size cell for any of these rows.
  for (int r = 0; r < 5; ++r) controls().setCellText(r, ColumnTotalSize, "77");
  // Row 0 has no data, row 1 has nothing written yet, row 2 undecodable data,
  // rows 3 and 4 are not downloading.
  sys.setProgress(1, 100, 0);
  sys.withSlot(2, [](DownloadSlot& s) { s.taskData = "garbage"; });
  sys.setProgress(3, 100, 50);
  sys.setProgress(4, 100, 50);
  tick();
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(sys.cell(r, ColumnTotalSize), "77") << r;
    EXPECT_EQ(
        sys.cell(r, ColumnProgress) + sys.cell(r, ColumnSpeed) + sys.cell(r, ColumnDownloaded), "")
        << r;
    sys.withSlot(r, [](DownloadSlot& s) { EXPECT_EQ(s.elapsedSeconds, 0); });
  }
  EXPECT_EQ(controls().rowState(3), Waiting);
  EXPECT_EQ(controls().rowState(4), Finished);
}

// The downloaded bytes reach the total, so the row becomes Finished. The timer stops because no
// other row is still Downloading.
TEST_F(ProgressMonitor, CompletionFinishesTheRowAndStopsTheTimer) {
  sys.addRows({Downloading, Waiting});
  sys.setProgress(0, 4096, 4096);
  tick();
  EXPECT_EQ(controls().rowState(0), Finished);
  EXPECT_EQ(sys.cell(0, ColumnSpeed), "0");
  EXPECT_EQ(sys.cell(0, ColumnProgress), "100.00");
  EXPECT_EQ(sys.cell(0, ColumnDownloaded), "4096");
  EXPECT_EQ(controls().rowState(1), Waiting);  // nothing is started without 自动下载
  EXPECT_EQ(controls().monitorPeriod(), 0);

  // A finished row is never updated again.
  sys.setProgress(0, 4096, 100);
  tick();
  EXPECT_EQ(sys.cell(0, ColumnDownloaded), "4096");
}

// Both rows finish in one tick, yet the period stays at 1000, even on a later tick with nothing
// downloading.
TEST_F(ProgressMonitor, TwoRowsFinishingInOneTickKeepTheTimer) {
  sys.addRows({Downloading, Downloading});
  sys.setProgress(0, 100, 100);
  sys.setProgress(1, 200, 200);
  tick();
  EXPECT_EQ(controls().rowState(0), Finished);
  EXPECT_EQ(controls().rowState(1), Finished);
  // The first completion saw the second row still downloading.
  EXPECT_EQ(controls().monitorPeriod(), 1000);
  tick();
  EXPECT_EQ(controls().monitorPeriod(), 1000);
}

// With auto download ticked, a completion starts the next Waiting row and selects it. The start
// runs on a worker, so the checks wait for workers first. Only one row starts: row 2 stays
// Waiting. The started slot takes its address by row index.
TEST_F(ProgressMonitor, AutoDownloadStartsTheNextWaitingRow) {
  test::TempDir dir;
  controls().setSaveFolder(dir.path().string());
  controls().setAutoDownloadTicked(true);
  sys.addRows({Downloading, Waiting, Waiting});
  sys.setStreamAddresses({"http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "http://127.0.0.1:9/c"});
  sys.setProgress(0, 100, 100);
  tick();
  sys.system.waitForWorkers();
  EXPECT_EQ(controls().rowState(0), Finished);
  EXPECT_EQ(controls().rowState(1), Downloading);
  EXPECT_EQ(controls().rowState(2), Waiting);
  EXPECT_EQ(controls().currentRow(), 1);
  EXPECT_EQ(controls().monitorPeriod(), 1000);
  sys.withSlot(1, [](DownloadSlot& s) { EXPECT_EQ(s.settings.sourceUrl, "http://127.0.0.1:9/b"); });
}

// Here no Waiting row is left to advance to, so the timer stops even with auto download on.
TEST_F(ProgressMonitor, AutoDownloadStopsTheTimerWhenAllRowsFinished) {
  controls().setAutoDownloadTicked(true);
  sys.addRows({Finished, Downloading});
  controls().setCellText(1, ColumnTotalSize, "100");
  sys.setProgress(1, 100, 100);
  tick();
  EXPECT_EQ(controls().monitorPeriod(), 0);
}

// A size cell already written is kept and is what completion is judged against. 999 downloaded
// equals the cell's 999, so the row finishes although the task data says 1000.
TEST_F(ProgressMonitor, SizeCellIsWrittenOnceAndJudgesCompletion) {
  sys.addRows({Downloading});
  controls().setCellText(0, ColumnTotalSize, "999");  // left by an earlier download
  sys.setProgress(0, 1000, 999);
  tick();
  EXPECT_EQ(sys.cell(0, ColumnTotalSize), "999");
  EXPECT_EQ(controls().rowState(0), Finished);
}

// A total of 0 shows "0.00" instead of dividing. The row is never taken as finished, and the tick
// still updates the next row.
TEST_F(ProgressMonitor, UnknownSizeShowsZeroProgressAndNeverFinishes) {
  sys.addRows({Downloading, Downloading});
  // One connection, of a length the server never told.
  const std::string unknown = encodeTaskData({0, {{0, -1, 500}}});
  sys.withSlot(0, [&](DownloadSlot& s) { s.taskData = unknown; });
  sys.setProgress(1, 1000, 250);
  tick();
  EXPECT_EQ(sys.cell(0, ColumnTotalSize), "0");
  EXPECT_EQ(sys.cell(0, ColumnProgress), "0.00");
  EXPECT_EQ(sys.cell(0, ColumnDownloaded), "500");
  EXPECT_EQ(controls().rowState(0), Downloading);
  EXPECT_EQ(sys.cell(1, ColumnProgress), "25.00");  // the tick went on
}

// Row 1 is Downloading with no size cell and data that cannot be read, so the tick starts it
// again. It is selected, its slot is reset and it takes address index 1. Row 2 already has a size,
// so it is left as it is.
TEST_F(ProgressMonitor, DownloadingRowWithoutSizeIsStartedAgain) {
  test::TempDir dir;
  controls().setSaveFolder(dir.path().string());
  sys.addRows({Waiting, Downloading, Downloading});
  controls().setCellText(2, ColumnTotalSize, "50");
  sys.setStreamAddresses({"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"});
  sys.withSlot(1, [](DownloadSlot& s) {
    s.elapsedSeconds = 7;
    s.taskData = "garbage";
  });
  tick();
  EXPECT_EQ(controls().currentRow(), 1);
  sys.withSlot(1, [](DownloadSlot& s) {
    EXPECT_EQ(s.elapsedSeconds, 0);
    EXPECT_EQ(s.taskData, "");
    EXPECT_EQ(s.settings.sourceUrl, "http://127.0.0.1:9/b");
  });
}

// Status field 0 counts one Downloading row and three Waiting rows (Finished is left out), as the
// GBK text above. Field 1 stays empty.
TEST_F(ProgressMonitor, StatusTextCountsDownloadingAndWaitingRows) {
  sys.addRows({Waiting, Downloading, Finished, Waiting, Waiting});
  controls().setCellText(1, ColumnTotalSize, "10");
  tick();
  EXPECT_EQ(controls().statusText(0), kOneAndThree);
  EXPECT_EQ(controls().statusText(1), "");
}

}  // namespace
}  // namespace vumbrel
