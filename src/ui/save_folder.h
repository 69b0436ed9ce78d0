// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace vumbrel::ui {

// The first of `candidates` that is an existing folder the user may write
// to, or the first candidate when none is.
QString firstWritableFolder(const QStringList& candidates);

// The save folder a run starts with: the program's folder when the user may
// write to it; otherwise (an installed program lives in a system folder) the
// user's Videos folder, then Downloads, then home.
QString defaultSaveFolder(const QString& programFolder);

}  // namespace vumbrel::ui
