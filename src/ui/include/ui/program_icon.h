// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>

namespace vumbrel::ui {

// The program's icon (a blue tile with a white arrow into a tray) drawn at
// size x size pixels: 32 is the window and tray icon; the installed icon
// theme gets it at other sizes too. packaging/vumbrel.svg is the same drawing.
QPixmap programIconPicture(int size);

}  // namespace vumbrel::ui
