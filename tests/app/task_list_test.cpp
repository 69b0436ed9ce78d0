// SPDX-License-Identifier: MIT
#include "app/task_list.h"

#include <gtest/gtest.h>

namespace vumbrel {
namespace {

// deleteAllRows on an empty list is allowed and leaves it empty.
TEST(TaskList, StartsEmptyWithNoCurrentRow) {
  TaskList list;
  EXPECT_EQ(list.rowCount(), 0);
  EXPECT_EQ(list.currentRow(), NoRow);
  list.deleteAllRows();
  EXPECT_EQ(list.rowCount(), 0);
}

TEST(TaskList, AppendedRowsHaveEmptyCellsAndNoPicture) {
  TaskList list;
  // appendRow returns the new row's index, counting from 0. A new row has no picture and an empty
  // text in each column.
  EXPECT_EQ(list.appendRow(), 0);
  EXPECT_EQ(list.appendRow(), 1);
  EXPECT_EQ(list.rowState(1), kNoPicture);
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(list.cellText(1, c), "");
  list.setRowState(1, Waiting);
  list.setCellText(1, ColumnTitle, "t");
  EXPECT_EQ(list.rowState(1), Waiting);
  EXPECT_EQ(list.cellText(1, ColumnTitle), "t");
  EXPECT_EQ(list.cellText(0, ColumnTitle), "");
}

// Negative and past-the-end rows read as state 0 and empty text. Writing to them neither changes
// row 0 nor adds a row, and out-of-range columns behave the same way.
TEST(TaskList, RowsThatDoNotExistReadEmptyAndIgnoreWrites) {
  TaskList list;
  list.appendRow();
  list.setRowState(0, Finished);
  for (int row : {-1, 1, 100}) {
    SCOPED_TRACE(row);
    list.setRowState(row, Waiting);
    list.setCellText(row, ColumnTitle, "x");
    EXPECT_EQ(list.rowState(row), 0);
    EXPECT_EQ(list.cellText(row, ColumnTitle), "");
  }
  list.setCellText(0, kColumnCount, "x");
  list.setCellText(0, -1, "x");
  EXPECT_EQ(list.cellText(0, kColumnCount), "");
  EXPECT_EQ(list.rowState(0), Finished);
  EXPECT_EQ(list.rows().size(), 1u);
}

TEST(TaskList, CurrentRowFollowsSelectionAndDeleteClearsIt) {
  TaskList list;
  list.appendRow();
  list.appendRow();
  list.setCurrentRow(1);
  EXPECT_EQ(list.currentRow(), 1);
  // Selecting a row that does not exist clears the selection instead of keeping row 1.
  list.setCurrentRow(7);
  EXPECT_EQ(list.currentRow(), NoRow);
  list.setCurrentRow(0);
  list.deleteAllRows();
  EXPECT_EQ(list.currentRow(), NoRow);
  EXPECT_EQ(list.rowCount(), 0);
}

}  // namespace
}  // namespace vumbrel
