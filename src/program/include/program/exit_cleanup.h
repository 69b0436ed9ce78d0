// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <thread>

#include "app/system.h"

namespace vumbrel::program {

// Starts a joinable thread running `work`; may throw, as std::thread does
// when the system has no thread to give.
using StartThread = std::function<std::thread(std::function<void()>)>;

// The program's exit clean-up: stops every live task at once, each on its own
// thread, so that the exit waits about one stop in all rather than one per
// running download; then releaseAll. Runs on the window's thread. Where no
// further thread can be had, the remaining tasks are stopped one after
// another on the calling thread; every thread started is joined, and a stop
// that throws ends only that stop.
void stopAllAndRelease(System& system, const StartThread& startThread = {});

}  // namespace vumbrel::program
