// SPDX-License-Identifier: MIT
#include "resolve/resolve_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "download/start_stop.h"
#include "headless_system.h"
#include "net/page_limits.h"
#include "net/web_session.h"
#include "peak_memory.h"
#include "resolve_site.h"
#include "temp_dir.h"
#include "text/code_pages.h"

namespace vumbrel {
namespace {

using test::HeadlessSystem;

class ResolvePage : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.system.resolverBase = site.resolverBase();
    controls().setClipboardText(site.pageUrl());
    controls().setSaveFolder(dir.path().string());
  }
  HeadlessControls& controls() { return sys.controls; }
  void resolve() {
    startResolve(sys.system);
    sys.system.waitForWorkers();
  }
  std::vector<std::string> streams() {
    std::lock_guard<std::mutex> lock(sys.system.state.mutex);
    return sys.system.state.streamAddresses;
  }
  std::vector<std::string> titles() {
    std::lock_guard<std::mutex> lock(sys.system.state.mutex);
    return sys.system.state.itemTitles;
  }
  std::vector<const DownloadSlot*> slots() {
    std::lock_guard<std::mutex> lock(sys.system.state.mutex);
    std::vector<const DownloadSlot*> out;
    for (const SlotPtr& s : sys.system.state.slotTable) out.push_back(s.get());
    return out;
  }
  void expectFreshWaitingRows(size_t count) {
    const std::vector<TaskRow> rows = controls().rows();
    ASSERT_EQ(rows.size(), count);
    for (const TaskRow& row : rows) {
      EXPECT_EQ(row.image, Waiting);
      for (int c = 1; c < 5; ++c) EXPECT_EQ(row.cells[c], "");
    }
    EXPECT_EQ(slots().size(), count);
    EXPECT_TRUE(controls().resolveEnabled());
  }

  test::ResolveSite site;
  test::TempDir dir;
  HeadlessSystem sys;
};

TEST_F(ResolvePage, TwoTitlesAndFiveStreams) {
  site.setTitles({"第一集: 开始", "B/2 &amp; more"});
  const std::vector<std::string> fiveStreams = {"http://s/1", "http://s/2", "http://s/3",
                                                "http://s/4", "http://s/5"};
  site.setStreams(fiveStreams);
  site.setToken("abc123");
  resolve();

  expectFreshWaitingRows(2);
  const std::string first = utf8ToGbk("第一集_ 开始");
  EXPECT_EQ(sys.cell(0, ColumnTitle), first);
  EXPECT_EQ(sys.cell(1, ColumnTitle), "B_2 _amp; more");
  EXPECT_EQ(titles(), (std::vector<std::string>{first, "B_2 _amp; more"}));
  EXPECT_EQ(streams(), fiveStreams);
  EXPECT_EQ(controls().pageAddress(), site.pageUrl());

  // Each address goes out alone, appended without escaping.
  ASSERT_EQ(site.pages.requestCount(), 1u);
  EXPECT_EQ(site.pages.requests()[0].requestLine, "GET /video HTTP/1.1");
  const std::vector<test::RecordedRequest> asked = site.resolver.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].target, "/index.php?url=" + site.pageUrl());
  EXPECT_EQ(asked[1].target, "/api.php?url=abc123");
}

TEST_F(ResolvePage, ThreeTitlesWithoutStreamsGiveRowsThatCannotStart) {
  site.setTitles({"a", "b", "c"});
  resolve();
  expectFreshWaitingRows(3);
  EXPECT_TRUE(streams().empty());

  test::writeFile(dir / "a.mp4", "old");
  controls().setCurrentRow(0);
  startSelectedDownloadOnWorker(sys.system);
  sys.system.waitForWorkers();
  EXPECT_EQ(controls().rowState(0), Waiting);
  EXPECT_EQ(controls().monitorPeriod(), 0);
  EXPECT_EQ(controls().monitorStarts(), 0);
  EXPECT_EQ(test::readFile(dir / "a.mp4"), "old");
}

TEST_F(ResolvePage, AddTasksAppendsBehindTheOldEntriesWithFreshSlots) {
  site.setTitles({"one"});
  site.setStreams({"http://s/1", "http://s/surplus"});
  resolve();
  controls().setRowState(0, Finished);
  controls().setCellText(0, ColumnProgress, "100.00");
  sys.withSlot(0, [](DownloadSlot& s) { s.taskData = "old task"; });

  controls().setAddTasksTicked(true);
  site.setTitles({"two", "three"});
  site.setStreams({"http://s/2"});
  resolve();
  expectFreshWaitingRows(3);
  EXPECT_EQ(titles(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(sys.cell(2, ColumnTitle), "three");
  // Row 1 pairs with the first run's surplus address.
  EXPECT_EQ(streams(), (std::vector<std::string>{"http://s/1", "http://s/surplus", "http://s/2"}));
  sys.withSlot(0, [](DownloadSlot& s) { EXPECT_EQ(s.taskData, ""); });

  controls().setAddTasksTicked(false);
  site.setTitles({});
  resolve();
  expectFreshWaitingRows(0);
  EXPECT_TRUE(titles().empty());
}

TEST_F(ResolvePage, FailedRequestsStillRebuildTheRows) {
  controls().setClipboardText("http://127.0.0.1:1/nothing-listens-here");
  sys.system.resolverBase = "http://127.0.0.1:1";
  sys.addRows({Downloading});
  controls().setResolveEnabled(false);
  resolvePage(sys.system);
  expectFreshWaitingRows(0);
  EXPECT_EQ(controls().pageAddress(), "http://127.0.0.1:1/nothing-listens-here");
}

// Hostile pages, each served on loopback: the run ends in time, its peak
// memory (VmHWM growth, see PeakMemory) stays near the caps' size, the
// button is enabled again, and the next run works as ever.
class HostilePage : public ResolvePage {
 protected:
  void SetUp() override {
    ResolvePage::SetUp();
    // Without the mark's reset every bound below would hold by default.
    if (!test::PeakMemory().start())
      GTEST_SKIP() << "/proc/self/clear_refs cannot be written: peak memory cannot be measured";
  }
  void TearDown() override { processWebSession().reset(); }

  struct Outcome {
    std::chrono::steady_clock::duration took;
    std::int64_t memoryGrowth = 0;
  };
  Outcome resolveMeasured() {
    test::PeakMemory memory;
    EXPECT_TRUE(memory.start());
    const auto started = std::chrono::steady_clock::now();
    resolve();
    return {std::chrono::steady_clock::now() - started, memory.growth()};
  }
  static void report(const char* name, const Outcome& outcome) {
    std::printf("%s: %.0f ms, peak memory +%.1f MiB\n", name,
                std::chrono::duration<double, std::milli>(outcome.took).count(),
                static_cast<double>(outcome.memoryGrowth) / (1 << 20));
  }
  // The program goes on working: a plain page gives its row again.
  void expectTheNextRunWorks() {
    controls().setClipboardText(site.pageUrl());
    site.setTitles({"after"});
    resolve();
    EXPECT_EQ(titles(), (std::vector<std::string>{"after"}));
    expectFreshWaitingRows(1);
  }
};

// A head without a length, then `chunk` again and again, `gap` apart, until
// the client goes.
test::Handler endless(std::string chunk, std::chrono::milliseconds gap) {
  return [chunk, gap](const test::RecordedRequest&, test::Connection& connection) {
    if (!connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")) return;
    while (connection.send(chunk) && (gap.count() == 0 || connection.sleepFor(gap))) {
    }
    connection.close();
  };
}

TEST_F(HostilePage, HugeEndlessAndDrippingPagesEndAtTheCaps) {
  constexpr std::int64_t kMiB = 1 << 20;
  std::string manyTitles;
  for (int i = 0; i < 4096; ++i) manyTitles += "<title>t</title>";
  // A title, then text: read whole, this page would give its row.
  const std::string titled = "<title>whole</title>";
  auto titledText = [titled](std::uint64_t offset, char* out, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i, ++offset)
      out[i] = offset < titled.size() ? titled[offset] : 'a';
  };
  // Peak memory of the 64 MiB page, measured (MiB, plain build / ASan):
  // cut at the cap 35 / 77, read whole and converted 450 / 680. Its bound
  // (times kSanitizerSlack under ASan) lies between them in both builds; the
  // endless page's is looser, as reading it whole would never end.
  struct Case {
    const char* name;
    test::Handler page;
    HttpSettings settings;
    std::int64_t memoryBound;
  } cases[] = {
      {"64 MiB page",
       test::bodyHandler(64 * kMiB, titledText, {.contentType = "text/html"}),
       {},
       96 * kMiB},
      {"endless page", endless(manyTitles, std::chrono::milliseconds(0)), {}, 160 * kMiB},
      // The shipped deadline is a minute; the rule is the same at 3 s.
      {"a byte every 500 ms",
       endless("<", std::chrono::milliseconds(500)),
       {.totalTimeout = std::chrono::seconds(3)},
       160 * kMiB},
  };
  for (auto& c : cases) {
    processWebSession().setSettings(c.settings);
    site.pages.route("/hostile", c.page);
    controls().setClipboardText(site.pages.url("/hostile"));
    const Outcome outcome = resolveMeasured();
    report(c.name, outcome);
    EXPECT_LT(outcome.took, c.settings.totalTimeout + std::chrono::seconds(10)) << c.name;
    // The body is cut at 16 MiB, and a page over the cap is not converted.
    EXPECT_LT(outcome.memoryGrowth, c.memoryBound * test::kSanitizerSlack) << c.name;
    EXPECT_TRUE(titles().empty()) << c.name;  // a failed request is an empty reply
    expectFreshWaitingRows(0);
    expectTheNextRunWorks();
  }
}

TEST_F(HostilePage, NestedAndCountlessTitlesAreBounded) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<title>";
  nested += "</title>";
  std::string countless;
  for (int i = 0; i < 200000; ++i) countless += "<title></title>";
  site.setPage(nested);
  Outcome outcome = resolveMeasured();
  report("nested titles", outcome);
  // All nested matches together would be 35 GB; collecting stops at twice
  // the page.
  EXPECT_LT(outcome.memoryGrowth, (64 << 20) * test::kSanitizerSlack);
  EXPECT_LT(outcome.took, std::chrono::seconds(20));
  size_t collected = 0;
  for (const std::string& title : titles()) collected += title.size();
  EXPECT_GT(collected, 0u);
  EXPECT_LE(collected, 2 * nested.size());
  expectFreshWaitingRows(titles().size());
  expectTheNextRunWorks();

  site.setPage(countless);
  outcome = resolveMeasured();
  report("countless titles", outcome);
  EXPECT_LT(outcome.memoryGrowth, (64 << 20) * test::kSanitizerSlack);
  EXPECT_EQ(titles().size(), net::kMaxRowsPerResolve);
  expectFreshWaitingRows(net::kMaxRowsPerResolve);
  expectTheNextRunWorks();
}

// Whatever a run throws (memory, mostly) ends neither the program nor the
// button; a run that gets no thread changes nothing.
TEST_F(ResolvePage, WorkersCatchWhatTheyThrowAndAFailedStartChangesNothing) {
  site.setTitles({"a"});
  controls().setResolveEnabled(true);
  sys.system.spawnThread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  startResolve(sys.system);
  EXPECT_TRUE(controls().resolveEnabled());
  EXPECT_TRUE(titles().empty());
  EXPECT_EQ(site.pages.requestCount(), 0u);
  controls().setCurrentRow(0);
  startSelectedDownloadOnWorker(sys.system);
  sys.system.waitForWorkers();  // nothing is counted as running

  sys.system.spawnThread = [](std::function<void()> run) { std::thread(std::move(run)).detach(); };
  EXPECT_TRUE(sys.system.startWorker([] { throw std::bad_alloc(); }));
  sys.system.waitForWorkers();
  resolve();
  expectFreshWaitingRows(1);
}

TEST_F(ResolvePage, ReplyIsCutAtItsFirstZeroByte) {
  site.setPage(std::string("<title>kept</title>\0<title>lost</title>", 39));
  resolve();
  EXPECT_EQ(titles(), (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace vumbrel
