// SPDX-License-Identifier: MIT
// vumbrel-fetch [--cacert FILE] URL OUT [threads]: downloads one address
// through the engine and exits 0 only when the file is complete. For
// benchmarks and for trying the engine by hand; an existing OUT is
// overwritten. --cacert trusts the certificates in FILE (PEM) for HTTPS
// instead of the system's store.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "download/row_settings.h"
#include "engine/engine.h"

int main(int argc, char** argv) {
  vumbrel::EngineTuning tuning;
  if (argc > 2 && std::string(argv[1]) == "--cacert") {
    tuning.caFile = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: vumbrel-fetch [--cacert FILE] URL OUT [threads]\n");
    return 2;
  }
  vumbrel::TaskParam param;
  // The app's own settings, so that what is measured is what the app gets.
  vumbrel::applyRowSettings(param);
  param.sourceUrl = argv[1];
  param.localPath = argv[2];
  param.threadCount = argc == 4 ? std::atoi(argv[3]) : 2;
  if (param.threadCount < 1) {
    std::fprintf(stderr, "vumbrel-fetch: threads must be a positive number\n");
    return 2;
  }

  std::mutex mutex;
  std::condition_variable ended;
  int reason = -1;
  param.statusCallback = [&](int type, int64_t a, int64_t, const std::string&, int32_t) {
    if (type == vumbrel::StatusEnded) {
      std::lock_guard lock(mutex);
      reason = static_cast<int>(a);
      ended.notify_all();
    }
    return type == vumbrel::StatusFileExists ? 2 : 0;
  };
  param.threadInfoCallback = [](int32_t thread, const std::string& time, const std::string& message,
                                int level, int32_t) {
    if (level > 0) std::fprintf(stderr, "%s [%d] %s\n", time.c_str(), thread, message.c_str());
  };

  vumbrel::EnginePtr engine(vumbrel::createEngine());
  vumbrel::setEngineTuning(engine.get(), tuning);
  if (!vumbrel::addTask(engine.get(), param)) return 1;
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return reason >= 0; });
  }
  engine.reset();
  // Ends like the program does: at once, without waiting for connections
  // that the engine has already let go of to close.
  std::fflush(nullptr);
  std::_Exit(reason == vumbrel::EndCompleted ? 0 : 1);
}
