// SPDX-License-Identifier: MIT
#include "download/start_stop.h"

#include <unistd.h>

#include "app/task_list.h"
#include "download/notifications.h"
#include "download/row_settings.h"
#include "download/target_path.h"
#include "text/code_pages.h"

namespace vumbrel {
namespace {

// The file this run wrote earlier for `address` under `path`'s name with a
// rename mark ("stem(n).mp4"), when `path` itself belongs to another stream:
// a row started again replaces its own file, not a new name each time. The
// records are keyed by fileKey, so any spelling of the folder finds them;
// the result keeps `path`'s folder as written.
std::string ownEarlierFile(AppState& state, const std::string& path, const std::string& address) {
  const std::string key = fileKey(path);
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto owner = state.fileSources.find(key);
  if (owner == state.fileSources.end() || owner->second == address) return path;
  const size_t dot = key.rfind('.');
  const std::string stem = key.substr(0, dot), extension = key.substr(dot);
  for (const auto& [file, source] : state.fileSources) {
    if (source != address || !file.starts_with(stem + "(") || !file.ends_with(")" + extension))
      continue;
    const std::string mark =
        file.substr(stem.size() + 1, file.size() - stem.size() - 2 - extension.size());
    if (!mark.empty() && mark.find_first_not_of("0123456789") == std::string::npos &&
        ::access(file.c_str(), F_OK) == 0)
      return path.substr(0, path.rfind('/') + 1) + file.substr(file.rfind('/') + 1);
  }
  return path;
}

}  // namespace

void startRow(System& system, int row) {
  Controls& controls = *system.controls;
  std::string address;
  {
    std::lock_guard<std::mutex> lock(system.state.mutex);
    if (row < 0 || static_cast<size_t>(row) >= system.state.streamAddresses.size()) return;
    address = system.state.streamAddresses[row];
  }
  controls.setMonitorPeriod(1000);
  const std::string path = ownEarlierFile(
      system.state, targetPath(controls.saveFolderPath(), controls.cellText(row, ColumnTitle)),
      address);
  // The old download's task data goes before the row shows Downloading: a
  // tick in between would otherwise judge the new download by the old data.
  if (SlotLease slot = leaseSlot(system.state, row)) {
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->taskData.clear();
    slot->elapsedSeconds = 0;
  }
  controls.setRowState(row, Downloading);
  {
    // The name is this stream's from now on, unless it is another's: a row
    // of another stream with the same title then takes a new name.
    const std::string key = fileKey(path);
    std::lock_guard<std::mutex> lock(system.state.mutex);
    system.state.fileSources.try_emplace(key, address);
  }
  std::lock_guard<std::mutex> starting(system.startMutex);
  // An old file stays until the new one is whole (the engine replaces it
  // then). A temporary file that a crash left behind goes now: one that no
  // task holds (the engine's lock tells, in any process). Only this name's:
  // a "<title>(n).mp4.part" may be another row's, or another program's that
  // takes no lock, and a leftover only costs room.
  removeLeftoverTemporary(path);
  configureSlot(system, address, path, "", true, "", 0, kRowThreads, "", std::nullopt, 0, row + 1);
}

void startSelectedDownload(System& system) { startRow(system, system.controls->currentRow()); }

void startSelectedDownloadOnWorker(System& system) {
  const int row = system.controls->currentRow();
  // A start that gets no thread changes nothing.
  (void)system.startWorker([&system, row] { startRow(system, row); });
}

void configureSlot(System& system, const std::string& address, const std::string& path,
                   const std::string& text1, bool addNow, const std::string& data, int ticks,
                   int threads, const std::string& text2, const std::optional<std::string>& text3,
                   int16_t number, int slotNumber) {
  SlotLease slot = leaseSlot(system.state, slotNumber - 1);
  if (!slot) return;
  TaskParam task;
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    TaskParam& p = slot->settings;
    slot->extraText1 = text1;
    applyRowSettings(p);
    p.sourceUrl = address;
    p.threadCount = threads;
    p.localPath = path;
    p.statusCallback = [&system](int type, int64_t a, int64_t b, const std::string& c,
                                 int32_t taskId) {
      return onEngineStatus(system, type, a, b, c, taskId);
    };
    p.threadInfoCallback = [&system](int32_t thread, const std::string& timeText,
                                     const std::string& message, int level, int32_t taskId) {
      onEngineThreadInfo(system, thread, timeText, message, level, taskId);
    };
    slot->extraText2 = text2;
    slot->elapsedSeconds = ticks;
    slot->taskData = data;
    if (text3) {
      slot->extraText3 = *text3;
      slot->extraNumber = number;
    }
    if (addNow) task = p;
  }
  // Added from a copy, outside the slot's lock: the engine's threads call back
  // into the notifications, which take that lock.
  if (addNow) addTask(slot->engine.get(), task);
}

void stopSelectedDownload(System& system) {
  Controls& controls = *system.controls;
  const int row = controls.currentRow();
  if (row < 0) return;
  controls.setRowState(row, Waiting);
  if (SlotLease slot = leaseSlot(system.state, row)) {
    std::string data;
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      data = slot->taskData;
    }
    // Waits for the task's threads with no lock held; the lease only keeps
    // the slot from being destroyed meanwhile.
    if (stopTask(slot->engine.get(), data, 4)) {
      std::lock_guard<std::mutex> lock(slot->mutex);
      slot->taskData = std::move(data);
    }
  }
  const int rows = controls.rowCount();
  for (int r = 0; r < rows; ++r) {
    if (controls.rowState(r) != Waiting) return;
  }
  controls.setMonitorPeriod(0);
}

}  // namespace vumbrel
