// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/task_data.h"

namespace vumbrel::engine {

// The blocks of a file of `total` bytes split for `connections` connections:
// min(connections, total) blocks (at least one) of nearly equal length, in
// order, covering the file exactly. The first block is
// firstBlockLength(total, connections) long.
std::vector<TaskBlock> splitBlocks(int64_t total, int connections);
int64_t firstBlockLength(int64_t total, int connections);

// How many of the `left` bytes a busy connection has yet to receive an idle
// connection takes over, so that both end together: the busy one receives
// `nearPace` bytes per second; the idle one `farPace` once its first byte
// arrives, `lead` seconds after its request (the busy one goes on
// meanwhile). A pace <= 0 is unknown: the far pace is then taken to equal
// the near one, and with the near pace unknown the far half is taken (left
// / 2, the near half keeping the odd byte). 0 when the busy connection
// alone ends within the lead. Never more than `left`.
int64_t farShare(int64_t left, double nearPace, double farPace, double lead);

// The bytes [from, to) of the file that one connection owns; to is -1 while
// the file's size is unknown.
struct ByteRange {
  int64_t from = 0;
  int64_t to = -1;
  bool operator==(const ByteRange&) const = default;
};

// The bookkeeping of one task's blocks: which are checked out to a
// connection, how much of each is written, which are complete. A connection
// asks the ledger; it never keeps its own idea of a block's end, since a
// split moves it. Not thread-safe: the task guards it with its lock.
class BlockLedger {
 public:
  // Lays the file out for `connections` connections (splitBlocks). A total
  // < 0 (not told) gives one block of unknown length. Replaces any earlier
  // plan; nothing is checked out afterwards.
  void plan(int64_t total, int connections);
  // Lays the file out as blocks of the given lengths, in order (the
  // segments of a stream); never split. Nothing is checked out afterwards.
  void planBlocks(const std::vector<int64_t>& lengths);
  // Forgets the plan: no blocks, total 0.
  void clear();

  int count() const { return static_cast<int>(entries_.size()); }
  // The file size (0 while unknown).
  int64_t total() const { return total_; }
  TaskBlock block(int index) const { return entries_.at(static_cast<size_t>(index)).block; }

  // If block `index` exists, is not checked out and not complete, hands its
  // unwritten remainder to the caller and returns it. Otherwise returns
  // nullopt and changes nothing.
  std::optional<ByteRange> checkOut(int index);
  // Claims the bytes of checked-out block `index` up to the offset `upTo`
  // for its connection, which has received (or is about to receive) them:
  // never past the block's end, and never back. Returns the claimed end, or
  // -1 for a block that is not checked out. A split never cuts below a claim.
  int64_t claim(int index, int64_t upTo);
  // Counts `bytes` written at `offset` into checked-out block `index`. The
  // bytes must continue the block exactly where its written part ends and
  // must not pass its end; otherwise returns false and counts nothing.
  bool addWritten(int index, int64_t offset, int64_t bytes);
  // Takes back a checked-out block that is not complete. The bytes written
  // stay counted; the rest can be checked out again. False for a block that
  // is not checked out.
  bool checkIn(int index);
  // Marks checked-out block `index` complete and takes it back. A block of
  // known length must be written to its end; a block of unknown length takes
  // what was written as its length, and the file's size follows. Returns
  // false, changing nothing, when the block is not checked out or not whole.
  bool markComplete(int index);
  // Splits the block with the most unclaimed bytes (see claim; for a block
  // not checked out, the unwritten ones), if it has more than `minRemaining`
  // of them: the far half of that part becomes a new block, appended at the
  // end and not checked out, and the old block ends where the new one begins
  // (a connection on it stops there). Blocks of unknown length are never
  // split. With `whole`, the new block takes every unclaimed byte (for a
  // connection that has stalled) and the old block ends at its claim.
  // Returns the new block's index.
  std::optional<int> splitLargest(int64_t minRemaining, bool whole = false);
  // Splits block `index`'s unclaimed part: its last `farLength` bytes become
  // a new block, appended at the end and not checked out, and block `index`
  // ends where the new one begins (a connection on it stops there). Needs a
  // block of known length that is not complete and 0 < farLength <= its
  // unclaimed bytes; otherwise returns nullopt and changes nothing. Returns
  // the new block's index.
  std::optional<int> splitOff(int index, int64_t farLength);
  // Checked-out block `index` is written to its end and its connection's
  // response runs on past it. When the block that begins there has nothing
  // written and nothing claimed, the connection reads on into it instead of
  // a new request: block `index` is marked complete, and the next block is
  // handed over, checked out to the caller. A next block that no one holds
  // is simply checked out; one checked out to a connection still waiting for
  // its first byte moves whole to a new block (appended, checked out) and
  // its old entry becomes empty (length 0) and complete, so that its
  // connection finds nothing left to claim (claim returns -1). Returns the
  // block the connection continues in and its range; nullopt, changing
  // nothing, when block `index` is not checked out or not whole, or no
  // such next block exists.
  std::optional<std::pair<int, ByteRange>> runOn(int index);
  // The block splitLargest would split and its unclaimed bytes, or nullopt
  // when no block of known length has any left.
  std::optional<std::pair<int, int64_t>> largestRemaining() const;
  // The first block that is neither checked out nor complete, or -1.
  int freeBlock() const;

  // The offset just past the last byte block `index` may receive: its start
  // plus its length, -1 while the length is unknown.
  int64_t endOf(int index) const;
  // The offset up to which block `index`'s connection has claimed bytes.
  int64_t claimedEnd(int index) const {
    return unclaimedFrom(entries_.at(static_cast<size_t>(index)));
  }
  bool checkedOut(int index) const { return entries_.at(static_cast<size_t>(index)).out; }
  bool isComplete(int index) const { return entries_.at(static_cast<size_t>(index)).complete; }
  // True when there is a plan, every block is complete and the blocks cover
  // exactly the file's size.
  bool complete() const;
  int64_t written() const;
  // The task data's view: the size and every block.
  TaskState state() const;

 private:
  struct Entry {
    TaskBlock block;
    bool out = false;
    bool complete = false;
    int64_t claimed = 0;  // offset up to which its connection has claimed bytes
  };
  // Where the unclaimed part of a block begins.
  static int64_t unclaimedFrom(const Entry& e);
  Entry* entry(int index);

  int64_t total_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace vumbrel::engine
