// SPDX-License-Identifier: MIT
#include "save_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vumbrel::ui {

// Empty entries are rejected before the folder checks. When nothing qualifies, the first candidate
// is returned even if it is empty or not writable, and an empty list gives an empty string.
QString firstWritableFolder(const QStringList& candidates) {
  for (const QString& folder : candidates) {
    const QFileInfo info(folder);
    if (!folder.isEmpty() && info.isDir() && info.isWritable()) return folder;
  }
  return candidates.isEmpty() ? QString() : candidates.first();
}

QString defaultSaveFolder(const QString& programFolder) {
  // writableLocation can return an empty string, and firstWritableFolder passes over such entries.
  return QDir::toNativeSeparators(firstWritableFolder({
      programFolder,
      QStandardPaths::writableLocation(QStandardPaths::MoviesLocation),
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
      QStandardPaths::writableLocation(QStandardPaths::HomeLocation),
  }));
}

}  // namespace vumbrel::ui
