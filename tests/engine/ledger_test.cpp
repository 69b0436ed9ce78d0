// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "block_ledger.h"

namespace vumbrel::engine {
namespace {

// Each case lists the blocks expected as {start, length, written}: the last block takes the
// remainder, so 10 bytes over 3 connections give 3, 3 and 4. One byte over 2 connections gives a
// single block, and an empty file still gets one zero-length block.
TEST(SplitBlocks, CoversTheFileExactlyInNearlyEqualBlocks) {
  struct Case {
    int64_t total;
    int connections;
    std::vector<TaskBlock> blocks;
  } cases[] = {
      {10, 2, {{0, 5, 0}, {5, 5, 0}}},
      {10, 3, {{0, 3, 0}, {3, 3, 0}, {6, 4, 0}}},
      {1, 2, {{0, 1, 0}}},
      {0, 2, {{0, 0, 0}}},
      {7, 1, {{0, 7, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitBlocks(c.total, c.connections), c.blocks) << c.total << "/" << c.connections;
    // firstBlockLength must agree with the length of the first block that splitBlocks produces for
    // the same total and count.
    EXPECT_EQ(firstBlockLength(c.total, c.connections), c.blocks.front().length);
  }
  // A size past 2^62 split 64 ways must still give blocks that each start where the previous one
  // ended and that add up to exactly the total, so no step may overflow or drop bytes to rounding.
  const int64_t huge = (int64_t(1) << 62) + 12345;
  const std::vector<TaskBlock> blocks = splitBlocks(huge, 64);
  ASSERT_EQ(blocks.size(), 64u);
  int64_t at = 0;
  for (const TaskBlock& b : blocks) {
    EXPECT_EQ(b.start, at);
    at += b.length;
  }
  EXPECT_EQ(at, huge);
}

// One step against the ledger and what it must answer.
struct Step {
  enum Op { Out, Write, In, Complete, Split, Claim, SplitOff, RunOn } op;
  int index = 0;
  int64_t a = 0;  // Write: offset; Split: minRemaining; Claim: up to; SplitOff: far length
  int64_t b = 0;  // Write: bytes; Claim: the claimed end
  // Whether the call must succeed; for Split and SplitOff it is derived from whether the expected
  // new index is non-negative.
  bool ok = true;
  ByteRange range = {};  // Out, RunOn: the range handed over
  int splitIndex = -1;   // Split, SplitOff: the new block's index; RunOn: the block read on into
  bool whole = false;    // Split: every unclaimed byte
};

// One case runs its steps in order against a single freshly planned ledger, then compares the
// final blocks, the reported total and complete().
struct LedgerCase {
  const char* name;
  int64_t total;
  int connections;
  std::vector<Step> steps;
  std::vector<TaskBlock> blocks;  // afterwards
  // The total the ledger reports at the end: with an unknown size (-1) it becomes the written
  // length once the block completes (777 in that case), and 0 where the block never completes.
  int64_t totalAfter;
  bool complete;
};

// The helpers fill Step in declaration order (op, index, a, b, ok, range, splitIndex, whole), so
// each one passes only the fields its operation uses.
Step out(int i, ByteRange r) { return {Step::Out, i, 0, 0, true, r}; }
Step outRefused(int i) { return {Step::Out, i, 0, 0, false}; }
Step write(int i, int64_t at, int64_t n, bool ok = true) { return {Step::Write, i, at, n, ok}; }
Step in(int i, bool ok = true) { return {Step::In, i, 0, 0, ok}; }
Step done(int i, bool ok = true) { return {Step::Complete, i, 0, 0, ok}; }
// A negative expected index means the ledger must refuse the split and return nullopt.
Step split(int64_t min, int made) { return {Step::Split, 0, min, 0, made >= 0, {}, made}; }
// Claim leaves ok at its default; the expected return goes in b, which is -1 in the cases where
// the claim is refused.
Step claim(int i, int64_t upTo, int64_t claimed) { return {Step::Claim, i, upTo, claimed}; }
Step splitWhole(int64_t min, int made) {
  return {Step::Split, 0, min, 0, made >= 0, {}, made, true};
}
Step splitOff(int i, int64_t far, int made) {
  return {Step::SplitOff, i, far, 0, made >= 0, {}, made};
}
// The index of the block that reading runs on into is stored in splitIndex.
Step runOn(int i, int into, ByteRange r) { return {Step::RunOn, i, 0, 0, true, r, into}; }
Step runOnRefused(int i) { return {Step::RunOn, i, 0, 0, false}; }

TEST(BlockLedger, ChecksOutWritesTakesBackCompletesAndSplits) {
  // A worked case: with block 0 at 40 of 50 written and block 1 at 5 written (45 left, from 55),
  // the larger remainder is split. Its far 22 bytes start a new block at 78, and the near part
  // keeps 23, so block 1 becomes 50..78. In the threshold case, 10 bytes left with a minimum of 10
  // is refused; with 9 it splits into 5 and 5 at byte 95.
  const LedgerCase cases[] = {
      {"two connections to the end",
       100,
       2,
       {out(0, {0, 50}), out(1, {50, 100}), write(0, 0, 50), write(1, 50, 30), write(1, 80, 20),
        done(0), done(1)},
       {{0, 50, 50}, {50, 50, 50}},
       100,
       true},
      {"a block is checked out once; a complete one never again",
       100,
       2,
       {out(0, {0, 50}), outRefused(0), write(0, 0, 50), done(0), outRefused(0), outRefused(2),
        outRefused(-1)},
       {{0, 50, 50}, {50, 50, 0}},
       100,
       false},
      {"taken back half written: checked out again from where it stopped",
       100,
       2,
       {out(1, {50, 100}), write(1, 50, 20), in(1), in(1, false), out(1, {70, 100}),
        write(1, 70, 30), done(1)},
       {{0, 50, 0}, {50, 50, 50}},
       100,
       false},
      {"writes out of order, past the end or unowned count nothing",
       100,
       2,
       {write(0, 0, 10, false), out(0, {0, 50}), write(0, 10, 5, false), write(0, 0, 51, false),
        write(0, 0, 50), write(0, 50, 1, false), write(0, 0, -1, false)},
       {{0, 50, 50}, {50, 50, 0}},
       100,
       false},
      {"complete only when whole, and only when checked out",
       100,
       2,
       {done(0, false), out(0, {0, 50}), write(0, 0, 49), done(0, false), write(0, 49, 1), done(0),
        done(0, false)},
       {{0, 50, 50}, {50, 50, 0}},
       100,
       false},
      {"unknown size: one block whose length is what was written",
       -1,
       2,
       {out(0, {0, -1}), write(0, 0, 700), write(0, 700, 77), done(0)},
       {{0, 777, 777}},
       777,
       true},
      {"empty file", 0, 2, {out(0, {0, 0}), done(0)}, {{0, 0, 0}}, 0, true},
      {"split: the far half of the largest remainder becomes a new block",
       100,
       2,
       {out(0, {0, 50}), out(1, {50, 100}), write(0, 0, 50), done(0), write(1, 50, 10), split(0, 2),
        out(2, {80, 100}), write(1, 60, 20), write(1, 80, 1, false), done(1), write(2, 80, 20),
        done(2)},
       {{0, 50, 50}, {50, 30, 30}, {80, 20, 20}},
       100,
       true},
      {"split: the near half keeps the odd byte; the largest remainder is chosen",
       100,
       2,
       {out(0, {0, 50}), write(0, 0, 40), out(1, {50, 100}), write(1, 50, 5), split(10, 2)},
       {{0, 50, 40}, {50, 28, 5}, {78, 22, 0}},
       100,
       false},
      {"split: remainder at the threshold is kept whole, one byte more is split",
       100,
       1,
       {out(0, {0, 100}), write(0, 0, 90), split(10, -1), split(9, 1)},
       {{0, 95, 90}, {95, 5, 0}},
       100,
       false},
      {"split: a block not checked out is split too; the first of equal ones",
       100,
       2,
       {split(0, 2), out(2, {25, 50})},
       {{0, 25, 0}, {50, 50, 0}, {25, 25, 0}},
       100,
       false},
      {"split: nothing left to split",
       2,
       2,
       {out(0, {0, 1}), write(0, 0, 1), done(0), out(1, {1, 2}), write(1, 1, 1), split(0, -1)},
       {{0, 1, 1}, {1, 1, 1}},
       2,
       false},
      {"split: never below what the connection has claimed; the claim stops at the new end",
       100,
       1,
       {out(0, {0, 100}), write(0, 0, 10), claim(0, 60, 60), claim(0, 30, 60), claim(1, 50, -1),
        split(0, 1), claim(0, 100, 80), write(0, 10, 70), write(0, 80, 1, false), done(0),
        out(1, {80, 100}), claim(1, 200, 100)},
       {{0, 80, 80}, {80, 20, 0}},
       100,
       false},
      {"split: a block taken back forgets its claim",
       100,
       1,
       {out(0, {0, 100}), write(0, 0, 10), claim(0, 60, 60), in(0), split(0, 1)},
       {{0, 55, 10}, {55, 45, 0}},
       100,
       false},
      {"split whole: every unclaimed byte goes; the old block ends at its claim",
       100,
       2,
       {out(0, {0, 50}), write(0, 0, 50), done(0), out(1, {50, 100}), write(1, 50, 5),
        claim(1, 60, 60), splitWhole(0, 2), claim(1, 100, 60), write(1, 55, 5), done(1),
        out(2, {60, 100})},
       {{0, 50, 50}, {50, 10, 10}, {60, 40, 0}},
       100,
       false},
      {"split whole: a stalled block with nothing claimed is taken entirely",
       100,
       1,
       {out(0, {0, 100}), splitWhole(0, 1), done(0)},
       {{0, 0, 0}, {0, 100, 0}},
       100,
       false},
      {"split: unknown size",
       -1,
       2,
       {out(0, {0, -1}), write(0, 0, 10), split(0, -1), splitOff(0, 5, -1)},
       {{0, -1, 10}},
       0,
       false},
      {"split off: any share of the unclaimed bytes, never a claimed one, never none",
       100,
       2,
       {out(1, {50, 100}), write(1, 50, 10), claim(1, 70, 70), splitOff(1, 31, -1),
        splitOff(1, 0, -1), splitOff(1, -1, -1), splitOff(1, 24, 2), claim(1, 100, 76),
        splitOff(2, 24, 3), splitOff(0, 50, 4)},
       {{0, 0, 0}, {50, 26, 10}, {76, 0, 0}, {76, 24, 0}, {0, 50, 0}},
       100,
       false},
      {"split off: not a complete block, not one out of range",
       100,
       2,
       {out(0, {0, 50}), write(0, 0, 50), done(0), splitOff(0, 10, -1), splitOff(2, 10, -1),
        splitOff(-1, 10, -1)},
       {{0, 50, 50}, {50, 50, 0}},
       100,
       false},
      {"run on: into the next block that no one holds",
       100,
       2,
       {out(0, {0, 50}), write(0, 0, 50), runOn(0, 1, {50, 100}), outRefused(1), write(1, 50, 50),
        done(1)},
       {{0, 50, 50}, {50, 50, 50}},
       100,
       true},
      {"run on: a waiting connection's block moves to the reader; its claim fails",
       100,
       2,
       {out(0, {0, 50}), out(1, {50, 100}), write(0, 0, 50), runOn(0, 2, {50, 100}),
        claim(1, 60, -1), write(1, 50, 1, false), in(1, false), done(1, false), outRefused(1),
        claim(2, 100, 100), write(2, 50, 50), done(2)},
       {{0, 50, 50}, {50, 0, 0}, {50, 50, 50}},
       100,
       true},
      {"run on: not into a block its connection has begun, nor past a block not whole",
       100,
       2,
       {out(0, {0, 50}), out(1, {50, 100}), runOnRefused(0), write(0, 0, 50), claim(1, 51, 51),
        runOnRefused(0), runOnRefused(1), done(0), runOnRefused(0)},
       {{0, 50, 50}, {50, 50, 0}},
       100,
       false},
      {"run on: not into a block with bytes written, nor past the last block",
       100,
       2,
       {out(1, {50, 100}), write(1, 50, 5), in(1), out(0, {0, 50}), write(0, 0, 50),
        runOnRefused(0), out(1, {55, 100}), write(1, 55, 45), runOnRefused(1)},
       {{0, 50, 50}, {50, 50, 50}},
       100,
       false},
      {"run on: into the far part of a split, past an emptied block",
       100,
       1,
       {out(0, {0, 100}), write(0, 0, 40), split(0, 1), out(1, {70, 100}), write(0, 40, 30),
        runOn(0, 2, {70, 100}), claim(1, 80, -1), write(2, 70, 30), done(2)},
       {{0, 70, 70}, {70, 0, 0}, {70, 30, 30}},
       100,
       true},
  };
  // Each case gets its own ledger and plan, so no state carries over from the case before.
  for (const LedgerCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockLedger ledger;
    ledger.plan(c.total, c.connections);
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      // Tracing the step's position makes a failed expectation name which step of which case went
      // wrong.
      SCOPED_TRACE("step " + std::to_string(s));
      switch (step.op) {
        case Step::Out: {
          const std::optional<ByteRange> r = ledger.checkOut(step.index);
          EXPECT_EQ(r.has_value(), step.ok);
          // The range is compared only when a value came back and one was expected, so a wrong
          // has_value is reported once and an empty optional is never dereferenced.
          if (r && step.ok) {
            EXPECT_EQ(*r, step.range);
          }
          break;
        }
        case Step::Write:
          EXPECT_EQ(ledger.addWritten(step.index, step.a, step.b), step.ok);
          break;
        case Step::In:
          EXPECT_EQ(ledger.checkIn(step.index), step.ok);
          break;
        case Step::Complete:
          EXPECT_EQ(ledger.markComplete(step.index), step.ok);
          break;
        case Step::Claim:
          // claim returns the end it actually granted, which can be less than asked for or -1 when
          // refused, so it is compared straight against b.
          EXPECT_EQ(ledger.claim(step.index, step.a), step.b);
          break;
        case Step::Split:
          // splitLargest takes the minimum remainder and whether to split off every unclaimed
          // byte, and returns the new block's index or nullopt.
          EXPECT_EQ(ledger.splitLargest(step.a, step.whole),
                    step.ok ? std::optional<int>(step.splitIndex) : std::nullopt);
          break;
        case Step::SplitOff:
          EXPECT_EQ(ledger.splitOff(step.index, step.a),
                    step.ok ? std::optional<int>(step.splitIndex) : std::nullopt);
          break;
        case Step::RunOn: {
          using Next = std::optional<std::pair<int, ByteRange>>;
          // runOn answers with the index of the block now being read into and the range handed
          // over, or nullopt when refused.
          EXPECT_EQ(ledger.runOn(step.index),
                    step.ok ? Next(std::pair{step.splitIndex, step.range}) : std::nullopt);
          break;
        }
      }
    }
    const TaskState state = ledger.state();
    EXPECT_EQ(state.blocks, c.blocks);
    EXPECT_EQ(state.totalSize, c.totalAfter);
    EXPECT_EQ(ledger.complete(), c.complete);
    // The blocks always tile the file without gap or overlap (an emptied
    // block sits before the one that took its bytes).
    int64_t at = 0;
    // Ordering by start, then by length, puts a zero-length block ahead of a block at the same
    // offset. For example, {70, 0, 0} comes before {70, 30, 30}, so the walk below sees neither a
    // gap nor an overlap.
    for (const TaskBlock& b : [&] {
           std::vector<TaskBlock> sorted = state.blocks;
           std::sort(sorted.begin(), sorted.end(), [](const TaskBlock& x, const TaskBlock& y) {
             return x.start != y.start ? x.start < y.start : x.length < y.length;
           });
           return sorted;
         }()) {
      EXPECT_EQ(b.start, at);
      at += b.length;
    }
    // With an unknown size there is no planned end to reach, so only the tiling is checked.
    if (c.total >= 0) {
      EXPECT_EQ(at, c.total);
    }
  }
}

// farShare splits the bytes left between a busy near connection and a new far one so that both
// finish together. With 1000 left, paces of 10 and a lead of 20, the near one takes 600 (60 s) and
// the far one 400 (40 s plus the 20 s lead). With a lead of 150, the near one would finish all
// 1000 in 100 s on its own, so the far one gets 0.
TEST(FarShare, LetsBothConnectionsEndTogether) {
  const int64_t MiB = 1024 * 1024;
  struct Case {
    const char* name;
    int64_t left;
    double nearPace, farPace, lead;
    // The number of bytes expected for the far connection.
    int64_t far;
  } cases[] = {
      {"equal paces, no lead: the far half", 100, 10, 10, 0, 50},
      {"unknown paces: the far half, the near one keeps the odd byte", 101, 0, 0, 0, 50},
      {"unknown near pace: the far half whatever the far pace", 101, -1, 50, 1, 50},
      {"unknown far pace: taken as the near one", 100, 10, 0, 0, 50},
      {"a busy connection at 2 MiB/s, an idle one at 8: four fifths", 6 * MiB, 2.0 * MiB, 8.0 * MiB,
       0, 6 * MiB * 4 / 5},
      {"a busy connection at 8 MiB/s, an idle one at 2: one fifth", 6 * MiB, 8.0 * MiB, 2.0 * MiB,
       0, 6 * MiB / 5},
      {"the lead: the busy one goes on until the far one's first byte", 1000, 10, 10, 20, 400},
      {"a busy connection that ends within the lead gives nothing", 1000, 10, 10, 150, 0},
      {"exactly within the lead", 1000, 10, 10, 100.0, 0},
      {"a negative lead counts as none", 100, 10, 10, -5, 50},
      {"nothing left", 0, 10, 10, 0, 0},
      {"a far connection far faster than the near one takes nearly all", 1000, 1, 1e9, 0, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t far = farShare(c.left, c.nearPace, c.farPace, c.lead);
    EXPECT_EQ(far, c.far);
    EXPECT_GE(far, 0);
    // Whatever the paces, the share is never negative and never more than what is left.
    EXPECT_LE(far, std::max<int64_t>(0, c.left));
    if (far > 0 && c.nearPace > 0 && c.farPace > 0) {
      // Both end together, to within a byte of either pace.
      const double nearEnd = static_cast<double>(c.left - far) / c.nearPace;
      const double farEnd = std::max(0.0, c.lead) + static_cast<double>(far) / c.farPace;
      EXPECT_NEAR(nearEnd, farEnd, 1 / c.nearPace + 1 / c.farPace);
    }
  }
}

// With 1000 bytes and 200 written, the 800 remaining are halved: block 0 must now stop at 600, and
// the new block 1 covers 600..1000.
TEST(BlockLedger, SplitMovesTheEndACheckedOutConnectionMustStopAt) {
  BlockLedger ledger;
  ledger.plan(1000, 1);
  ASSERT_EQ(ledger.checkOut(0), (ByteRange{0, 1000}));
  ASSERT_TRUE(ledger.addWritten(0, 0, 200));
  EXPECT_EQ(ledger.endOf(0), 1000);
  ASSERT_EQ(ledger.splitLargest(100), 1);
  EXPECT_EQ(ledger.endOf(0), 600);
  EXPECT_EQ(ledger.endOf(1), 1000);
  EXPECT_TRUE(ledger.checkedOut(0));
  EXPECT_FALSE(ledger.checkedOut(1));
  EXPECT_EQ(ledger.written(), 200);
  // Block 1 is the only block not checked out, so it is the free one.
  EXPECT_EQ(ledger.freeBlock(), 1);
  EXPECT_EQ(ledger.largestRemaining(), (std::pair<int, int64_t>{0, 400}));  // the first of equals
  // A new plan starts over.
  ledger.plan(10, 2);
  EXPECT_EQ(ledger.state(), (TaskState{10, {{0, 5, 0}, {5, 5, 0}}}));
  // After clear the ledger holds no blocks, and an empty ledger does not count as complete.
  ledger.clear();
  EXPECT_EQ(ledger.count(), 0);
  EXPECT_FALSE(ledger.complete());
}

}  // namespace
}  // namespace vumbrel::engine
