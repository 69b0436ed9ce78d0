// SPDX-License-Identifier: MIT
#include "app/system.h"

#include <thread>

namespace vumbrel {

bool System::startWorker(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    ++runningWorkers_;
  }
  auto ended = [this] {
    std::lock_guard<std::mutex> lock(workersMutex_);
    if (--runningWorkers_ == 0) workersIdle_.notify_all();
  };
  try {
    spawnThread([work = std::move(work), ended] {
      // A detached thread that lets an exception out ends the whole process,
      // running downloads included.
      try {
        work();
      } catch (...) {
      }
      ended();
    });
  } catch (...) {
    ended();
    return false;
  }
  return true;
}

void System::waitForWorkers() {
  std::unique_lock<std::mutex> lock(workersMutex_);
  workersIdle_.wait(lock, [this] { return runningWorkers_ == 0; });
}

}  // namespace vumbrel
