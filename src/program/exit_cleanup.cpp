// SPDX-License-Identifier: MIT
#include "program/exit_cleanup.h"

#include <thread>
#include <vector>

#include "app/app_state.h"
#include "engine/engine.h"

namespace vumbrel::program {

namespace {

bool hasLiveTask(AppState& state, int index) {
  SlotLease slot = leaseSlot(state, index);
  return slot && getTaskId(slot->engine.get()) != -1;
}

// A lease is held and released by one thread, so each stopper takes its own.
// What a stop throws (memory, mostly) ends that stop alone: the slot is
// released with the rest.
void stopSlot(AppState& state, int index) noexcept {
  try {
    SlotLease slot = leaseSlot(state, index);
    if (!slot) return;
    std::string finalState;
    if (stopTask(slot->engine.get(), finalState, 0)) {
      std::lock_guard<std::mutex> lock(slot->mutex);
      slot->taskData = std::move(finalState);
    }
  } catch (...) {
  }
}

}  // namespace

void stopAllAndRelease(System& system, const StartThread& startThread) {
  const int count = static_cast<int>(slotCount(system.state));
  std::vector<std::thread> stoppers;
  bool threadsLeft = true;
  try {
    stoppers.reserve(static_cast<size_t>(count));  // no reallocation below
  } catch (...) {
    threadsLeft = false;
  }
  for (int i = 0; i < count; ++i) {
    if (!hasLiveTask(system.state, i)) continue;
    // Each stop waits for its task's threads; side by side the waits overlap.
    if (threadsLeft) {
      try {
        auto stop = [&system, i] { stopSlot(system.state, i); };
        stoppers.push_back(startThread ? startThread(stop) : std::thread(stop));
        continue;
      } catch (...) {
        // No thread to be had: this stop and the rest run here, in line.
        threadsLeft = false;
      }
    }
    stopSlot(system.state, i);
  }
  for (std::thread& t : stoppers) {
    if (t.joinable()) t.join();
  }
  releaseAll(system.state);
}

}  // namespace vumbrel::program
