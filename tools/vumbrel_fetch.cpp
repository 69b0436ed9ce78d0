// SPDX-License-Identifier: MIT
// vumbrel-fetch [--cacert FILE] [--split-min BYTES] [--split-after MS] URL
// OUT [threads]: downloads one address through the engine with the app's own
// settings (applyRowSettings, also its number of connections unless
// `threads` is given) and exits 0 only when the file is complete. For
// benchmarks and for trying the engine by hand; an existing OUT is
// overwritten. --cacert trusts the certificates in FILE (PEM) for HTTPS
// instead of the system's store; --split-min and --split-after set the
// engine's split threshold and split time (EngineTuning), for measuring
// other values than the app's.
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "download/row_settings.h"
#include "engine/engine.h"

namespace {

// A whole non-negative number, or -1.
long long number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= 0 ? value : -1;
}

}  // namespace

int main(int argc, char** argv) {
  vumbrel::EngineTuning tuning;
  for (; argc > 2 && std::string(argv[1]).starts_with("--"); argv += 2, argc -= 2) {
    const std::string option = argv[1];
    const long long value = number(argv[2]);
    if (option == "--cacert") {
      tuning.caFile = argv[2];
    } else if (option == "--split-min" && value >= 0) {
      tuning.splitMin = value;
    } else if (option == "--split-after" && value >= 0 && value <= INT32_MAX) {
      tuning.splitAfter = static_cast<int32_t>(value);
    } else {
      argc = 0;  // the usage
      break;
    }
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr,
                 "usage: vumbrel-fetch [--cacert FILE] [--split-min BYTES] [--split-after MS] "
                 "URL OUT [threads]\n");
    return 2;
  }
  vumbrel::TaskParam param;
  // The app's own settings, so that what is measured is what the app gets.
  vumbrel::applyRowSettings(param);
  param.sourceUrl = argv[1];
  param.localPath = argv[2];
  if (argc == 4) param.threadCount = std::atoi(argv[3]);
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
