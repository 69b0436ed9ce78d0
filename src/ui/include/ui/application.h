// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <memory>

namespace vumbrel::ui {

// The program's one QApplication, set up as the program runs it: the
// program keeps running when its last window closes or hides (a window
// hidden in the tray, a closed message box); only quitProgram ends it.
// The program, its tests and its tools all start Qt through here. `argc`
// and `argv` must outlive the application.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv);

}  // namespace vumbrel::ui
