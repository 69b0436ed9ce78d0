// SPDX-License-Identifier: MIT
// The control operations of the main window, each carried onto the window's
// thread.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include "app/task_list.h"
#include "ui/gbk_text.h"
#include "ui/main_window.h"

namespace vumbrel::ui {

// The lambda reads the widget on the window's thread, and the result comes back as GBK bytes
// through toGbk.
std::string MainWindow::pageAddress() {
  return thread_.call(std::string(), [this] { return toGbk(pageEdit_->text()); });
}

void MainWindow::setPageAddress(const std::string& text) {
  // text is captured by reference; this relies on the call waiting until the lambda has finished,
  // as WindowThread::run does for calls from other threads.
  thread_.call([this, &text] { pageEdit_->setText(fromGbk(text)); });
}

std::string MainWindow::saveFolder() {
  return thread_.call(std::string(), [this] { return toGbk(folderEdit_->text()); });
}

void MainWindow::setSaveFolder(const std::string& text) {
  thread_.call([this, &text] { folderEdit_->setText(fromGbk(text)); });
}

// Unlike saveFolder, this gives the folder in the local file-name encoding from QFile::encodeName,
// ready for file APIs, not GBK text.
std::string MainWindow::saveFolderPath() {
  return thread_.call(std::string(),
                      [this] { return QFile::encodeName(folderEdit_->text()).toStdString(); });
}

void MainWindow::setResolveEnabled(bool enabled) {
  thread_.call([this, enabled] { resolveButton_->setEnabled(enabled); });
}

bool MainWindow::addTasksTicked() {
  // Only a full tick counts; a partially checked box reads as false.
  return thread_.call(false, [this] { return addTasks_->checkState() == Qt::Checked; });
}

bool MainWindow::autoDownloadTicked() {
  return thread_.call(false, [this] { return autoDownload_->checkState() == Qt::Checked; });
}

void MainWindow::setMonitorPeriod(int milliseconds) {
  thread_.call([this, milliseconds] {
    // Negative periods are treated as 0, and a period of 0 leaves the timer stopped.
    const int period = milliseconds < 0 ? 0 : milliseconds;
    if (period == period_) return;  // a running timer keeps its rhythm
    period_ = period;
    // A new period restarts the timer, so the next tick comes one full new period later.
    timer_->stop();
    if (period > 0) timer_->start(period);
  });
}

void MainWindow::setStatusText(int part, const std::string& text) {
  // part is not checked here; PartStatusBar::setPartText ignores an index out of range.
  thread_.call([this, part, &text] { statusBar_->setPartText(part, fromGbk(text)); });
}

std::string MainWindow::clipboardText() {
  return thread_.call(std::string(), [] { return toGbk(QGuiApplication::clipboard()->text()); });
}

int MainWindow::rowCount() {
  return thread_.call(0, [this] { return list_->rowCount(); });
}

int MainWindow::appendRow() {
  // The row index is computed on the window's thread, so it is valid at that moment.
  return thread_.call(NoRow, [this] { return list_->appendRow(); });
}

void MainWindow::deleteAllRows() {
  thread_.call([this] { list_->deleteAllRows(); });
}

int MainWindow::rowState(int row) {
  // A row that does not exist reads as 0, as in TaskView::rowState.
  return thread_.call(0, [this, row] { return list_->rowState(row); });
}

void MainWindow::setRowState(int row, int state) {
  thread_.call([this, row, state] { list_->setRowState(row, state); });
}

std::string MainWindow::cellText(int row, int column) {
  // Column and row bounds are checked by TaskView, which returns empty text for bad indexes; that
  // comes back as GBK.
  return thread_.call(std::string(),
                      [this, row, column] { return toGbk(list_->cellText(row, column)); });
}

void MainWindow::setCellText(int row, int column, const std::string& text) {
  // text is captured by reference, like the other setters, and decoded from GBK on the window's
  // thread.
  thread_.call([this, row, column, &text] { list_->setCellText(row, column, fromGbk(text)); });
}

int MainWindow::currentRow() {
  return thread_.call(NoRow, [this] { return list_->currentRow(); });
}

// An index that does not exist clears the selection, through TaskView::setCurrentRow.
void MainWindow::setCurrentRow(int row) {
  thread_.call([this, row] { list_->setCurrentRow(row); });
}

}  // namespace vumbrel::ui
