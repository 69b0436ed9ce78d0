// SPDX-License-Identifier: MIT
#include "ui/application.h"

#include "pictures.h"

namespace vumbrel::ui {

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
  auto app = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("vumbrel"));
  // Ties the windows to the installed menu entry (vumbrel.desktop).
  QGuiApplication::setDesktopFileName(QStringLiteral("vumbrel"));
  QApplication::setWindowIcon(programIcon());
  return app;
}

}  // namespace vumbrel::ui
