// SPDX-License-Identifier: MIT
// The save folder: where a run starts, and what reaches the file system.
#include "save_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "qt_app.h"
#include "ui/gbk_text.h"

namespace vumbrel::test {
namespace {

// Points HOME and the XDG user folders at a scratch home while it lives.
class ScratchHome {
 public:
  ScratchHome() : home_(qgetenv("HOME")), config_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/.config")).toUtf8());
  }
  ~ScratchHome() {
    qputenv("HOME", home_);
    if (config_.isEmpty())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", config_);
  }
  QString path(const char* name) const {
    return dir.path() + u'/' + QString::fromUtf8(name);
  }
  QTemporaryDir dir;

 private:
  QByteArray home_, config_;
};

TEST(SaveFolderTest, ProgramFolderWhenWritableElseVideosDownloadsHome) {
  qtApp();
  ScratchHome home;
  const QString missing = home.path("not-there/bin");  // no folder the user can write to
  QFile file(home.path("a-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));

  EXPECT_EQ(ui::firstWritableFolder({missing, file.fileName(), home.dir.path()}), home.dir.path());
  EXPECT_EQ(ui::firstWritableFolder({missing}), missing);

  EXPECT_EQ(ui::defaultSaveFolder(home.dir.path()), home.dir.path()) << "the program's folder";
  EXPECT_EQ(ui::defaultSaveFolder(missing), home.dir.path()) << "no Videos, no Downloads";
  ASSERT_TRUE(QDir().mkpath(home.path("Downloads")));
  EXPECT_EQ(ui::defaultSaveFolder(missing), home.path("Downloads"));
  ASSERT_TRUE(QDir().mkpath(home.path("Videos")));
  EXPECT_EQ(ui::defaultSaveFolder(missing), home.path("Videos"));
}

TEST(SaveFolderTest, TypedFolderReachesTheFileSystemWithWhatGbkLacks) {
  WindowFixture f;
  f.window->load();
  // "ö" and the emoji are not in GBK; Cyrillic and 中 are.
  const QString folder = utf8("/tmp/björn/Видео 🎬/中");
  f.find<QLineEdit>("编辑框3")->setText(folder);
  EXPECT_EQ(f.window->saveFolderPath(), folder.toStdString());
  EXPECT_EQ(f.window->saveFolder(), ui::toGbk(utf8("/tmp/bj?rn/Видео ?/中")));
}

}  // namespace
}  // namespace vumbrel::test
