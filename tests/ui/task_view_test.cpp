// SPDX-License-Identifier: MIT
// The task list: columns, pictures, selection and the task-list operations
// through the window's control interface.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <optional>

#include "app/task_list.h"
#include "pictures.h"
#include "qt_app.h"

namespace vumbrel::test {
namespace {

// Each test gets a fresh window fixture and looks the task list up by its object name; an ASSERT
// failing in SetUp ends the test before its body touches a null list.
class TaskViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list = f.find<ui::TaskView>("超级列表框1");
    ASSERT_NE(list, nullptr);
  }
  WindowFixture f;
  ui::TaskView* list = nullptr;
};

TEST_F(TaskViewTest, ColumnsCaptionsWidthsAlignments) {
  struct Column {
    const char* caption;
    int width;
    Qt::Alignment alignment;
  };
  // The first caption keeps its leading spaces; the check after the loop counts 17 of them before
  // the title text.
  const Column columns[] = {
      {"                 文件名", 300, Qt::AlignLeft | Qt::AlignVCenter},
      {"文件大小&进度(%)", 120, Qt::AlignCenter},
      {"下载速度(k/s)", 90, Qt::AlignCenter},
      {"总文件大小", 100, Qt::AlignCenter},
      {"已完成大小", 100, Qt::AlignCenter},
  };
  ASSERT_EQ(list->columnCount(), 5);
  QHeaderView* h = list->header();
  // This test never shows the window, so the list is not visible and the first check passes;
  // isHidden still catches a header that was explicitly hidden.
  EXPECT_TRUE(h->isVisible() || !list->isVisible());
  EXPECT_FALSE(h->isHidden());
  EXPECT_TRUE(h->sectionsMovable());
  // With unclickable sections and sorting off, no click on the header can reorder rows, so the row
  // indexes the operations use keep the order in which rows were appended.
  EXPECT_FALSE(h->sectionsClickable());
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_FALSE(list->rootIsDecorated());
  // The icon size matches the 22x20 pictures checked in the next test.
  EXPECT_EQ(list->iconSize(), QSize(22, 20));
  // Body alignment is read from a real appended row, so appendRow itself must give each cell its
  // column's alignment and clear the editable flag.
  const int row = f.window->appendRow();
  for (int c = 0; c < 5; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(list->headerItem()->text(c), utf8(columns[c].caption));
    EXPECT_EQ(h->sectionSize(c), columns[c].width);
    EXPECT_EQ(Qt::Alignment(list->headerItem()->textAlignment(c)), columns[c].alignment);
    EXPECT_EQ(Qt::Alignment(list->topLevelItem(row)->textAlignment(c)), columns[c].alignment);
    EXPECT_FALSE(list->topLevelItem(row)->flags() & Qt::ItemIsEditable);
  }
  EXPECT_EQ(list->headerItem()->text(0).indexOf(utf8("文件名")), 17);
}

TEST_F(TaskViewTest, RowPicturesAreTheState) {
  // The pictures are indexed by row state: the loop below compares the icon for state s with
  // pictures[s].
  const std::vector<QPixmap> pictures = ui::rowPictures();
  ASSERT_EQ(pictures.size(), 5u);
  for (const QPixmap& p : pictures) {
    EXPECT_EQ(p.size(), QSize(22, 20));
    const QImage image = p.toImage();
    EXPECT_TRUE(image.hasAlphaChannel());
    // Corner (0,0) must be transparent; the middle test sums the alpha at two points, so a picture
    // may leave one of them empty.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "transparent corner";
    EXPECT_GT(qAlpha(image.pixel(11, 10)) + qAlpha(image.pixel(8, 7)), 0) << "a drawn middle";
  }
  // The five pictures differ from one another.
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t j = i + 1; j < pictures.size(); ++j)
      EXPECT_NE(pictures[i].toImage(), pictures[j].toImage()) << i << " " << j;
  // Play is green, the tick blue, the clock amber (their middle-left colour).
  EXPECT_GT(QColor(pictures[0].toImage().pixel(5, 10)).green(), 120);
  EXPECT_GT(QColor(pictures[3].toImage().pixel(5, 10)).blue(), 180);
  EXPECT_GT(QColor(pictures[4].toImage().pixel(5, 10)).red(), 200);

  const int row = f.window->appendRow();
  EXPECT_EQ(row, 0);
  // A fresh row reads kNoPicture and has a null icon until setRowState gives it one.
  EXPECT_EQ(f.window->rowState(row), kNoPicture);
  EXPECT_TRUE(list->topLevelItem(row)->icon(0).isNull()) << "no picture until set";
  for (int state : {Downloading, Finished, Waiting}) {
    f.window->setRowState(row, state);
    EXPECT_EQ(f.window->rowState(row), state);
    // Both images are converted to ARGB32 first, so a pixmap stored in another format still
    // compares equal pixel by pixel.
    const QImage shown = list->topLevelItem(row)->icon(0).pixmap(QSize(22, 20)).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
              pictures[state].toImage().convertToFormat(QImage::Format_ARGB32));
  }
  // Only row 0 exists, so row 5 is out of range and reads 0 rather than kNoPicture.
  EXPECT_EQ(f.window->rowState(5), 0) << "a missing row reads 0";
}

TEST_F(TaskViewTest, OperationsKeepLogicalColumnsWhateverTheOrder) {
  EXPECT_EQ(f.window->rowCount(), 0);
  EXPECT_EQ(f.window->currentRow(), NoRow);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.window->appendRow(), i);
  // Row 1 gets a title and a downloaded size; the writes to row 7 (only 3 rows exist) and to
  // column kColumnCount must change nothing, and the speed column later reads empty.
  f.window->setCellText(1, ColumnTitle, "\xb5\xda\xd2\xbb\xbd\xda");  // 第一节
  f.window->setCellText(1, ColumnDownloaded, "1024");
  f.window->setCellText(7, ColumnTitle, "x");
  f.window->setCellText(1, kColumnCount, "x");
  // The user drags header 4 to the front: only the display changes.
  f.window->show();
  // The drag needs real header geometry, so the window must be shown and laid out first.
  ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
  QHeaderView* h = list->header();
  // The press lands 50 px inside section 4 and the release 5 px inside section 0; moving in 20 px
  // steps lets the header see a drag rather than a jump.
  const QPoint from(h->sectionViewportPosition(4) + 50, h->height() / 2);
  const QPoint to(h->sectionViewportPosition(0) + 5, h->height() / 2);
  QTest::mousePress(h->viewport(), Qt::LeftButton, {}, from);
  for (int x = from.x(); x >= to.x(); x -= 20) QTest::mouseMove(h->viewport(), QPoint(x, to.y()));
  QTest::mouseMove(h->viewport(), to);
  QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, to);
  EXPECT_EQ(h->visualIndex(4), 0);
  // A second, programmatic move puts logical column 3 at visual position 1, so two columns now sit
  // away from their logical places.
  h->moveSection(h->visualIndex(3), 1);
  // Reads go by logical column whatever the visual order: the same bytes come back, while the item
  // shows the converted Chinese text.
  EXPECT_EQ(f.window->cellText(1, ColumnTitle), "\xb5\xda\xd2\xbb\xbd\xda");
  EXPECT_EQ(list->topLevelItem(1)->text(0), utf8("第一节"));
  EXPECT_EQ(f.window->cellText(1, ColumnDownloaded), "1024");
  EXPECT_EQ(f.window->cellText(1, ColumnSpeed), "");
  EXPECT_EQ(f.window->cellText(9, ColumnTitle), "");
  // Row 9 and column -1 are out of range and read as empty.
  EXPECT_EQ(f.window->cellText(1, -1), "");

  f.window->setCurrentRow(2);
  EXPECT_EQ(f.window->currentRow(), 2);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(2)) << "the focus mark";
  f.window->setCurrentRow(0);
  EXPECT_EQ(f.window->currentRow(), 0);
  EXPECT_EQ(list->selectedItems().size(), 1);
  // An out-of-range row clears the selection, so the current row reads NoRow.
  f.window->setCurrentRow(99);
  EXPECT_EQ(f.window->currentRow(), NoRow);

  // A real click in the middle of row 1 must update currentRow just as setCurrentRow does.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->topLevelItem(1)).center());
  EXPECT_EQ(f.window->currentRow(), 1) << "a click selects the row";

  f.window->deleteAllRows();
  EXPECT_EQ(f.window->rowCount(), 0);
  EXPECT_EQ(f.window->currentRow(), NoRow);
  // Clearing an already empty list is a no-op.
  f.window->deleteAllRows();
  EXPECT_EQ(f.window->rowCount(), 0);
}

TEST_F(TaskViewTest, SelectingARowDoesNotScrollTheList) {
  // 200 rows make the list taller than its viewport, so the scroll bar has a range.
  for (int i = 0; i < 200; ++i) f.window->appendRow();
  f.window->show();
  ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(40);
  f.window->setCurrentRow(180);  // far below the rows in view, as the monitor does
  // Processing events lets any deferred scroll-to-item run before the bar's value is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.window->currentRow(), 180);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(180));
  EXPECT_EQ(bar->value(), 40);
  f.window->setCurrentRow(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 40);
  // The user's own keys still bring the current row into view.
  list->setFocus();
  // The End key moves the current row to the last row, 199, and the view scrolls to the bar's
  // maximum.
  QTest::keyClick(list, Qt::Key_End);
  EXPECT_EQ(f.window->currentRow(), 199);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(TaskViewTest, ProgressBarBehindTheUnchangedText) {
  struct Case {
    const char* text;
    std::optional<double> fraction;
  };
  // Values outside 0..100 are clamped ("250" gives 1.0, "-3" gives 0.0); empty, non-numeric and
  // "nan" give no fraction, so no bar is drawn.
  const Case cases[] = {{"41.27", 0.4127},  {"0.00", 0.0},         {"100.00", 1.0},
                        {"", std::nullopt}, {"abc", std::nullopt}, {"250", 1.0},
                        {"-3", 0.0},        {"nan", std::nullopt}};
  for (const Case& c : cases) {
    const std::optional<double> got = ui::progressFraction(utf8(c.text));
    ASSERT_EQ(got.has_value(), c.fraction.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.fraction, 1e-9) << c.text;
    }
  }

  // A half-full bar makes the cell's left end differ from its right end; an
  // empty cell's ends look alike. The text stays as written.
  const int row = f.window->appendRow();
  // The second row stays empty as the reference for an undrawn cell.
  f.window->appendRow();
  f.window->setCellText(row, ColumnProgress, "50.00");
  f.window->show();
  ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
  EXPECT_EQ(f.window->cellText(row, ColumnProgress), "50.00");
  const QImage shot = list->viewport()->grab().toImage();
  auto ends = [&](int r) {
    const QRect cell = list->visualRect(list->model()->index(r, ColumnProgress));
    const int y = cell.top() + 4;
    // Both points are 4 px below the cell's top, one 4 px in from the left edge and one 5 px left
    // of right() (which is inclusive); at 50% the left point lies on the bar and the right point
    // does not.
    return std::make_pair(shot.pixel(cell.left() + 4, y), shot.pixel(cell.right() - 5, y));
  };
  const auto half = ends(0);
  const auto empty = ends(1);
  EXPECT_NE(half.first, half.second);
  EXPECT_EQ(empty.first, empty.second);
}

}  // namespace
}  // namespace vumbrel::test
