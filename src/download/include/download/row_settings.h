// SPDX-License-Identifier: MIT
#pragma once

#include "engine/task_param.h"

namespace vumbrel {

// The connections a row's download starts with.
inline constexpr int32_t kRowThreads = 2;

// The settings every row's download gets from configureSlot: task flags, no
// speed limit, a 1 s stop wait, 3 s connection time-outs, 20480-byte
// receive blocks and kRowThreads connections. vumbrel-fetch and the
// benchmarks take them from here, so that what they measure is what the app
// gets.
void applyRowSettings(TaskParam& p);

}  // namespace vumbrel
