// SPDX-License-Identifier: MIT
#include "engine/task_data.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace vumbrel {
namespace {

// The total is five times 2^32 bytes, so a 32-bit cut anywhere in encoding, decoding or item
// lookup would change the answers below.
TEST(TaskData, RoundTripsAndAnswersBothItems) {
  const int64_t big = int64_t(5) << 32;  // past 4 GiB
  TaskState state{big, {{0, big / 2, big / 2}, {big / 2, big / 2, 123}}};
  const std::string bytes = encodeTaskData(state);
  EXPECT_EQ(decodeTaskData(bytes), state);
  EXPECT_EQ(getTaskDataItem(nullptr, bytes, ItemTotalSize, 0), big);
  // Downloaded is the sum of every block's third field: big / 2 from the first block plus 123 from
  // the second.
  EXPECT_EQ(getTaskDataItem(nullptr, bytes, ItemDownloaded, 0), big / 2 + 123);
  // An item number outside the known ones gives -1, the same answer as bytes that cannot be
  // decoded.
  EXPECT_EQ(getTaskDataItem(nullptr, bytes, 7, 0), -1);
}

TEST(TaskData, UndecodableBytesGiveMinusOne) {
  const std::string good = encodeTaskData({10, {{0, 10, 4}}});
  std::string badMagic = good;
  badMagic[0] = 'X';
  // This block's third field (11) is larger than its second (10). It still encodes, but reading
  // any item from it must fail.
  std::string overDone = encodeTaskData({10, {{0, 10, 11}}});
  const std::string cases[] = {"",
                               "VTD1",
                               good.substr(0, good.size() - 1),
                               good + "x",
                               badMagic,
                               overDone,
                               std::string("VTD1\0\0\0\0\0\0\0\x80\0\0\0\0", 16)};
  // Each case must fail both items alike, so no item can be read from bytes that do not decode as
  // a whole.
  for (const std::string& bytes : cases) {
    EXPECT_EQ(getTaskDataItem(nullptr, bytes, ItemTotalSize, 0), -1);
    EXPECT_EQ(getTaskDataItem(nullptr, bytes, ItemDownloaded, 0), -1);
  }
}

TEST(TaskData, NoBlocksYetMeansNothingDownloaded) {
  const std::string bytes = encodeTaskData({0, {}});
  EXPECT_EQ(getTaskDataItem(nullptr, bytes, ItemTotalSize, 0), 0);
  // With no blocks the downloaded sum is zero, not -1, so an empty block list is valid data.
  EXPECT_EQ(getTaskDataItem(nullptr, bytes, ItemDownloaded, 0), 0);
}

}  // namespace
}  // namespace vumbrel
