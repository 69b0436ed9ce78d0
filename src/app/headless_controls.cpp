// SPDX-License-Identifier: MIT
#include "app/headless_controls.h"

#include "text/code_pages.h"
#include "text/fs_path.h"

namespace vumbrel {

using Lock = std::lock_guard<std::mutex>;

// Every accessor holds mutex_ for its whole body, so each read or write is atomic against all the
// others, and getters hand back copies rather than references.
std::string HeadlessControls::pageAddress() {
  Lock lock(mutex_);
  return pageAddress_;
}

void HeadlessControls::setPageAddress(const std::string& text) {
  Lock lock(mutex_);
  pageAddress_ = text;
}

std::string HeadlessControls::saveFolder() {
  Lock lock(mutex_);
  // The folder is stored only as its file-system path; the GBK text is derived from it by
  // utf8ToGbk on every read.
  return utf8ToGbk(saveFolderPath_);
}

void HeadlessControls::setSaveFolder(const std::string& text) {
  Lock lock(mutex_);
  // GBK text from the caller is stored as fileSystemPath's conversion, while setSaveFolderPath
  // stores its argument unchanged.
  saveFolderPath_ = fileSystemPath(text);
}

std::string HeadlessControls::saveFolderPath() {
  Lock lock(mutex_);
  return saveFolderPath_;
}

void HeadlessControls::setSaveFolderPath(const std::string& path) {
  Lock lock(mutex_);
  saveFolderPath_ = path;
}

void HeadlessControls::setResolveEnabled(bool enabled) {
  Lock lock(mutex_);
  resolveEnabled_ = enabled;
}

bool HeadlessControls::addTasksTicked() {
  Lock lock(mutex_);
  return addTasks_;
}

bool HeadlessControls::autoDownloadTicked() {
  Lock lock(mutex_);
  return autoDownload_;
}

void HeadlessControls::setMonitorPeriod(int milliseconds) {
  Lock lock(mutex_);
  // Example: 0 to 500 counts one start, 500 to 500 returns here with no count, 500 to 300 counts
  // another, and -5 becomes 0, which changes the period but counts nothing.
  if (milliseconds < 0) milliseconds = 0;
  if (milliseconds == monitorPeriod_) return;
  monitorPeriod_ = milliseconds;
  if (milliseconds > 0) ++monitorStarts_;
}

void HeadlessControls::setStatusText(int part, const std::string& text) {
  Lock lock(mutex_);
  // Parts outside status_ are ignored here, and statusText returns an empty text for them.
  if (part >= 0 && part < static_cast<int>(status_.size())) status_[part] = text;
}

std::string HeadlessControls::clipboardText() {
  Lock lock(mutex_);
  return clipboard_;
}

// Task-list calls forward to list_ under the same lock, so list_'s own rules for rows and columns
// apply unchanged.
int HeadlessControls::rowCount() {
  Lock lock(mutex_);
  return list_.rowCount();
}

int HeadlessControls::appendRow() {
  Lock lock(mutex_);
  return list_.appendRow();
}

void HeadlessControls::deleteAllRows() {
  Lock lock(mutex_);
  list_.deleteAllRows();
}

int HeadlessControls::rowState(int row) {
  Lock lock(mutex_);
  return list_.rowState(row);
}

void HeadlessControls::setRowState(int row, int state) {
  Lock lock(mutex_);
  list_.setRowState(row, state);
}

std::string HeadlessControls::cellText(int row, int column) {
  Lock lock(mutex_);
  return list_.cellText(row, column);
}

void HeadlessControls::setCellText(int row, int column, const std::string& text) {
  Lock lock(mutex_);
  list_.setCellText(row, column, text);
}

int HeadlessControls::currentRow() {
  Lock lock(mutex_);
  return list_.currentRow();
}

void HeadlessControls::setCurrentRow(int row) {
  Lock lock(mutex_);
  list_.setCurrentRow(row);
}

void HeadlessControls::setClipboardText(const std::string& text) {
  Lock lock(mutex_);
  clipboard_ = text;
}

void HeadlessControls::setAddTasksTicked(bool ticked) {
  Lock lock(mutex_);
  addTasks_ = ticked;
}

void HeadlessControls::setAutoDownloadTicked(bool ticked) {
  Lock lock(mutex_);
  autoDownload_ = ticked;
}

bool HeadlessControls::resolveEnabled() {
  Lock lock(mutex_);
  return resolveEnabled_;
}

int HeadlessControls::monitorPeriod() {
  Lock lock(mutex_);
  return monitorPeriod_;
}

int HeadlessControls::monitorStarts() {
  Lock lock(mutex_);
  // This counter rises only when setMonitorPeriod switches to a new positive period, so a caller
  // can tell a restart from a repeated period.
  return monitorStarts_;
}

std::string HeadlessControls::statusText(int part) {
  Lock lock(mutex_);
  return part >= 0 && part < static_cast<int>(status_.size()) ? status_[part] : std::string();
}

std::vector<TaskRow> HeadlessControls::rows() {
  Lock lock(mutex_);
  // This returns a snapshot of all rows taken under the lock.
  return list_.rows();
}

}  // namespace vumbrel
