// SPDX-License-Identifier: MIT
#include "download/row_settings.h"

namespace vumbrel {

// Fixed values, but configureSlot overwrites threadCount afterwards with the threads it is given.
void applyRowSettings(TaskParam& p) {
  p.taskFlags = 4096;
  p.speedLimit = 0;
  p.stopWait = 1000;
  p.connectTimeout = 3000;
  p.sendTimeout = 3001;
  p.receiveTimeout = 3000;
  p.receiveBlockSize = 20480;
  p.threadCount = kRowThreads;
}

}  // namespace vumbrel
