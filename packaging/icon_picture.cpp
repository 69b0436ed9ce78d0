// SPDX-License-Identifier: MIT
// vumbrel-icon <size> <file.png>: the program's icon at size x size pixels,
// for the installed icon theme (run at build time, offscreen).
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "ui/program_icon.h"

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size <= 0) {
    std::fprintf(stderr, "usage: vumbrel-icon <size> <file.png>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  return vumbrel::ui::programIconPicture(size).save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
