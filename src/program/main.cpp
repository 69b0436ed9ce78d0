// SPDX-License-Identifier: MIT
// The program vumbrel: no command line, no settings; every run starts empty.
#include <cstdio>
#include <cstdlib>

#include "app/system.h"
#include "program/exit_cleanup.h"
#include "program/logic_wiring.h"
#include "resolver/embedded_resolver.h"
#include "ui/application.h"
#include "ui/exit_processing.h"
#include "ui/main_window.h"

int main(int, char** argv) {
  // Qt sees the program's name only: the program takes no arguments.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  auto app = vumbrel::ui::makeApplication(qtArgc, qtArgv);

  // The shared lists, empty, before the window exists. Detached workers may
  // still use the System and the window while the process ends, so neither
  // is ever torn down: the process ends right after the exit processing.
  auto* system = new vumbrel::System;
  // The build's resolver host, or our own resolver on loopback; it serves
  // until the process ends.
  auto resolver = vumbrel::resolver::connectResolver(VUMBREL_RESOLVER_BASE, system->resolverBase);

  vumbrel::ui::ExitProcessing exit;
  exit.registerCleanup([system] { vumbrel::program::stopAllAndRelease(*system); });

  auto* window = new vumbrel::ui::MainWindow(vumbrel::program::bindLogic(*system), exit);
  system->controls = window;
  window->load();
  QApplication::exec();
  exit.run();  // when the loop ended without the window's exit

  std::fflush(nullptr);
  std::_Exit(0);  // leaves `resolver` running to the last moment, like every worker
}
