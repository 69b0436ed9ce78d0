// SPDX-License-Identifier: MIT
#include "download_task.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

#include "block_worker.h"
#include "download_path.h"
#include "hls_playlist.h"
#include "hls_task.h"
#include "net/user_agent.h"

namespace vumbrel::engine {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxConnections = 64;
constexpr int32_t kLargeReceiveBlock = 512 * 1024;
// A split only pays when the block's own connection would need more than
// EngineTuning::splitAfter for the rest (and more than splitMin bytes are
// left): a split costs a new request, so at full speed blocks are not cut
// up. A block whose first byte came less than kYoung ago (or that was
// checked out less than kYoung ago and has none) has no pace to judge yet.
constexpr auto kYoung = std::chrono::milliseconds(100);
// A block whose connection has delivered nothing for this long is taken
// over whole, however little is left of it.
constexpr auto kStalled = std::chrono::milliseconds(1500);
// A block whose connection has delivered nothing for this long is split
// whatever its pace was before.
constexpr auto kQuiet = std::chrono::milliseconds(250);
// How often a waiting idle connection looks again.
constexpr auto kIdleLook = std::chrono::milliseconds(50);
// The request header that the system's own page requests send as well.

std::string timeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

ConnectionSettings settingsFor(const TaskParam& param, const EngineTuning& tuning) {
  ConnectionSettings s;
  s.url = param.sourceUrl;
  s.referer = param.referer.empty() ? refererFor(param.sourceUrl) : param.referer;
  s.proxy = param.proxyServer;
  s.userAgent = net::kUserAgent;
  s.ftpUser = param.ftpUser;
  s.ftpPassword = param.ftpPassword;
  s.caFile = tuning.caFile;
  const auto limited = [&](int32_t ms) {
    if (tuning.timeoutLimit > 0) ms = std::min(ms, tuning.timeoutLimit);
    return std::chrono::milliseconds(std::max(1, ms));
  };
  s.connectTimeout = limited(param.connectTimeout);
  s.sendTimeout = limited(param.sendTimeout);
  s.receiveTimeout = limited(param.receiveTimeout);
  // Fewer, larger reads cost less CPU per byte: without a speed limit libcurl
  // reads up to 512 KiB per call whatever the record asks. Under a limit the
  // record's size stays, so that the limit is kept in small steps.
  s.receiveBufferSize = param.speedLimit > 0
                            ? param.receiveBlockSize
                            : std::max<int32_t>(param.receiveBlockSize, kLargeReceiveBlock);
  return s;
}

// Renames `from` to `to` unless something exists at `to`; false with errno
// set. `injected` (the test hook) makes a step act as unsupported.
bool renameNoReplace(const std::string& from, const std::string& to,
                     const std::function<bool(const char*)>& injected) {
  if (injected("noreplace"))
    errno = EINVAL;
  else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name.
  if (injected("link")) {
    errno = EPERM;
  } else if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // Neither (FAT, some FUSE file systems): the name is looked at, then the
  // file renamed. Not atomic: a file that appears under the name between the
  // two is replaced, which is rare and better than losing the download.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

DownloadTask::DownloadTask(const TaskParam& param, const EngineTuning& tuning, int32_t id)
    : id_(id),
      param_(param),
      tuning_(tuning),
      settings_(settingsFor(param, tuning)),
      limiter_(param.speedLimit),
      threads_{1},
      path_(param.localPath) {}

DownloadTask::~DownloadTask() = default;

void DownloadTask::start() {
  std::shared_ptr<DownloadTask> self = shared_from_this();
  std::thread control([self] { self->run(); });
  {
    std::lock_guard lock(mutex_);
    controlThread_ = control.get_id();
  }
  control.detach();
}

TaskPhase DownloadTask::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

bool DownloadTask::detached() const {
  std::lock_guard lock(mutex_);
  return phase_ >= TaskPhase::Ended || muted_;
}

bool DownloadTask::enterLocked(TaskPhase to) {
  if (!canEnter(phase_, to)) return false;
  phase_ = to;
  halt_.store(halting(to));
  if (halting(to))
    for (Connection* c : connections_) c->wake();
  changed_.notify_all();
  return true;
}

bool DownloadTask::onControlThread() const {
  std::lock_guard lock(mutex_);
  return controlThread_ == std::this_thread::get_id();
}

TaskState DownloadTask::state() const {
  std::lock_guard lock(mutex_);
  return reportableLocked();
}

TaskState DownloadTask::reportableLocked() const {
  TaskState now = ledger_.state();
  if (!inPlace_ && now.totalSize > 0 && now.downloaded() >= now.totalSize) return reported_;
  reported_ = now;
  return now;
}

std::string DownloadTask::validator() const {
  std::lock_guard lock(mutex_);
  return validator_;
}

std::vector<int32_t> DownloadTask::threadIds() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::string DownloadTask::localPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

int64_t DownloadTask::knownTotal() const {
  std::lock_guard lock(mutex_);
  const int n = ledger_.count();
  return n > 0 && ledger_.endOf(n - 1) >= 0 ? ledger_.total() : -1;
}

bool DownloadTask::started() const {
  std::lock_guard lock(mutex_);
  return ledger_.count() > 0;
}

std::optional<ByteRange> DownloadTask::checkOut(int index) {
  std::lock_guard lock(mutex_);
  std::optional<ByteRange> range = ledger_.checkOut(index);
  if (range) startPaceLocked(index);
  return range;
}

void DownloadTask::startPaceLocked(int index) {
  if (paces_.size() <= static_cast<size_t>(index)) paces_.resize(static_cast<size_t>(index) + 1);
  Pace& p = paces_[static_cast<size_t>(index)];
  p.since = p.mark = p.last = Clock::now();
  p.sincePos = p.markPos = ledger_.claimedEnd(index);
  p.previousPos = -1;
  p.firstPos = -1;  // a block taken out again has its first byte still to come
}

std::pair<int64_t, int64_t> DownloadTask::claim(int index, int64_t upTo) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= ledger_.count()) return {-1, -1};
  const int64_t before = ledger_.claimedEnd(index);
  const int64_t claimed = ledger_.claim(index, upTo);
  if (claimed >= 0 && static_cast<size_t>(index) < paces_.size()) {
    Pace& p = paces_[static_cast<size_t>(index)];
    const Clock::time_point now = Clock::now();
    if (claimed > before) p.last = now;
    if (claimed > before && p.firstPos < 0) {
      p.first = now;
      p.firstPos = claimed;
    }
    if (now - p.mark >= std::chrono::milliseconds(250)) {
      p.previous = p.mark;
      p.previousPos = p.markPos;
      p.mark = now;
      p.markPos = claimed;
    }
  }
  return {claimed, ledger_.endOf(index)};
}

bool DownloadTask::quietLocked(int index, Clock::time_point now, Clock::duration time) const {
  if (static_cast<size_t>(index) >= paces_.size() || !ledger_.checkedOut(index)) return false;
  return now - paces_[static_cast<size_t>(index)].last >= time;
}

bool DownloadTask::stalledLocked(int index, Clock::time_point now) const {
  return quietLocked(index, now, kStalled);
}

double DownloadTask::recentPaceLocked(int index, Clock::time_point now) const {
  if (static_cast<size_t>(index) >= paces_.size()) return 0;
  const Pace& p = paces_[static_cast<size_t>(index)];
  // Since the last mark when that is old enough (a stall shows at once),
  // else since the one before it, else over the block's whole life.
  Clock::time_point from = p.since;
  int64_t fromPos = p.sincePos;
  if (now - p.mark >= std::chrono::milliseconds(250)) {
    from = p.mark;
    fromPos = p.markPos;
  } else if (p.previousPos >= 0) {
    from = p.previous;
    fromPos = p.previousPos;
  }
  const double seconds = std::chrono::duration<double>(now - from).count();
  const double bytes = static_cast<double>(ledger_.claimedEnd(index) - fromPos);
  return bytes > 0 && seconds > 0 ? bytes / seconds : 0;
}

double DownloadTask::lifePaceLocked(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= paces_.size()) return -1;
  const Pace& p = paces_[static_cast<size_t>(index)];
  const double seconds = std::chrono::duration<double>(p.last - p.first).count();
  const double bytes = static_cast<double>(ledger_.claimedEnd(index) - p.firstPos);
  // Less than a few reads tell little.
  if (p.firstPos < 0 || seconds < 0.02 || bytes <= 0) return -1;
  return bytes / seconds;
}

bool DownloadTask::worthSplittingLocked(int index, int64_t left, Clock::time_point now) const {
  if (left <= splitMin() || static_cast<size_t>(index) >= paces_.size()) return false;
  const Pace& p = paces_[static_cast<size_t>(index)];
  if (now - (p.firstPos < 0 ? p.since : p.first) < kYoung) return false;
  if (now - p.last >= kQuiet) return true;  // nothing arrives: any pace is too slow
  const double pace = recentPaceLocked(index, now);
  if (pace <= 0) return true;
  return static_cast<double>(left) / pace > std::max(0, tuning_.splitAfter) / 1000.0;
}

void DownloadTask::attach(Connection* connection) {
  std::lock_guard lock(mutex_);
  connections_.push_back(connection);
}

void DownloadTask::detach(Connection* connection) {
  std::lock_guard lock(mutex_);
  std::erase(connections_, connection);
}

void DownloadTask::firstByte(int connection, Clock::duration wait) {
  std::lock_guard lock(mutex_);
  if (connection < 0 || connection >= kMaxConnections) return;
  if (leads_.size() <= static_cast<size_t>(connection))
    leads_.resize(static_cast<size_t>(connection) + 1, -1);
  leads_[static_cast<size_t>(connection)] = std::chrono::duration<double>(wait).count();
}

std::optional<std::pair<int, ByteRange>> DownloadTask::runOn(int index, int connection) {
  std::lock_guard lock(mutex_);
  if (halting(phase_) || hls_ || !splittable_) return std::nullopt;
  const std::optional<std::pair<int, ByteRange>> next = ledger_.runOn(index);
  if (!next) return std::nullopt;
  // One stream goes on: so does its pace.
  if (paces_.size() <= static_cast<size_t>(next->first))
    paces_.resize(static_cast<size_t>(next->first) + 1);
  if (static_cast<size_t>(index) < paces_.size())
    paces_[static_cast<size_t>(next->first)] = paces_[static_cast<size_t>(index)];
  else
    startPaceLocked(next->first);
  events_.push_back({Event::Message, connection + 1, 0, Info, timeText(),
                     "reading on into bytes " + std::to_string(next->second.from) + "-" +
                         std::to_string(next->second.to - 1) +
                         ", which no other connection has begun"});
  changed_.notify_all();
  return next;
}

std::optional<std::pair<int, ByteRange>> DownloadTask::moreWork(int connection, int previous) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (halting(phase_) || hls_ || ledger_.count() == 0) break;
    const int free = ledger_.freeBlock();
    if (free >= 0) {
      const std::optional<ByteRange> range = ledger_.checkOut(free);
      startPaceLocked(free);
      return std::pair{free, *range};
    }
    if (!splittable_) break;
    const std::optional<std::pair<int, int64_t>> largest = ledger_.largestRemaining();
    if (!largest) break;
    const Clock::time_point now = Clock::now();
    const bool stalled = stalledLocked(largest->first, now);
    // Little left: leave it to its connection, unless that has gone quiet
    // (then wait to see whether it stalls).
    const bool quiet = quietLocked(largest->first, now, kQuiet);
    if (largest->second <= splitMin() && !stalled && !quiet) break;
    if (stalled || worthSplittingLocked(largest->first, largest->second, now)) {
      std::optional<int> made;
      if (stalled) {
        made = ledger_.splitLargest(0, true);
      } else {
        // A quiet block's pace says nothing: its far half. Otherwise a share
        // that lets both connections end together; a share too small to be
        // worth its request waits for the next look.
        const double lead =
            static_cast<size_t>(connection) < leads_.size() ? leads_[size_t(connection)] : 0;
        const int64_t far =
            farShare(largest->second, quiet ? 0 : recentPaceLocked(largest->first, now),
                     lifePaceLocked(previous), lead);
        if (far >= std::max<int64_t>(1, splitMin() / 2))
          made = ledger_.splitOff(largest->first, far);
      }
      if (made) {
        // A stalled block left with nothing to write is complete; its
        // connection finds it gone when it wakes.
        const TaskBlock old = ledger_.block(largest->first);
        if (stalled && old.done == old.length) ledger_.markComplete(largest->first);
        const std::optional<ByteRange> range = ledger_.checkOut(*made);
        startPaceLocked(*made);
        events_.push_back({Event::Message, connection + 1, 0, Info, timeText(),
                           "taking bytes " + std::to_string(range->from) + "-" +
                               std::to_string(range->to - 1) + " over from block " +
                               std::to_string(largest->first + 1)});
        changed_.notify_all();
        return std::pair{*made, *range};
      }
    }
    changed_.wait_for(lock, kIdleLook);
  }
  --active_;
  changed_.notify_all();
  return std::nullopt;
}

bool DownloadTask::handBack(int index) {
  std::lock_guard lock(mutex_);
  if (!splittable_ || active_ <= 1 || halting(phase_) || !ledger_.checkIn(index)) return false;
  changed_.notify_all();
  return true;
}

bool DownloadTask::leave(int index) {
  std::lock_guard lock(mutex_);
  if (!splittable_ || active_ <= 1 || halting(phase_)) return false;
  ledger_.checkIn(index);
  --active_;
  changed_.notify_all();
  return true;
}

void DownloadTask::pause(Clock::duration time) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, time, [&] { return halting(phase_); });
}

TaskState DownloadTask::stop() {
  {
    std::lock_guard lock(mutex_);
    enterLocked(TaskPhase::Stopping);
  }
  if (onControlThread()) {
    // Called from one of this task's callbacks: end it here, the control
    // loop sees that and delivers nothing more.
    TaskPhase now;
    std::string why;
    {
      std::lock_guard lock(mutex_);
      now = phase_;
      why = failure_;
    }
    if (now == TaskPhase::Stopping)
      finish(EndStopped, "");
    else if (now == TaskPhase::Failing)
      finish(EndFailed, why);
    std::lock_guard lock(mutex_);
    return final_;
  }
  // The end's file work (closing, removing) may take long on a slow file
  // system: the caller (the window's thread) waits no longer than stopWait.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(0, param_.stopWait));
  std::unique_lock lock(mutex_);
  if (changed_.wait_until(lock, deadline, [&] { return phase_ == TaskPhase::Quiet; }))
    return final_;
  // The task ends alone, and calls back no more.
  muted_ = true;
  changed_.wait(lock, [&] { return calling_ == 0; });
  return phase_ >= TaskPhase::Ended ? final_ : reportableLocked();
}

void DownloadTask::silence() {
  std::unique_lock lock(mutex_);
  if (controlThread_ == std::this_thread::get_id() || phase_ == TaskPhase::Quiet) return;
  muted_ = true;
  changed_.wait(lock, [&] { return calling_ == 0; });
}

bool DownloadTask::beginCallback() {
  std::lock_guard lock(mutex_);
  if (muted_) return false;
  ++calling_;
  return true;
}

void DownloadTask::endCallback() {
  {
    std::lock_guard lock(mutex_);
    --calling_;
  }
  changed_.notify_all();
}

int DownloadTask::status(int type, int64_t a, int64_t b, const std::string& c) {
  if (!param_.statusCallback || !beginCallback()) return 0;
  int answer = 0;
  try {
    answer = param_.statusCallback(type, a, b, c, id_);
  } catch (...) {
  }
  endCallback();
  return answer;
}

void DownloadTask::threadInfo(int32_t thread, const std::string& time, const std::string& text,
                              int level) {
  if (!param_.threadInfoCallback || !beginCallback()) return;
  try {
    param_.threadInfoCallback(thread, time, text, level, id_);
  } catch (...) {
  }
  endCallback();
}

bool DownloadTask::injected(const char* step) const {
  return tuning_.failFileStep && tuning_.failFileStep(step);
}

void DownloadTask::run() {
  {
    std::lock_guard lock(mutex_);
    controlThread_ = std::this_thread::get_id();
  }
  try {
    control();
  } catch (...) {
    abandon();
  }
  std::lock_guard lock(mutex_);
  enterLocked(TaskPhase::Quiet);
}

void DownloadTask::abandon() noexcept {
  std::shared_ptr<FileWriter> file;
  {
    std::lock_guard lock(mutex_);
    if (phase_ >= TaskPhase::Ended) return;  // only callbacks were left
    enterLocked(TaskPhase::Failing);         // refused in Finishing, which ends too
    file = file_;
  }
  changed_.notify_all();
  try {
    waitForWorkers(Clock::now() + std::chrono::milliseconds(std::max(0, param_.stopWait)));
    if (file) {
      file->close();
      file->removeName();
      file->release();
    }
  } catch (...) {
  }
  TaskState last;
  {
    std::lock_guard lock(mutex_);
    try {
      final_ = reportableLocked();
      last = final_;
    } catch (...) {
    }
    enterLocked(TaskPhase::Ended);
  }
  try {
    threadInfo(1, timeText(), "download failed: an unforeseen error", Error);
    status(StatusEnded, EndFailed, last.downloaded(), localPath());
  } catch (...) {
  }
}

void DownloadTask::control() {
  bool go;
  {
    std::lock_guard lock(mutex_);
    go = enterLocked(TaskPhase::Preparing);
  }
  if (!go) {
    finish(EndStopped, "");
  } else if (((param_.taskFlags >> 8) & 0xff) == 0x20) {
    finish(EndFailed, "uploads are not supported");
  } else if (choosePath() && !ended()) {
    {
      std::lock_guard lock(mutex_);
      go = enterLocked(TaskPhase::Connecting);
    }
    if (go) spawnWorker(0);
    for (;;) {
      std::deque<Event> batch;
      bool end = false;
      EndReason reason = EndFailed;
      std::string why;
      bool again = false;
      {
        std::unique_lock lock(mutex_);
        // Every byte in place ends the task even while a stalled connection
        // has yet to notice that its block was taken over.
        changed_.wait(lock, [&] {
          return !events_.empty() || workers_ == 0 || (ledger_.complete() && !hls_) ||
                 (halting(phase_) && phase_ != TaskPhase::Restarting);
        });
        if (phase_ == TaskPhase::Stopping) {
          end = true;
          reason = EndStopped;
        } else if (phase_ == TaskPhase::Failing) {
          end = true;
          why = failure_;
        } else if (phase_ == TaskPhase::Restarting && workers_ == 0) {
          again = true;
        } else if (halting(phase_) && phase_ != TaskPhase::Restarting) {
          break;  // ended from a callback
        } else if (!events_.empty()) {
          batch.swap(events_);
        } else {
          end = true;
          enterLocked(TaskPhase::Finishing);
          if (ledger_.complete())
            reason = EndCompleted;
          else
            why = "the connections ended before the file was complete";
        }
      }
      if (end) {
        if (!ended()) finish(reason, why);
        break;
      }
      if (again) {
        if (restart()) spawnWorker(0);
        continue;
      }
      for (const Event& event : batch) {
        const TaskPhase now = phase();
        if (now == TaskPhase::Stopping || now >= TaskPhase::Ended) break;
        switch (event.kind) {
          case Event::Started:
            status(StatusStarted, 0, event.position, localPath());
            break;
          case Event::Written:
            status(StatusBlockWritten, event.thread, event.position, {});
            break;
          case Event::Message:
            threadInfo(event.thread, event.time, event.text, event.level);
            break;
        }
      }
      if (ended()) break;
    }
  }
}

bool DownloadTask::reserve(const std::string& path, bool& taken) {
  std::string error;
  int code = 0;
  std::unique_ptr<FileWriter> file = FileWriter::create(nativePath(partPath(path)), error, code);
  taken = !file && code == EEXIST;
  if (!file) {
    if (!taken) finish(EndFailed, "cannot create " + partPath(path) + ": " + error);
    return false;
  }
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
  path_ = path;
  return true;
}

bool DownloadTask::choosePath() {
  // A name too long for its temporary file is cut: the file is written, and
  // reported, under the shorter name.
  const std::string wanted = fittedPath(param_.localPath);
  if (wanted.empty()) {
    finish(EndFailed, "no local path");
    return false;
  }
  // A name is free when neither the file nor its temporary file exists; the
  // temporary file is created at once, which claims the name.
  bool taken = false;
  const bool exists = pathExists(wanted);
  if (!exists && reserve(wanted, taken)) return true;
  if (ended()) return false;
  const int answer = status(StatusFileExists, 0, 0, wanted);
  if (ended()) return false;
  if (answer == 1) {
    finish(EndFailed, "the local file exists; given up");
    return false;
  }
  if (answer == 2 && exists) {
    if (reserve(wanted, taken)) {
      std::lock_guard lock(mutex_);
      overwrite_ = true;
      return true;
    }
    if (!taken) return false;
  }
  for (int n = 1; n <= kMaxRenameNumber; ++n) {
    const std::string candidate = numberedPath(wanted, n);
    if (pathExists(candidate)) continue;
    if (reserve(candidate, taken)) return true;
    if (!taken) return false;
  }
  finish(EndFailed, "the local file exists and no free name was found");
  return false;
}

void DownloadTask::spawnWorker(int index) {
  {
    std::lock_guard lock(mutex_);
    ++workers_;
    ++active_;
  }
  try {
    std::shared_ptr<DownloadTask> self = shared_from_this();
    std::thread([self, index] { runBlock(self, index); }).detach();
  } catch (...) {
    fail(index, "cannot start a thread");
    workerEnded(true);
  }
}

void DownloadTask::workerEnded(bool active) {
  {
    std::lock_guard lock(mutex_);
    --workers_;
    if (active) --active_;
  }
  changed_.notify_all();
}

std::optional<int64_t> DownloadTask::acceptFirstResponse(const ResponseHead& head,
                                                         const ResponsePlan& plan) {
  std::shared_ptr<FileWriter> file;
  int64_t shown = plan.total;
  {
    std::lock_guard lock(mutex_);
    if (ledger_.count() > 0 && !hls_) return ledger_.endOf(0);
    if (halting(phase_) || hls_) return std::nullopt;
    file = file_;
    if (restarts_ > 0) shown = firstTotal_;
  }
  if (hls::isPlaylistContentType(head.contentType)) {
    becomeHls();
    return std::nullopt;
  }
  if (plan.total != shown) {
    // Starting over: the size was shown once and stays, so a new one could
    // never be finished.
    fail(0, "the file changed on the server, to " + std::to_string(plan.total) + " bytes from " +
                std::to_string(shown));
    return std::nullopt;
  }
  // Sized outside the lock: on a slow file system this may take a while.
  std::string error;
  if (!file || !file->resize(plan.total, error)) {
    fail(0, "cannot size " + partPath(localPath()) + ": " + error);
    return std::nullopt;
  }
  int count = 0;
  int64_t end = -1;
  {
    std::lock_guard lock(mutex_);
    if (!enterLocked(TaskPhase::Transferring)) return std::nullopt;
    firstTotal_ = plan.total;
    const int connections = std::clamp(param_.threadCount, 1, kMaxConnections);
    splittable_ = plan.ranged && plan.total > 0;
    ledger_.plan(plan.total, splittable_ ? connections : 1);
    ledger_.checkOut(0);
    startPaceLocked(0);
    end = ledger_.endOf(0);
    count = ledger_.count();
    // Whatever the answer was, every later request names its version.
    validator_ = validatorOf(head);
    threads_.clear();
    for (int i = 1; i <= count; ++i) threads_.push_back(i);
    events_.push_back({Event::Started, 1, ledger_.total(), 0, {}, {}});
    changed_.notify_all();
  }
  for (int i = 1; i < count && !stopping(); ++i) spawnWorker(i);
  return end;
}

bool DownloadTask::write(int index, int connection, int64_t offset, const char* data,
                         std::size_t length) {
  if (stopping()) return false;
  if (offset == 0 && hls::startsLikePlaylist(std::string_view(data, length)) &&
      knownTotal() <= int64_t(hls::kMaxPlaylistBytes)) {
    becomeHls();
    return false;
  }
  std::shared_ptr<FileWriter> file;
  {
    std::lock_guard lock(mutex_);
    file = file_;
  }
  if (!file) return false;
  std::string error;
  if (injected("write")) {
    fail(connection, "cannot write the file: injected fault");
    return false;
  }
  const FileWriter::Result result = file->writeAt(
      offset, data, length,
      [&] {
        std::lock_guard lock(mutex_);
        ledger_.addWritten(index, offset, static_cast<int64_t>(length));
        events_.push_back(
            {Event::Written, connection + 1, offset + static_cast<int64_t>(length), 0, {}, {}});
        changed_.notify_all();
      },
      error);
  if (result == FileWriter::Result::Failed) {
    fail(connection, "cannot write the file: " + error);
    return false;
  }
  return result == FileWriter::Result::Written;
}

void DownloadTask::becomeHls() {
  {
    std::lock_guard lock(mutex_);
    if (hls_ || halting(phase_)) return;
    hls_ = true;
    // The ordinary connections end as on a stop, without one.
    halt_.store(true);
    ++workers_;
    ++active_;
  }
  changed_.notify_all();
  try {
    std::shared_ptr<DownloadTask> self = shared_from_this();
    std::thread([self] {
      {
        std::unique_lock lock(self->mutex_);
        self->changed_.wait(lock, [&] { return self->workers_ == 1; });
        self->halt_.store(halting(self->phase_));
        self->ledger_.clear();
        self->paces_.clear();
        self->splittable_ = false;
        self->validator_.clear();
        self->reported_ = {};
        self->hlsStarted_ = true;
      }
      try {
        runHls(self);
      } catch (...) {
        self->fail(0, "the stream failed: an unforeseen error");
      }
      self->workerEnded(true);
    }).detach();
  } catch (...) {
    fail(0, "cannot start a thread");
    workerEnded(true);
  }
}

bool DownloadTask::planSegments(const std::vector<int64_t>& sizes, int connections) {
  std::lock_guard lock(mutex_);
  if (halting(phase_)) return false;
  if (phase_ == TaskPhase::Connecting && !enterLocked(TaskPhase::Transferring)) return false;
  ledger_.planBlocks(sizes);
  threads_.clear();
  for (int i = 1; i <= connections; ++i) threads_.push_back(i);
  events_.push_back({Event::Started, 1, ledger_.total(), 0, {}, {}});
  changed_.notify_all();
  return true;
}

std::optional<int> DownloadTask::nextSegment() {
  std::lock_guard lock(mutex_);
  if (halting(phase_)) return std::nullopt;
  const int index = ledger_.freeBlock();
  if (index < 0 || !ledger_.checkOut(index)) return std::nullopt;
  return index;
}

void DownloadTask::segmentWritten(int index, int connection) {
  {
    std::lock_guard lock(mutex_);
    const TaskBlock b = ledger_.block(index);
    ledger_.addWritten(index, b.start + b.done, b.length - b.done);
    ledger_.markComplete(index);
    events_.push_back({Event::Written, connection + 1, b.start + b.length, 0, {}, {}});
  }
  changed_.notify_all();
}

bool DownloadTask::segmentsComplete() const {
  std::lock_guard lock(mutex_);
  return ledger_.complete();
}

std::shared_ptr<FileWriter> DownloadTask::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

void DownloadTask::settleLength(int index) {
  {
    std::lock_guard lock(mutex_);
    ledger_.markComplete(index);
    events_.push_back({Event::Written, index + 1, ledger_.endOf(index), 0, {}, {}});
  }
  changed_.notify_all();
}

void DownloadTask::releaseBlock(int index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= ledger_.count() || !ledger_.checkedOut(index)) return;
  const TaskBlock b = ledger_.block(index);
  if (b.length >= 0 && b.done == b.length)
    ledger_.markComplete(index);
  else
    ledger_.checkIn(index);
  changed_.notify_all();
}

void DownloadTask::message(int index, Level level, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({Event::Message, index + 1, 0, level, timeText(), text});
  }
  changed_.notify_all();
}

void DownloadTask::fail(int index, const std::string& why) noexcept {
  {
    std::lock_guard lock(mutex_);
    const bool first = enterLocked(TaskPhase::Failing);
    try {
      if (first) failure_ = why;
      events_.push_back({Event::Message, index + 1, 0, Error, timeText(), "error: " + why});
    } catch (...) {  // out of memory: failed all the same
    }
  }
  changed_.notify_all();
}

void DownloadTask::fileChanged(int index, const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ == TaskPhase::Restarting) {
      // Another connection saw the same change first: one start over per
      // version, however many connections notice it.
    } else if (restarts_ > 0) {
      if (enterLocked(TaskPhase::Failing)) failure_ = why + ", again";
    } else if (enterLocked(TaskPhase::Restarting)) {
      ++restarts_;
    }
    events_.push_back({Event::Message, index + 1, 0, 0, timeText(), why});
  }
  changed_.notify_all();
}

bool DownloadTask::restart() {
  std::shared_ptr<FileWriter> file;
  {
    std::lock_guard lock(mutex_);
    file = file_;
  }
  // The same file, emptied: its name and its lock stay this task's.
  std::string error;
  if (!file || !file->truncate(error)) {
    fail(0, "cannot empty " + partPath(localPath()) + ": " + error);
    return false;
  }
  std::lock_guard lock(mutex_);
  if (!enterLocked(TaskPhase::Connecting)) return false;  // stopped meanwhile
  ledger_.clear();
  paces_.clear();
  splittable_ = false;
  validator_.clear();
  reported_ = {};
  threads_ = {1};
  events_.push_back({Event::Message, 1, 0, 0, timeText(), "starting over from byte 0"});
  return true;
}

bool DownloadTask::placeFile(const std::shared_ptr<FileWriter>& file, std::string& why) {
  std::string path;
  bool overwrite;
  {
    std::lock_guard lock(mutex_);
    path = path_;
    overwrite = overwrite_;
  }
  std::string error;
  const bool closed = file->close(error);
  if (!closed || injected("close")) {
    why = "cannot close the file: " + (closed ? std::string("injected fault") : error);
    return false;
  }
  if (injected("rename")) {
    why = "cannot rename the file: injected fault";
    return false;
  }
  // Only this task's own file is moved: the temporary name may have become
  // another writer's file (one that took no lock).
  if (!file->ownsName()) {
    why = "the temporary file " + partPath(path) + " is no longer this download's";
    return false;
  }
  const std::string from = nativePath(partPath(path)), to = nativePath(path);
  // Without an answer to replace it, a file that appeared under the name
  // meanwhile is left alone.
  const bool placed =
      overwrite ? ::rename(from.c_str(), to.c_str()) == 0
                : renameNoReplace(from, to, [&](const char* step) { return injected(step); });
  if (!placed) {
    why = "cannot rename the file to " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void DownloadTask::waitForWorkers(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return workers_ == 0; });
}

void DownloadTask::finish(EndReason reason, std::string why) {
  {
    // A completion or a failed verdict after Finishing keeps that phase.
    std::lock_guard lock(mutex_);
    if (reason != EndCompleted)
      enterLocked(reason == EndStopped ? TaskPhase::Stopping : TaskPhase::Failing);
  }
  waitForWorkers(Clock::now() + std::chrono::milliseconds(std::max(0, param_.stopWait)));
  std::shared_ptr<FileWriter> file;
  std::deque<Event> pending;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    file = file_;
    pending.swap(events_);
    path = path_;
  }
  if (reason == EndCompleted) {
    const int64_t onDisk = file ? file->size() : -1;
    bool whole;
    {
      std::lock_guard lock(mutex_);
      whole = ledger_.complete() && (hls_ ? onDisk > 0 : onDisk == ledger_.total());
    }
    if (!whole) {
      reason = EndFailed;
      why = "the file is not complete";
    } else if (!placeFile(file, why)) {
      reason = EndFailed;
    }
  }
  // From here on nothing writes to the file; what is not in place goes,
  // unless the name has become another writer's file meanwhile.
  if (file) {
    file->close();
    if (reason != EndCompleted && !injected("remove")) file->removeName();
    file->release();
  }
  {
    std::lock_guard lock(mutex_);
    inPlace_ = reason == EndCompleted;
    final_ = reportableLocked();
  }
  // The report that makes the download whole, now that its file is.
  if (reason == EndCompleted) status(StatusBlockWritten, 1, final_.totalSize, {});
  {
    std::lock_guard lock(mutex_);
    enterLocked(TaskPhase::Ended);
  }
  if (param_.threadInfoCallback) {
    // The reasons the workers gave, then the outcome.
    for (const Event& event : pending) {
      if (event.kind != Event::Message || reason == EndStopped) continue;
      threadInfo(event.thread, event.time, event.text, event.level);
    }
    const std::string outcome = reason == EndCompleted ? "download complete"
                                : reason == EndStopped ? "download stopped"
                                                       : "download failed: " + why;
    threadInfo(1, timeText(), outcome, reason == EndFailed ? Error : Info);
  }
  status(StatusEnded, reason, final_.downloaded(), path);
}

}  // namespace vumbrel::engine
