// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "block_ledger.h"
#include "block_plan.h"
#include "connection.h"
#include "engine/engine.h"
#include "file_writer.h"
#include "rate_limiter.h"
#include "task_phase.h"

namespace vumbrel::engine {

// One download task: its shared state, its control thread and its block
// workers. Everything here is owned through shared_ptr, so threads that
// outlive a stop (or the engine object) never touch freed memory.
//
// Every callback of the task runs on its control thread, one at a time and
// with no lock of the task held; type 4 is the last one. Once the task is
// silenced (a stop that timed out, a destroy) no callback starts any more.
class DownloadTask : public std::enable_shared_from_this<DownloadTask> {
 public:
  DownloadTask(const TaskParam& param, const EngineTuning& tuning, int32_t id);
  ~DownloadTask();
  // Starts the control thread.
  void start();

  // --- For the engine object; any thread. ---
  int32_t id() const { return id_; }
  TaskPhase phase() const;
  // True once the task has ended (completed, stopped or failed); it is
  // detached from then on, if not before (see detached).
  bool ended() const { return phase() >= TaskPhase::Ended; }
  // True once the task has ended or been silenced (a stop that stopped
  // waiting, a destroy): the engine object lets it go.
  bool detached() const;
  // The task's state as reported: until the file is in place under its
  // name, a state with every byte written is held back (the last one before
  // it is given instead), so that no reader sees a download as whole before
  // its file is.
  TaskState state() const;
  std::vector<int32_t> threadIds() const;
  std::string localPath() const;
  // Stops the task: waits up to stopWait for its workers, its file work and
  // its last callback, and returns its final state. When that takes longer
  // the task is silenced and its state so far is returned; it ends alone.
  TaskState stop();
  // Returns once no callback of this task runs or will run: a task that has
  // not yet delivered its last callback delivers none any more. At once when
  // called from one of its callbacks.
  void silence();
  // True once the task's last callback has returned.
  bool quiet() const { return phase() == TaskPhase::Quiet; }

  // --- For the block workers. ---
  const TaskParam& param() const { return param_; }
  const ConnectionSettings& settings() const { return settings_; }
  const EngineTuning& tuning() const { return tuning_; }
  // Raised when the task's connections must end.
  const std::atomic<bool>& stopFlag() const { return halt_; }
  bool stopping() const { return halt_.load(std::memory_order_relaxed); }
  // Waits for `time`, ending early when the connections must end.
  void pause(std::chrono::steady_clock::duration time) const;
  RateLimiter& limiter() { return limiter_; }
  // The file size once the first response has been accepted, else -1.
  int64_t knownTotal() const;
  bool started() const;
  // Checks block `index` out to the calling worker (see BlockLedger).
  std::optional<ByteRange> checkOut(int index);
  // The If-Range value for every request after the first, or "".
  std::string validator() const;
  // Takes the first usable response: fixes the size and the blocks, sizes
  // the file, checks block 0 out to the caller and starts the other blocks'
  // workers. Returns block 0's end offset (-1 when unknown), or nullopt
  // after failing the task.
  std::optional<int64_t> acceptFirstResponse(const ResponseHead& head, const ResponsePlan& plan);
  // Writes bytes of block `index` at `offset` and counts them as done; the
  // report names connection `connection`. False once the task is stopping or
  // the write failed (the task then fails).
  bool write(int index, int connection, int64_t offset, const char* data, std::size_t length);
  // Claims the bytes of block `index` up to `upTo` for its connection (see
  // BlockLedger::claim) and notes its pace. Returns the claimed end and the
  // block's present end (-1 when unknown), which a split may have moved.
  std::pair<int64_t, int64_t> claim(int index, int64_t upTo);
  // Work for a connection whose block is done or was handed back (`previous`,
  // the block it held last, or -1): a block no one holds, else the far part
  // of the block that will take longest, once that is worth a new request.
  // The far part is sized so that both connections end together, from the
  // busy block's recent pace and this connection's pace on `previous` and
  // time to first byte. Waits while the other blocks may still need help;
  // nullopt when nothing is left (the connection then leaves).
  std::optional<std::pair<int, ByteRange>> moreWork(int connection, int previous);
  // Block `index` is written to its end and its connection's response runs
  // on: the next block, if no connection has received any of it yet, for
  // that connection to read on into (see BlockLedger::runOn). Its pace goes
  // on from block `index`'s.
  std::optional<std::pair<int, ByteRange>> runOn(int index, int connection);
  // A worker's connection, woken when the task halts so that it ends at
  // once; detached before it is destroyed.
  void attach(Connection* connection);
  void detach(Connection* connection);
  // A response's head arrived `wait` after connection `connection` sent its
  // request: the lead that a new request of it is expected to need.
  void firstByte(int connection, std::chrono::steady_clock::duration wait);
  // A connection in trouble hands block `index` back so that a healthy one
  // can take it; false (and the block stays with it) when it is the only
  // connection left, or the file cannot be split.
  bool handBack(int index);
  // A connection that ran out of tries leaves and hands its block back;
  // false when it is the last one, whose failure is the task's.
  bool leave(int index);
  // A block of unknown length ended normally: what was written is its size.
  void settleLength(int index);
  // The worker of block `index` is done with it: complete when written to
  // its end, otherwise handed back.
  void releaseBlock(int index);
  enum Level { Info = 0, Warning = 1, Error = 2 };
  void message(int index, Level level, const std::string& text);
  // Ends the task as failed (the first reason to end wins). Never throws:
  // out of memory it fails all the same, without the reason.
  void fail(int index, const std::string& why) noexcept;
  // The server's file is not the one the task began with: the task starts
  // over from byte 0 the first time, and fails at a change of the version it
  // started over with. Noticed again while it is starting over, it changes
  // nothing.
  void fileChanged(int index, const std::string& why);
  // --- For the HLS task (hls_task.h). ---
  // The first reply was a playlist: the ordinary connections end, and one
  // worker runs the HLS task instead, once they have.
  void becomeHls();
  // Lays the ledger out as the stream's parts (their sizes, in order) and
  // reports the total; false once the task is ending.
  bool planSegments(const std::vector<int64_t>& sizes, int connections);
  // Checks the next part out in the ledger's order; nullopt when none is left.
  std::optional<int> nextSegment();
  // Part `index`, checked out to `connection`, is written whole.
  void segmentWritten(int index, int connection);
  bool segmentsComplete() const;
  // The temporary file, which the HLS task writes the MP4 into (or a plain
  // file that only looked like a playlist); null before Preparing has made it.
  std::shared_ptr<FileWriter> file() const;
  // Last call of every worker; `active` unless it left through moreWork or leave.
  void workerEnded(bool active);

 private:
  struct Event {
    enum Kind { Started, Written, Message } kind;
    int32_t thread = 0;
    int64_t position = 0;
    int level = 0;
    std::string time;
    std::string text;
  };

  void run();
  void control();
  // An error no one foresaw (out of memory, an exception of any type) on the
  // control thread: the task fails, and its temporary file goes.
  void abandon() noexcept;
  bool choosePath();
  // Creates the temporary file of `path`; false with `taken` set when it
  // exists, false with the task failed on any other error.
  bool reserve(const std::string& path, bool& taken);
  // Starts over in the emptied temporary file once every connection has ended.
  bool restart();
  // Closes the temporary file and renames it to the local path; false, with
  // the reason in `why`, when either fails.
  bool placeFile(const std::shared_ptr<FileWriter>& file, std::string& why);
  TaskState reportableLocked() const;
  void spawnWorker(int index);
  void waitForWorkers(std::chrono::steady_clock::time_point deadline);
  void finish(EndReason reason, std::string why);
  int status(int type, int64_t a, int64_t b, const std::string& c);
  void threadInfo(int32_t thread, const std::string& time, const std::string& text, int level);
  // Whether a callback may run now (the task is not silenced); then marks
  // one as running until endCallback.
  bool beginCallback();
  void endCallback();
  // The test hook of EngineTuning::failFileStep.
  bool injected(const char* step) const;
  // Moves to `to` when canEnter allows it; false (and no change) otherwise.
  bool enterLocked(TaskPhase to);
  bool onControlThread() const;

  const int32_t id_;
  const TaskParam param_;
  const EngineTuning tuning_;
  ConnectionSettings settings_;
  RateLimiter limiter_;

  mutable std::mutex mutex_;
  // Signalled at every change of the phase, the events, or the workers.
  mutable std::condition_variable changed_;
  TaskPhase phase_ = TaskPhase::Created;
  BlockLedger ledger_;
  std::vector<int32_t> threads_;
  std::deque<Event> events_;
  std::string path_;                  // the text path actually written
  bool overwrite_ = false;            // an existing file at path_ is replaced at the end
  std::shared_ptr<FileWriter> file_;  // the temporary file, from Preparing on
  std::string validator_;             // If-Range value, from the first response on
  int restarts_ = 0;
  int64_t firstTotal_ = -1;  // the size the first response told, kept over a restart
  bool inPlace_ = false;     // the whole file is under its name
  bool muted_ = false;       // silenced: no callback starts any more
  int calling_ = 0;          // callbacks running (one, or one inside another)
  bool hls_ = false;         // an HLS task: the ledger counts the stream's parts
  bool hlsStarted_ = false;
  mutable TaskState reported_;
  std::string failure_;
  int workers_ = 0;  // running worker threads
  int active_ = 0;   // workers that have not left: they may still take blocks
  bool splittable_ = false;
  // The pace of every checked-out block, for the choice of a split.
  struct Pace {
    std::chrono::steady_clock::time_point since, mark, previous;
    std::chrono::steady_clock::time_point last;   // when its claim last grew
    std::chrono::steady_clock::time_point first;  // when it first grew
    int64_t sincePos = 0, markPos = 0, previousPos = -1;
    int64_t firstPos = -1;  // the claim after its first growth, -1 before
  };
  std::vector<Pace> paces_;
  // Every connection's last time to first byte in seconds, -1 while unknown.
  std::vector<double> leads_;
  std::vector<Connection*> connections_;  // the workers' connections, see attach
  int64_t splitMin() const { return std::max<int64_t>(0, tuning_.splitMin); }
  // Bytes per second over the last quarter second or more of block `index`,
  // or <= 0 when nothing arrived.
  double recentPaceLocked(int index, std::chrono::steady_clock::time_point now) const;
  // Bytes per second of block `index` from its first byte to its last, or
  // -1 while that is too short to tell.
  double lifePaceLocked(int index) const;
  // Whether block `index`'s connection has delivered nothing for `time`
  // (quiet), or for kStalled (stalled).
  bool quietLocked(int index, std::chrono::steady_clock::time_point now,
                   std::chrono::steady_clock::duration time) const;
  bool stalledLocked(int index, std::chrono::steady_clock::time_point now) const;
  // Whether splitting block `index` now, with `left` bytes unclaimed, saves time.
  bool worthSplittingLocked(int index, int64_t left,
                            std::chrono::steady_clock::time_point now) const;
  void startPaceLocked(int index);
  std::thread::id controlThread_;
  TaskState final_;

  // halting(phase_), for the connections' loops, which must not take the lock.
  std::atomic<bool> halt_{false};
};

}  // namespace vumbrel::engine
