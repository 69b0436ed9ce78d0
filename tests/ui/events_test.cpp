// SPDX-License-Identifier: MIT
// The window's events: minimising into the tray, the tray codes, the popup
// menus, the contact box, the folder picker, the buttons and the timer.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "qt_app.h"
#include "ui/window_texts.h"

namespace vumbrel::test {
namespace {

// While it lives, runs `act` on the first popup or modal window that opens
// (from inside that window's nested event loop).
class WhenOpen {
 public:
  // The timer polls every 5 ms. Because a popup or modal runs its own nested loop, the poll and
  // `act` run inside that loop.
  explicit WhenOpen(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      // A popup is checked first, and the active modal window only when there is no popup.
      QWidget* open = QApplication::activePopupWidget();
      if (!open) open = QApplication::activeModalWidget();
      if (!open || !open->isVisible()) return;
      // The poll stops before `act`, so `act` runs once even if it opens another window or loop.
      poll_.stop();
      act_(open);
    });
    poll_.start(5);
  }

 private:
  std::function<void(QWidget*)> act_;
  // The timer belongs to this object, so polling ends when the object goes out of scope.
  QTimer poll_;
};

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Offscreen there is no tray; these tests play a desktop that has one.
    f.window->tray()->setTrayProbe([] { return true; });
    // The probe must be in place before load(), since load() adds the tray icon.
    f.window->load();
    ASSERT_TRUE(waitUntil([&] { return f.window->isVisible(); }));
  }
  // With a tray present, minimising hides the window; this waits until it is hidden.
  void minimise() {
    f.window->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return !f.window->isVisible(); }));
  }
  // The menu that showTrayMenu(code) opens, or nullptr.
  QWidget* trayMenuFor(int code) {
    QWidget* seen = nullptr;
    // Closing the menu ends its loop, so showTrayMenu returns. If no menu opens, `seen` stays
    // null.
    WhenOpen open1([&seen](QWidget* w) {
      seen = w;
      w->close();
    });
    f.window->showTrayMenu(code);
    if (!seen) QApplication::processEvents();  // let a stale poll see nothing
    return seen;
  }
  WindowFixture f;
};

TEST_F(EventsTest, MinimiseHidesAndShowWindowRestoresCentred) {
  // The window is moved away from centre first, so that a centred restore can be told apart from
  // simply staying put.
  f.window->move(20, 30);
  ASSERT_TRUE(waitUntil([&] { return f.window->frameGeometry().topLeft() == QPoint(20, 30); }));
  minimise();
  EXPECT_TRUE(f.window->isMinimized());
  EXPECT_TRUE(f.window->isHidden());
  EXPECT_TRUE(f.window->tray()->added()) << "the tray icon stays";

  f.window->trayMenu()->actions().at(0)->trigger();  // "显示窗口"
  ASSERT_TRUE(waitUntil([&] { return f.window->isVisible(); }));
  EXPECT_FALSE(f.window->isMinimized());
  const QRect screen = f.window->screen()->geometry();
  // The frame is 805 by 621, centred with integer division. On a 1920 by 1080 screen the corner is
  // (557, 229).
  EXPECT_EQ(f.window->frameGeometry().topLeft(),
            QPoint((screen.width() - 805) / 2, (screen.height() - 621) / 2));
}

TEST_F(EventsTest, WithoutATrayMinimisedStaysOnTheTaskbar) {
  f.window->tray()->setTrayProbe([] { return false; });
  f.window->showMinimized();
  ASSERT_TRUE(waitUntil([&] { return f.window->isMinimized(); }));
  // A predicate that never holds makes this a 100 ms pump of the event loop.
  waitUntil([] { return false; }, 100);  // the queued hide would come now
  EXPECT_TRUE(f.window->isVisible()) << "hidden without a tray, it could never come back";
  f.window->showNormal();
  ASSERT_TRUE(waitUntil([&] { return !f.window->isMinimized(); }));
  EXPECT_TRUE(f.window->isVisible());
}

TEST_F(EventsTest, TrayGoingAwayBringsTheHiddenWindowBackToTheTaskbar) {
  bool trayThere = true;
  // The probe reads `trayThere` by reference, so setting it to false later plays a tray that goes
  // away.
  f.window->tray()->setTrayProbe([&trayThere] { return trayThere; });
  minimise();
  // Two watch periods make sure the watch has run at least once while the tray was there.
  waitUntil([] { return false; }, 2 * ui::kTrayWatchMs);
  EXPECT_TRUE(f.window->isHidden()) << "hidden while the tray is there";
  trayThere = false;
  // Once the tray is gone, the watch shows the window again, still minimised.
  ASSERT_TRUE(waitUntil([&] { return f.window->isVisible(); }));
  EXPECT_TRUE(f.window->isMinimized());
  waitUntil([] { return false; }, 100);
  EXPECT_TRUE(f.window->isVisible()) << "it does not hide again without a tray";
}

TEST_F(EventsTest, ContactBoxFromTheTrayLeavesTheProgramRunning) {
  minimise();
  bool closed = false;
  WhenOpen open([&closed](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      // The timer is parented to the box, so it cannot fire on a box that is already gone.
      QTimer::singleShot(20, box, [box, &closed] {
        box->accept();
        closed = true;
      });
    }
  });
  // As in the program: the contact box is the last visible window, and
  // closing it must not end the event loop; only quitProgram does.
  QTimer::singleShot(0, [&] { f.window->trayMenu()->actions().at(1)->trigger(); });
  // exec returns 7 only if this timer ended the loop; an earlier end gives another value.
  QTimer::singleShot(300, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QApplication::exec(), 7) << "the loop ended before its time";
  EXPECT_TRUE(closed);
}

TEST_F(EventsTest, TrayOpensShowMenuOnlyWhileMinimisedOnLeftClicks) {
  // Before the window is minimised, no code opens a menu.
  for (int code : {1, 2, 3}) EXPECT_EQ(trayMenuFor(code), nullptr) << "shown: " << code;
  minimise();
  const QPoint pointer = QCursor::pos();
  for (int code : {1, 2}) {
    QWidget* menu = trayMenuFor(code);
    EXPECT_EQ(menu, f.window->trayMenu()) << code;
    if (menu) {
      // The menu opens 3 pixels right of and 3 pixels below the pointer.
      EXPECT_EQ(menu->pos(), pointer + QPoint(3, 3));
    }
  }
  EXPECT_EQ(trayMenuFor(3), nullptr);
  EXPECT_EQ(trayMenuFor(0), nullptr);
  // The tray icon's own activation reaches the same handler.
  QWidget* seen = nullptr;
  {
    WhenOpen open([&seen](QWidget* w) {
      seen = w;
      w->close();
    });
    // The WhenOpen lives in this block, so it stops polling before `seen` is checked.
    emit f.window->tray()->icon()->activated(QSystemTrayIcon::DoubleClick);
  }
  EXPECT_EQ(seen, f.window->trayMenu());
  // Showing the menu does not bring the window back.
  EXPECT_TRUE(f.window->isHidden());
}

TEST_F(EventsTest, RightClickOnEmptyListOpensTaskMenuAtPointer) {
  auto* list = f.find<ui::TaskView>("超级列表框1");
  QWidget* seen = nullptr;
  QPoint at;
  WhenOpen open2([&](QWidget* w) {
    seen = w;
    at = w->pos();
    // Choose "停止" with the keyboard, as a user may.
    QTest::keyClick(w, Qt::Key_Down);
    QTest::keyClick(w, Qt::Key_Down);
    QTest::keyClick(w, Qt::Key_Return);
  });
  const QPoint click = list->viewport()->rect().center();
  QCursor::setPos(list->viewport()->mapToGlobal(click));
  const QPoint pointer = QCursor::pos();
  // The event is sent straight to the viewport, with the click in viewport coordinates and in
  // global ones.
  QContextMenuEvent event(QContextMenuEvent::Mouse, click, list->viewport()->mapToGlobal(click));
  QApplication::sendEvent(list->viewport(), &event);
  EXPECT_EQ(seen, f.window->taskMenu());
  EXPECT_EQ(at, pointer);
  // The keyboard choice ran only the stop hook. Triggering the first action afterwards runs the
  // start hook.
  EXPECT_EQ(f.stops, 1);
  EXPECT_EQ(f.starts, 0);
  f.window->taskMenu()->actions().at(0)->trigger();
  EXPECT_EQ(f.starts, 1);
}

TEST_F(EventsTest, ResolveButtonRunsItsHook) {
  QTest::mouseClick(f.find<QPushButton>("按钮3"), Qt::LeftButton);
  EXPECT_EQ(f.resolveClicks, 1);
  f.window->setResolveEnabled(false);
  EXPECT_FALSE(f.find<QPushButton>("按钮3")->isEnabled());
  // A disabled button ignores the click, so the count stays at 1.
  QTest::mouseClick(f.find<QPushButton>("按钮3"), Qt::LeftButton);
  EXPECT_EQ(f.resolveClicks, 1);
}

TEST_F(EventsTest, ContactBoxWhileTheTimerTicks) {
  // A 5 ms period lets several ticks fall within the box's 60 ms.
  f.window->setMonitorPeriod(5);
  QString text, title;
  int ticksInside = 0;
  bool hasIcon = true;
  int buttons = 0;
  WhenOpen open3([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    text = box->text();
    title = box->windowTitle();
    hasIcon = box->icon() != QMessageBox::NoIcon;
    buttons = box->buttons().size();
    // Ticks are counted from the moment the box is seen, so the count covers only the time the box
    // is open.
    const int before = f.ticks;
    QTimer::singleShot(60, box, [&, box, before] {
      ticksInside = f.ticks - before;
      box->accept();
    });
  });
  // trigger() returns only after the box's own loop ends, that is, once the timer above has
  // accepted it.
  f.window->trayMenu()->actions().at(1)->trigger();  // "联系作者"
  EXPECT_EQ(text, utf8("作者联系QQ：") + utf8(ui::kContactNumber));
  EXPECT_EQ(title, utf8("联系作者"));
  EXPECT_FALSE(hasIcon);
  EXPECT_EQ(buttons, 1);
  // A count above zero shows that the monitor timer still fires inside the box's nested loop.
  EXPECT_GT(ticksInside, 0) << "ticks go on in the nested loop";
}

TEST_F(EventsTest, FolderPickerSetsTheFolderAndCancelKeepsIt) {
  QTemporaryDir dir;
  auto* edit = f.find<QLineEdit>("编辑框3");
  edit->setText(utf8("/keep"));
  QString title;
  // Picks `folder` in the picker, or cancels it when `folder` is empty.
  auto pick = [&](const QString& folder) {
    WhenOpen open([&](QWidget* w) {
      auto* picker = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(picker, nullptr);
      title = picker->windowTitle();
      if (folder.isEmpty()) {
        picker->reject();
        return;
      }
      // Both the directory and the file are set to `folder`, so accepting returns that folder.
      picker->setDirectory(folder);
      picker->selectFile(folder);
      // accept is invoked through the meta-object, by name.
      QMetaObject::invokeMethod(picker, "accept");
    });
    // The click opens the picker and returns once WhenOpen has accepted or rejected it.
    QTest::mouseClick(f.find<QPushButton>("按钮5"), Qt::LeftButton);
  };
  pick(QString());
  EXPECT_EQ(title, utf8("文件保存路径"));
  EXPECT_EQ(edit->text(), utf8("/keep"));
  pick(dir.path());
  // The edit shows the chosen folder with native separators.
  EXPECT_EQ(edit->text(), QDir::toNativeSeparators(dir.path()));
  pick(QDir::rootPath());
  EXPECT_EQ(edit->text(), QDir::toNativeSeparators(QDir::rootPath()))
      << "a root keeps its separator";
}

TEST_F(EventsTest, TimerPeriodSemantics) {
  QTimer* timer = f.window->monitorTimer();
  // A negative period is stored as 0 and leaves the timer stopped.
  f.window->setMonitorPeriod(-5);
  EXPECT_EQ(f.window->monitorPeriod(), 0);
  EXPECT_FALSE(timer->isActive());

  f.window->setMonitorPeriod(1000);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 1000);
  QTest::qWait(30);
  const int left = timer->remainingTime();
  // The same period does not restart the timer, so the time left cannot grow past the value read
  // after the 30 ms wait.
  f.window->setMonitorPeriod(1000);  // the same period keeps the rhythm
  EXPECT_LE(timer->remainingTime(), left);

  f.window->setMonitorPeriod(2000);  // a new period starts over
  // More than 1000 ms left out of 2000 shows that the countdown started over.
  EXPECT_GT(timer->remainingTime(), 1000);

  f.window->setMonitorPeriod(10);
  ASSERT_TRUE(waitUntil([&] { return f.ticks >= 3; }));
  // A period of 0 stops the timer; the 40 ms wait then proves that no tick arrives.
  f.window->setMonitorPeriod(0);
  EXPECT_FALSE(timer->isActive());
  const int ticks = f.ticks;
  QTest::qWait(40);
  EXPECT_EQ(f.ticks, ticks);
}

TEST_F(EventsTest, EnterMovesNothingAndChecksReadTicked) {
  auto* edit = f.find<QLineEdit>("编辑框2");
  edit->setFocus();
  // Return in the page-address edit neither runs the resolve hook nor closes the window.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(f.resolveClicks, 0);
  EXPECT_TRUE(f.window->isVisible());
  EXPECT_FALSE(f.window->addTasksTicked());
  f.find<QCheckBox>("选择框3")->setCheckState(Qt::Checked);
  // A partly checked box counts as not ticked.
  f.find<QCheckBox>("选择框1")->setCheckState(Qt::PartiallyChecked);
  EXPECT_TRUE(f.window->addTasksTicked());
  EXPECT_FALSE(f.window->autoDownloadTicked()) << "only the ticked state counts";
}

}  // namespace
}  // namespace vumbrel::test
