// SPDX-License-Identifier: MIT
#include "program/logic_wiring.h"

#include "download/progress_monitor.h"
#include "download/start_stop.h"
#include "resolve/resolve_page.h"

namespace vumbrel::program {

// Each hook captures `system` by reference, so the System must outlive the returned hooks; main
// never destroys it. Each hook only forwards to one workflow call.
ui::WindowHooks bindLogic(System& system) {
  ui::WindowHooks hooks;
  hooks.resolveClicked = [&system] { startResolve(system); };
  hooks.startClicked = [&system] { startSelectedDownloadOnWorker(system); };
  hooks.stopClicked = [&system] { stopSelectedDownload(system); };
  hooks.monitorTick = [&system] { progressTick(system); };
  return hooks;
}

}  // namespace vumbrel::program
