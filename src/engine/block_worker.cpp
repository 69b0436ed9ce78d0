// SPDX-License-Identifier: MIT
#include "block_worker.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "download_task.h"

namespace vumbrel::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes gathered before one positional write: large writes into the page
// cache cost a third of small ones.
constexpr std::size_t kWriteChunk = 512 * 1024;
// A slow connection still writes (and reports) at least this often.
constexpr auto kFlushInterval = std::chrono::milliseconds(200);

class BlockRun final : public ResponseSink {
 public:
  BlockRun(std::shared_ptr<DownloadTask> task, int index)
      : task_(std::move(task)), thread_(index), index_(index), connection_(task_->settings()) {
    buffer_.reserve(kWriteChunk);
    task_->attach(&connection_);
  }
  ~BlockRun() override { task_->detach(&connection_); }
  BlockRun(const BlockRun&) = delete;
  BlockRun& operator=(const BlockRun&) = delete;

  void run();
  // The block it holds last, -1 for none.
  int block() const { return index_; }
  // False once it left through the task's moreWork or leave.
  bool active() const { return active_; }

 private:
  bool onHead(const ResponseHead& head) override;
  bool onBody(const char* data, std::size_t length) override;
  bool flush();
  // Takes the next block from the task; false when there is none.
  bool nextBlock();
  // The block is written to its end and the response runs on: reads on
  // into the next block when no other connection has begun it.
  bool runOn();
  bool done() const { return end_ >= 0 && written_ >= end_; }
  std::string rangeText(int64_t from) const {
    return "bytes " + std::to_string(from) + "-" + (end_ >= 0 ? std::to_string(end_ - 1) : "");
  }

  const std::shared_ptr<DownloadTask> task_;
  const int thread_;  // this connection's place in the thread list, from 0
  int index_;         // the block it works on
  bool active_ = true;
  Connection connection_;
  std::vector<char> buffer_;
  int64_t written_ = 0;       // file offset up to which this block is written
  int64_t received_ = 0;      // file offset up to which it is received (written + buffered)
  int64_t end_ = -1;          // the block's end offset, -1 while unknown
  int64_t stream_ = 0;        // file offset of the next byte the response delivers
  int64_t responseEnd_ = -1;  // file offset just past the response's body, -1 if not told
  int64_t askedFrom_ = 0;
  Clock::time_point asked_;  // when the current request went out
  bool lost_ = false;        // the block was taken over as a whole
  std::string ifRange_;      // the If-Range value of the current request
  Clock::time_point lastFlush_;
  // Why the current transfer was ended by us.
  ResponsePlan::Verdict verdict_ = ResponsePlan::Use;
  std::string why_;
  int64_t retryAfterMs_ = -1;  // the wait a refusing server asked for
  bool writeFailed_ = false;
};

bool BlockRun::nextBlock() {
  const int previous = index_;
  index_ = -1;  // whatever it held is no longer its own
  const std::optional<std::pair<int, ByteRange>> next = task_->moreWork(thread_, previous);
  if (!next) {
    active_ = false;
    return false;
  }
  index_ = next->first;
  written_ = received_ = next->second.from;
  end_ = next->second.to;
  return true;
}

bool BlockRun::runOn() {
  if (stream_ != received_) return false;
  const std::optional<std::pair<int, ByteRange>> next = task_->runOn(index_, thread_);
  if (!next) return false;
  index_ = next->first;
  end_ = next->second.to;
  return true;
}

void BlockRun::run() {
  if (task_->started()) {
    // Another connection may have taken this block already.
    const std::optional<ByteRange> range = task_->checkOut(index_);
    if (range) {
      written_ = received_ = range->from;
      end_ = range->to;
    } else if (!nextBlock()) {
      return;
    }
  }
  const int retries = std::max(0, task_->tuning().retries);
  int failures = 0;
  while (!task_->stopping()) {
    if (done()) {
      task_->message(thread_, DownloadTask::Info, "block complete at byte " + std::to_string(end_));
      task_->releaseBlock(index_);
      if (!nextBlock()) return;
      continue;
    }
    askedFrom_ = written_;
    verdict_ = ResponsePlan::Use;
    why_.clear();
    retryAfterMs_ = -1;
    task_->message(thread_, DownloadTask::Info,
                   "connecting to " + connection_.url() + ", " + rangeText(askedFrom_));
    lastFlush_ = asked_ = Clock::now();
    ifRange_ = task_->validator();
    const TransferResult result =
        connection_.get(askedFrom_, end_ >= 0 ? end_ - 1 : -1, ifRange_, *this, task_->stopFlag());
    if (!writeFailed_ && result.kind != TransferResult::Stopped && !flush()) break;
    if (writeFailed_ || task_->stopping()) break;
    if (task_->started()) {
      // The block may have shrunk or gone while the transfer ran.
      const auto [claimed, end] = task_->claim(index_, written_);
      if (lost_ || claimed < 0) {
        lost_ = false;
        if (!nextBlock()) return;
        continue;
      }
      end_ = end;
    }
    if (done()) continue;

    std::string why;
    switch (result.kind) {
      case TransferResult::Stopped:
        break;
      case TransferResult::Ended:
        if (verdict_ == ResponsePlan::Fail) {
          task_->fail(thread_, why_);
          return;
        }
        if (verdict_ == ResponsePlan::Changed) {
          task_->fileChanged(thread_, why_);
          return;
        }
        why = why_.empty() ? "the transfer was ended" : why_;
        break;
      case TransferResult::Finished:
        if (end_ < 0 && task_->started()) {  // a response without a length ends by closing
          task_->settleLength(index_);
          return;
        }
        why = "the connection ended at byte " + std::to_string(written_);
        break;
      case TransferResult::Fatal:
        task_->fail(thread_, result.error);
        return;
      case TransferResult::Stalled:
      case TransferResult::Broken:
        why = result.error;
        break;
    }
    if (task_->stopping()) break;
    if (written_ > askedFrom_) failures = 0;  // it moved on: a fresh set of tries
    if (++failures > retries) {
      const std::string giving = "giving up after " + std::to_string(failures) + " tries: " + why;
      // While other connections are left, they take the block over.
      if (task_->leave(index_)) {
        active_ = false;
        index_ = -1;
        task_->message(thread_, DownloadTask::Warning, giving + "; the others go on");
        return;
      }
      task_->fail(thread_, giving);
      break;
    }
    // A server that said when to come back is asked again then, within reason.
    const auto delay = std::chrono::milliseconds(
        retryAfterMs_ >= 0
            ? std::min<int64_t>(retryAfterMs_, std::max(0, task_->tuning().retryAfterLimit))
            : std::min<int64_t>(int64_t(std::max(0, task_->tuning().retryDelay)) << (failures - 1),
                                4000));
    task_->message(thread_, DownloadTask::Warning,
                   "retry " + std::to_string(failures) + " of " + std::to_string(retries) +
                       " from byte " + std::to_string(written_) + " in " +
                       std::to_string(delay.count()) + " ms: " + why);
    // Meanwhile a connection that is free may take the block over.
    const bool handedBack = task_->handBack(index_);
    if (handedBack) index_ = -1;
    task_->pause(delay);
    if (handedBack && !nextBlock()) return;
  }
}

bool BlockRun::onHead(const ResponseHead& head) {
  task_->firstByte(thread_, Clock::now() - asked_);
  // Another connection read on into this block while this one waited: not
  // a byte of the response is wanted.
  if (task_->started() && task_->claim(index_, received_).first < 0) {
    lost_ = true;
    return false;
  }
  const ResponsePlan plan = judgeResponse(head, askedFrom_, task_->knownTotal(), ifRange_);
  if (plan.verdict != ResponsePlan::Use) {
    verdict_ = plan.verdict;
    why_ = plan.why;
    retryAfterMs_ = plan.retryAfterMs;
    return false;
  }
  if (!task_->started()) {
    const std::optional<int64_t> length = task_->acceptFirstResponse(head, plan);
    if (!length) {
      writeFailed_ = true;  // the task has failed already
      return false;
    }
    end_ = *length;
  }
  stream_ = plan.bodyStart;
  responseEnd_ = head.contentLength >= 0 ? plan.bodyStart + head.contentLength : -1;
  std::string text = head.http ? "HTTP " + std::to_string(head.status) : "response";
  if (head.range && head.range->first >= 0)
    text += ", bytes " + std::to_string(head.range->first) + "-" +
            std::to_string(head.range->last) + "/" +
            (head.range->total >= 0 ? std::to_string(head.range->total) : "*");
  else if (plan.total >= 0)
    text += ", " + std::to_string(plan.total) + " bytes";
  if (plan.bodyStart < askedFrom_) text += ", skipping to byte " + std::to_string(askedFrom_);
  task_->message(thread_, DownloadTask::Info, text);
  return !done();
}

bool BlockRun::onBody(const char* data, std::size_t length) {
  if (task_->stopping()) return false;
  RateLimiter& limiter = task_->limiter();
  if (limiter.limited()) task_->pause(limiter.reserve(static_cast<int64_t>(length)));
  if (stream_ < received_) {  // bytes this block already has (a server that ignores Range)
    const auto skip = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(length), received_ - stream_));
    data += skip;
    length -= skip;
    stream_ += static_cast<int64_t>(skip);
  }
  for (;;) {
    std::size_t take = length;
    // The block's end can move down while it runs (a split for an idle
    // connection); what is claimed here is never given away.
    const auto [claimed, end] = task_->claim(index_, received_ + static_cast<int64_t>(length));
    if (claimed >= 0) {
      end_ = end;
      take = static_cast<std::size_t>(std::clamp<int64_t>(claimed - received_, 0, int64_t(take)));
    } else if (task_->started()) {
      lost_ = true;  // taken over while this connection stalled: not a byte more
      return false;
    } else if (end_ >= 0) {
      take = static_cast<std::size_t>(std::min<int64_t>(int64_t(take), end_ - received_));
    }
    if (take > 0) {
      if (buffer_.empty() && take >= kWriteChunk / 2) {
        if (!task_->write(index_, thread_, received_, data, take)) {
          writeFailed_ = true;
          return false;
        }
        received_ += static_cast<int64_t>(take);
        written_ = received_;
        lastFlush_ = Clock::now();
      } else {
        buffer_.insert(buffer_.end(), data, data + take);
        received_ += static_cast<int64_t>(take);
        if ((buffer_.size() >= kWriteChunk || Clock::now() - lastFlush_ >= kFlushInterval) &&
            !flush())
          return false;
      }
      stream_ += static_cast<int64_t>(take);
      data += take;
      length -= take;
    }
    if (end_ < 0 || received_ < end_) return true;
    if (!flush()) return false;
    // The block is complete. A response that ends here too ends normally
    // and keeps its connection for the next request. A longer one reads on
    // into the next block if no other connection has begun that; otherwise
    // the rest is not ours.
    if (responseEnd_ == end_) return true;
    if (!runOn()) return false;
    if (length == 0) return true;
  }
}

bool BlockRun::flush() {
  lastFlush_ = Clock::now();
  if (buffer_.empty()) return true;
  if (!task_->write(index_, thread_, written_, buffer_.data(), buffer_.size())) {
    writeFailed_ = true;
    buffer_.clear();
    received_ = written_;
    return false;
  }
  written_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return true;
}

}  // namespace

void runBlock(std::shared_ptr<DownloadTask> task, int index) {
  int block = index;
  bool active = true;
  // Whatever is thrown (out of memory too) fails the task, never the program.
  const auto failed = [&](const char* what) noexcept {
    try {
      task->fail(index, std::string("the connection failed: ") + what);
    } catch (...) {
      task->fail(index, std::string());
    }
  };
  try {
    BlockRun run(task, index);
    try {
      run.run();
    } catch (const std::exception& e) {
      failed(e.what());
    } catch (...) {
      failed("an unforeseen error");
    }
    block = run.block();
    active = run.active();
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (...) {
    failed("an unforeseen error");
  }
  task->releaseBlock(block);
  // After the connection's handles are gone.
  task->workerEnded(active);
}

}  // namespace vumbrel::engine
