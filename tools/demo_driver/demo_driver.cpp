// SPDX-License-Identifier: MIT
// vumbrel-demo-driver [--media DIR] [--out DIR] [--screenshot FILE] [--timeout SECONDS]
//
// The scripted demo: serves the demo course on 127.0.0.1, starts our own
// resolver, opens the real main window in this process, puts the course
// address on the clipboard, clicks "一键获取内容", ticks "自动下载", starts the
// first row and waits until every row is finished. Prints each file's path,
// size and sha256 against its source (for an HLS lesson: its streams, its
// duration and every packet against ffmpeg's reading of the lesson's
// playlist), saves a screenshot of the window, and exits 0 only when every
// file is exact.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/system.h"
#include "app/task_list.h"
#include "demo_site.h"
#include "download/target_path.h"
#include "hls_test_media.h"
#include "program/exit_cleanup.h"
#include "program/logic_wiring.h"
#include "resolver/embedded_resolver.h"
#include "ui/application.h"
#include "ui/exit_processing.h"
#include "ui/main_window.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

QString utf8(const char* text) { return QString::fromUtf8(text); }

// Lets the window's thread work (every control operation of the workers runs
// there) until `done` holds; false when `limit` passes first.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
  return true;
}

struct FileCheck {
  qint64 size = -1;
  std::string sha256;
};

FileCheck check(const fs::path& path) {
  FileCheck result;
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return result;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  result.size = file.size();
  result.sha256 = hash.result().toHex().toStdString();
  return result;
}

// The media playlist the engine downloads for `playlist`: itself, or the
// variant of a master playlist with the highest BANDWIDTH.
fs::path mediaPlaylist(const fs::path& playlist) {
  std::ifstream in(playlist);
  std::string line;
  long best = -1, bandwidth = -1;
  fs::path chosen = playlist;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("#EXT-X-STREAM-INF:", 0) == 0) {
      const size_t at = line.find("BANDWIDTH=");
      bandwidth = at == std::string::npos ? 0 : std::atol(line.c_str() + at + 10);
    } else if (!line.empty() && line[0] != '#' && bandwidth >= 0) {
      if (bandwidth > best) {
        best = bandwidth;
        chosen = playlist.parent_path() / line;
      }
      bandwidth = -1;
    }
  }
  return chosen;
}

// An HLS lesson's file: video and audio, the video's duration within a frame
// of ffmpeg's own copy of the stream, and the same packets. "" when exact.
std::string checkHls(const fs::path& file, const fs::path& playlist, const fs::path& work) {
  namespace th = vumbrel::test::hls;
  const std::vector<std::string> input{"-allowed_extensions", "ALL", "-i",
                                       mediaPlaylist(playlist).string()};
  const fs::path reference = work / "reference.mp4";
  if (!th::copyToMp4(input, reference).empty()) return "ffmpeg cannot copy the stream";
  if (th::probeStreams(file) != th::probeStreams(reference)) return "other streams";
  const double want = th::probeVideoDuration(reference), got = th::probeVideoDuration(file);
  std::error_code ignored;
  fs::remove(reference, ignored);
  if (want < 0 || got < 0 || std::abs(want - got) > 1.0 / 25) return "another duration";
  const auto wantPackets = th::framePackets(input), gotPackets = th::framePackets({"-i", file});
  if (!wantPackets || !gotPackets) return "ffmpeg cannot read the packets";
  if (wantPackets->size() != gotPackets->size()) return "other streams";
  for (const auto& [stream, list] : *wantPackets) {
    const auto& other = gotPackets->at(stream);
    if (list.size() != other.size()) return "other packets";
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].sizeAndHash != other[i].sizeAndHash) return "other packets";
  }
  return "";
}

struct Arguments {
  fs::path media = "demo-media";
  fs::path out = "demo-output";
  fs::path screenshot;  // default: <out>/screenshot.png
  int timeoutSeconds = 180;
};

bool parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    if (arg == "--media")
      args.media = argv[++i];
    else if (arg == "--out")
      args.out = argv[++i];
    else if (arg == "--screenshot")
      args.screenshot = argv[++i];
    else if (arg == "--timeout")
      args.timeoutSeconds = std::atoi(argv[++i]);
    else
      return false;
  }
  if (args.screenshot.empty()) args.screenshot = args.out / "screenshot.png";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: vumbrel-demo-driver [--media DIR] [--out DIR] [--screenshot FILE] "
                 "[--timeout SECONDS]\n");
    return 2;
  }
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  auto app = vumbrel::ui::makeApplication(qtArgc, qtArgv);

  std::string error = vumbrel::demo::makeDemoMedia(args.media);
  if (!error.empty()) {
    std::fprintf(stderr, "demo: %s\n", error.c_str());
    return 1;
  }
  std::error_code ignored;
  fs::create_directories(args.out, ignored);
  fs::path out = fs::absolute(args.out);
  vumbrel::demo::DemoSite site(args.media);
  if (!site.start()) {
    std::fprintf(stderr, "demo: the demo site cannot listen on 127.0.0.1\n");
    return 1;
  }

  vumbrel::System system;
  auto resolver = vumbrel::resolver::connectResolver("", system.resolverBase);
  if (!resolver) {
    std::fprintf(stderr, "demo: the resolver cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("demo: course page %s, resolver %s\n", site.pageAddress().c_str(),
              system.resolverBase.c_str());

  vumbrel::ui::ExitProcessing exit;
  exit.registerCleanup([&system] { vumbrel::program::stopAllAndRelease(system); });
  auto window =
      std::make_unique<vumbrel::ui::MainWindow>(vumbrel::program::bindLogic(system), exit);
  system.controls = window.get();
  window->load();
  const std::string folder = out.string();
  window->findChild<QLineEdit*>(utf8("编辑框3"))->setText(QString::fromStdString(folder));

  QGuiApplication::clipboard()->setText(QString::fromStdString(site.pageAddress()));
  auto* resolve = window->findChild<QPushButton*>(utf8("按钮3"));
  auto* autoDownload = window->findChild<QCheckBox*>(utf8("选择框1"));
  if (!resolve || !autoDownload) {
    std::fprintf(stderr, "demo: the window lacks its controls\n");
    return 1;
  }
  QTest::mouseClick(resolve, Qt::LeftButton);
  const auto& lessons = vumbrel::demo::demoLessons();
  const auto& hlsLessons = vumbrel::demo::demoHlsLessons();
  const int rows = static_cast<int>(lessons.size() + hlsLessons.size());
  if (!waitUntil([&] { return window->rowCount() == rows && resolve->isEnabled(); }, 60s)) {
    std::fprintf(stderr, "demo: expected %d rows, the list shows %d\n", rows, window->rowCount());
    return 1;
  }
  std::printf("demo: %d rows listed\n", rows);

  if (!autoDownload->isChecked()) QTest::mouseClick(autoDownload, Qt::LeftButton);
  window->setCurrentRow(0);
  window->taskMenu()->actions().at(0)->trigger();  // "开始" on the first row
  auto allFinished = [&] {
    for (int r = 0; r < rows; ++r) {
      if (window->rowState(r) != vumbrel::Finished) return false;
    }
    return true;
  };
  bool finished = waitUntil(allFinished, std::chrono::seconds(args.timeoutSeconds));
  // One more tick, so that the status bar shows the final counts.
  waitUntil([] { return false; }, 1200ms);

  int exact = 0;
  for (int r = 0; r < rows; ++r) {
    std::string path = vumbrel::targetPath(folder, window->cellText(r, vumbrel::ColumnTitle));
    FileCheck got = check(path);
    std::string verdict;
    bool same = false;
    if (r < static_cast<int>(lessons.size())) {
      FileCheck want = check(site.mediaFile(lessons[static_cast<size_t>(r)]));
      same = got.size >= 0 && got.size == want.size && got.sha256 == want.sha256;
      verdict = same ? "matches its source" : "DIFFERS from its source";
    } else {
      const auto& lesson = hlsLessons[static_cast<size_t>(r) - lessons.size()];
      const std::string why =
          got.size < 0 ? "missing" : checkHls(path, args.media / lesson.playlist, out);
      same = why.empty();
      verdict = same ? "has its stream's packets" : "DIFFERS from its stream: " + why;
    }
    exact += same ? 1 : 0;
    std::printf("%s  %lld bytes  sha256 %s  %s\n", path.c_str(), static_cast<long long>(got.size),
                got.sha256.empty() ? "-" : got.sha256.c_str(), verdict.c_str());
  }

  fs::create_directories(fs::absolute(args.screenshot).parent_path(), ignored);
  bool saved = window->grab().save(QString::fromStdString(args.screenshot.string()), "PNG");
  std::printf("demo: screenshot %s%s\n", args.screenshot.c_str(), saved ? "" : " NOT saved");

  window->close();  // the program's exit: every slot released
  system.waitForWorkers();
  window.reset();
  resolver->stop();
  site.stop();
  bool ok = finished && exact == rows && saved;
  std::printf("demo: %d of %d files exact%s\n", exact, rows,
              finished ? "" : " (not every row finished in time)");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
