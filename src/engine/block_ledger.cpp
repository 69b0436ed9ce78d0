// SPDX-License-Identifier: MIT
#include "block_ledger.h"

#include <algorithm>

namespace vumbrel::engine {

// The count is the connections, capped at one block per byte and never below 1. Block 0 of
// splitBlocks has exactly this floor length: total 10 over 3 connections gives 3.
int64_t firstBlockLength(int64_t total, int connections) {
  const int64_t count = std::max<int64_t>(1, std::min<int64_t>(connections, total));
  return total / count;
}

std::vector<TaskBlock> splitBlocks(int64_t total, int connections) {
  const int64_t count = std::max<int64_t>(1, std::min<int64_t>(connections, total));
  std::vector<TaskBlock> blocks;
  blocks.reserve(static_cast<size_t>(count));
  // Block i ends where block i+1 starts: i*total/count, computed without
  // overflow for sizes far beyond 4 GiB.
  const int64_t base = total / count, extra = total % count;
  for (int64_t i = 0; i < count; ++i) {
    // Total 10, count 3: base 3, extra 1, so the starts are 0, 3 and 6 and the ends 3, 6 and 10,
    // giving lengths 3, 3 and 4. A total of 0 yields one block of length 0.
    const int64_t start = i * base + (i * extra) / count;
    const int64_t end = (i + 1) * base + ((i + 1) * extra) / count;
    blocks.push_back({start, end - start, 0});
  }
  return blocks;
}

// Left 1000, nearPace 100, farPace 300, lead 2: the rest is 800, so the far connection gets 600.
// With no near pace the split is even; an unknown far pace is taken as equal to the near one.
int64_t farShare(int64_t left, double nearPace, double farPace, double lead) {
  if (left <= 0) return 0;
  if (nearPace <= 0) return left / 2;
  if (farPace <= 0) farPace = nearPace;
  // The busy connection gets nearPace * lead further before the idle one's
  // first byte; the rest is shared in proportion to the two paces.
  const double rest = static_cast<double>(left) - nearPace * std::max(0.0, lead);
  if (rest <= 0) return 0;
  const double far = rest * farPace / (nearPace + farPace);
  return std::clamp<int64_t>(static_cast<int64_t>(far), 0, left);
}

void BlockLedger::plan(int64_t total, int connections) {
  entries_.clear();
  // An unknown size becomes one open-ended block (length -1); total_ stays 0 until markComplete
  // learns it.
  if (total < 0) {
    total_ = 0;
    entries_.push_back({{0, -1, 0}});
    return;
  }
  total_ = total;
  for (const TaskBlock& b : splitBlocks(total, connections)) entries_.push_back({b});
}

void BlockLedger::planBlocks(const std::vector<int64_t>& lengths) {
  entries_.clear();
  total_ = 0;
  for (const int64_t length : lengths) {
    entries_.push_back({{total_, length, 0}});
    total_ += length;
  }
}

void BlockLedger::clear() {
  total_ = 0;
  entries_.clear();
}

BlockLedger::Entry* BlockLedger::entry(int index) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(index)];
}

// A block that is already out or complete is refused. The range starts after what is written and
// ends at -1 for an open-ended block.
std::optional<ByteRange> BlockLedger::checkOut(int index) {
  Entry* e = entry(index);
  if (!e || e->out || e->complete) return std::nullopt;
  e->out = true;
  e->claimed = e->block.start + e->block.done;
  return ByteRange{e->block.start + e->block.done, endOf(index)};
}

int64_t BlockLedger::claim(int index, int64_t upTo) {
  Entry* e = entry(index);
  if (!e || !e->out) return -1;
  const int64_t end = endOf(index);
  // Claimed only grows, and never past a known end.
  e->claimed = std::max(e->claimed, end >= 0 ? std::min(upTo, end) : upTo);
  return e->claimed;
}

// The first byte that is neither written nor claimed by the holding connection.
int64_t BlockLedger::unclaimedFrom(const Entry& e) {
  const int64_t written = e.block.start + e.block.done;
  return e.out ? std::max(written, e.claimed) : written;
}

std::optional<std::pair<int, int64_t>> BlockLedger::largestRemaining() const {
  int best = -1;
  int64_t most = 0;
  for (int i = 0; i < count(); ++i) {
    const Entry& e = entries_[static_cast<size_t>(i)];
    if (e.complete || e.block.length < 0) continue;
    const int64_t left = e.block.start + e.block.length - unclaimedFrom(e);
    if (left > most) {
      most = left;
      best = i;
    }
  }
  if (best < 0) return std::nullopt;
  return std::pair{best, most};
}

int BlockLedger::freeBlock() const {
  for (int i = 0; i < count(); ++i) {
    const Entry& e = entries_[static_cast<size_t>(i)];
    if (!e.out && !e.complete) return i;
  }
  return -1;
}

bool BlockLedger::addWritten(int index, int64_t offset, int64_t bytes) {
  Entry* e = entry(index);
  // Writes must be contiguous: the offset must be exactly the current end of what is written, and
  // they may not run past a known length.
  if (!e || !e->out || bytes < 0 || offset != e->block.start + e->block.done) return false;
  if (e->block.length >= 0 && e->block.done + bytes > e->block.length) return false;
  e->block.done += bytes;
  return true;
}

bool BlockLedger::checkIn(int index) {
  Entry* e = entry(index);
  if (!e || !e->out) return false;
  e->out = false;
  // Claims beyond what was written are dropped, so the rest can be handed out again.
  e->claimed = e->block.start + e->block.done;
  return true;
}

bool BlockLedger::markComplete(int index) {
  Entry* e = entry(index);
  if (!e || !e->out) return false;
  // For an open-ended block, what was received becomes both its length and the ledger's total.
  if (e->block.length < 0) {
    e->block.length = e->block.done;
    total_ = e->block.start + e->block.done;
  } else if (e->block.done != e->block.length) {
    return false;
  }
  e->out = false;
  e->complete = true;
  return true;
}

std::optional<int> BlockLedger::splitLargest(int64_t minRemaining, bool whole) {
  const std::optional<std::pair<int, int64_t>> largest = largestRemaining();
  if (!largest || largest->second <= std::max<int64_t>(minRemaining, 1)) return std::nullopt;
  const int64_t left = largest->second;
  // Left 7 moves 3 bytes to a new block and the near part keeps 4; with whole set, all 7 are
  // moved.
  return splitOff(largest->first, whole ? left : left / 2);  // the near half keeps the odd byte
}

std::optional<int> BlockLedger::splitOff(int index, int64_t farLength) {
  Entry* e = entry(index);
  if (!e || e->complete || e->block.length < 0 || farLength <= 0) return std::nullopt;
  const int64_t end = e->block.start + e->block.length;
  // The far part may not include bytes already written or claimed.
  if (farLength > end - unclaimedFrom(*e)) return std::nullopt;
  const TaskBlock far{end - farLength, farLength, 0};
  e->block.length = far.start - e->block.start;
  // The new entry is not out, and nothing of it is claimed.
  entries_.push_back({far, false, false, far.start});
  return count() - 1;
}

std::optional<std::pair<int, ByteRange>> BlockLedger::runOn(int index) {
  Entry* e = entry(index);
  if (!e || !e->out || e->block.length < 0 || e->block.done != e->block.length) return std::nullopt;
  const int64_t at = e->block.start + e->block.length;
  int next = -1;
  for (int i = 0; i < count() && next < 0; ++i) {
    const Entry& n = entries_[static_cast<size_t>(i)];
    // Only a block whose first byte is still untouched can be run into, so a connection that has
    // just finished continues at the same offset.
    if (i != index && !n.complete && n.block.start == at && n.block.length != 0 &&
        unclaimedFrom(n) == at)
      next = i;
  }
  if (next < 0) return std::nullopt;
  e->out = false;
  e->complete = true;
  Entry& n = entries_[static_cast<size_t>(next)];
  // The original entry becomes a complete zero-length block, and a copy of its range is checked
  // out to the calling connection instead.
  if (n.out) {
    // Taken from a connection that has received nothing of it yet.
    const TaskBlock moved = n.block;
    n.block.length = 0;
    n.out = false;
    n.complete = true;
    entries_.push_back({moved, false, false, moved.start});
    next = count() - 1;
  }
  const std::optional<ByteRange> range = checkOut(next);
  return std::pair{next, *range};
}

int64_t BlockLedger::endOf(int index) const {
  const TaskBlock& b = entries_.at(static_cast<size_t>(index)).block;
  return b.length >= 0 ? b.start + b.length : -1;
}

bool BlockLedger::complete() const {
  // An empty ledger is never complete; otherwise every entry must be whole and their sum must
  // equal the total.
  if (entries_.empty()) return false;
  int64_t sum = 0;
  for (const Entry& e : entries_) {
    if (!e.complete || e.block.length < 0 || e.block.done != e.block.length) return false;
    sum += e.block.done;
  }
  return sum == total_;
}

int64_t BlockLedger::written() const {
  int64_t sum = 0;
  for (const Entry& e : entries_) sum += e.block.done;
  return sum;
}

TaskState BlockLedger::state() const {
  TaskState s;
  s.totalSize = total_;
  for (const Entry& e : entries_) s.blocks.push_back(e.block);
  return s;
}

}  // namespace vumbrel::engine
