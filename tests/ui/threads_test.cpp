// SPDX-License-Identifier: MIT
// Control operations from worker threads: carried onto the window's thread
// while the caller waits, also while that thread sits in a nested loop, and
// released at once when the program ends.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <thread>

#include "app/task_list.h"
#include "qt_app.h"
#include "ui/task_view.h"

namespace vumbrel::test {
namespace {

// Records the threads a signal is emitted on: an operation that ran on the
// caller's thread would emit its signals there.
struct EmitterThreads {
  explicit EmitterThreads(QThread* expected) : expected(expected) {}
  void saw() {
    ++count;
    if (QThread::currentThread() != expected) elsewhere = true;
  }
  QThread* const expected;
  std::atomic<int> count{0};
  std::atomic<bool> elsewhere{false};
};

TEST(WindowThreadsTest, WorkerCallsRunOnTheWindowThreadDuringANestedLoop) {
  WindowFixture f;
  ui::MainWindow& w = *f.window;
  QThread* windowThread = QThread::currentThread();
  auto* view = w.findChild<ui::TaskView*>();
  ASSERT_NE(view, nullptr);
  EmitterThreads modelChanges(windowThread), timerTicks(windowThread);
  QObject::connect(
      view->model(), &QAbstractItemModel::rowsInserted, view, [&] { modelChanges.saw(); },
      Qt::DirectConnection);
  QObject::connect(
      view->model(), &QAbstractItemModel::dataChanged, view, [&] { modelChanges.saw(); },
      Qt::DirectConnection);
  // A timer started off its thread never fires (Qt refuses the start).
  QObject::connect(
      w.monitorTimer(), &QTimer::timeout, &w, [&] { timerTicks.saw(); }, Qt::DirectConnection);
  std::atomic<bool> workerDone{false};
  int rows = -1;
  std::string title;
  int current = -2;
  std::string address;
  std::thread worker;

  // The window's thread is inside a menu's nested loop while the worker works.
  QTimer::singleShot(0, [&] {
    worker = std::thread([&] {
      for (int i = 0; i < 50; ++i) {
        const int row = w.appendRow();
        w.setCellText(row, ColumnTitle, "t" + std::to_string(i));
        w.setRowState(row, 4);
      }
      rows = w.rowCount();
      title = w.cellText(49, ColumnTitle);
      w.setCurrentRow(3);
      w.setMonitorPeriod(20);
      w.setStatusText(0, "ok");
      w.setPageAddress("http://a/");
      current = w.currentRow();
      address = w.pageAddress();
      workerDone = true;
    });
  });
  QElapsedTimer waited;
  waited.start();
  auto* closer = new QTimer(&w);
  QObject::connect(closer, &QTimer::timeout, [&] {
    if (workerDone && (timerTicks.count > 0 || waited.elapsed() > 10000)) w.taskMenu()->close();
  });
  closer->start(5);
  w.taskMenu()->exec(QPoint(100, 100));
  worker.join();
  EXPECT_EQ(rows, 50);
  EXPECT_EQ(title, "t49");
  EXPECT_EQ(current, 3);
  EXPECT_EQ(address, "http://a/");
  EXPECT_GE(modelChanges.count, 50);
  EXPECT_FALSE(modelChanges.elsewhere) << "the list changed on the worker's thread";
  EXPECT_GT(timerTicks.count, 0) << "the monitor timer never ran";
  EXPECT_FALSE(timerTicks.elsewhere);
  EXPECT_EQ(w.monitorPeriod(), 20);
  EXPECT_EQ(w.rowState(10), 4);
}

TEST(WindowThreadsTest, ManyWorkersAppendAtomically) {
  WindowFixture f;
  ui::MainWindow& w = *f.window;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) w.setCellText(w.appendRow(), ColumnProgress, "x");
      ++finished;
    });
  ASSERT_TRUE(waitUntil([&] { return finished == 4; }));
  for (auto& t : workers) t.join();
  EXPECT_EQ(w.rowCount(), 400);
  for (int r = 0; r < 400; ++r) ASSERT_EQ(w.cellText(r, ColumnProgress), "x") << r;
}

// Begins the program's exit when the window's thread is about to run the
// first call carried over to it, so the caller of that call is waiting.
class QuitBeforeFirstCarriedCall : public QObject {
 public:
  explicit QuitBeforeFirstCarriedCall(ui::MainWindow& window) : window_(window) {}
  std::atomic<bool> quit{false};

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall && !quit) {
      quit = true;
      window_.quitProgram();
    }
    return false;
  }

 private:
  ui::MainWindow& window_;
};

TEST(WindowThreadsTest, QuittingReleasesWaitingCallersAndLaterCallsReturnAtOnce) {
  WindowFixture f;
  ui::MainWindow& w = *f.window;
  w.setPageAddress("kept");
  QuitBeforeFirstCarriedCall quitter(w);
  std::atomic<bool> released{false};
  std::string seen = "unset";
  std::thread worker;
  // The window's thread is busy in a handler that does not return to the
  // loop and takes nothing from its queue but the worker's call; the exit
  // begins just before that call would run.
  QTimer::singleShot(0, &w, [&] {
    w.installEventFilter(&quitter);
    worker = std::thread([&] {
      seen = w.pageAddress();
      released = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!quitter.quit && waited.elapsed() < 10000) {
      QCoreApplication::sendPostedEvents(&w, QEvent::MetaCall);
      QThread::msleep(1);
    }
    w.removeEventFilter(&quitter);
  });
  QApplication::exec();
  ASSERT_TRUE(quitter.quit) << "the worker's call never reached the window's thread";
  // A caller that was not released would wait for good.
  QElapsedTimer waited;
  waited.start();
  while (!released && waited.elapsed() < 10000) QThread::msleep(1);
  if (!released) worker.detach();
  ASSERT_TRUE(released) << "the waiting caller was not released";
  worker.join();
  EXPECT_EQ(seen, "") << "released with the default";
  // After the exit began: defaults, at once, from any thread.
  std::thread late([&] {
    EXPECT_EQ(w.rowCount(), 0);
    EXPECT_EQ(w.appendRow(), NoRow);
    EXPECT_EQ(w.currentRow(), NoRow);
    EXPECT_FALSE(w.addTasksTicked());
    EXPECT_EQ(w.saveFolder(), "");
    w.setMonitorPeriod(10);
  });
  late.join();
  EXPECT_EQ(w.monitorPeriod(), 0);
  EXPECT_EQ(f.cleanups, 1);
}

}  // namespace
}  // namespace vumbrel::test
