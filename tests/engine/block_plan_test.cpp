// SPDX-License-Identifier: MIT
#include "block_plan.h"

#include <gtest/gtest.h>

namespace vumbrel::engine {
namespace {

TEST(ContentRange, ParsesTheThreeFormsAndRejectsTheRest) {
  // Surrounding whitespace and the trailing CRLF of a raw header line are tolerated. A total of
  // 5000000000 needs more than 32 bits and must come back intact.
  auto r = parseContentRange(" bytes 0-99/5000000000\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 0);
  EXPECT_EQ(r->last, 99);
  EXPECT_EQ(r->total, 5000000000);
  r = parseContentRange("bytes 5-9/*");
  ASSERT_TRUE(r);
  // An unknown total written as "*" is reported as -1.
  EXPECT_EQ(r->total, -1);
  r = parseContentRange("bytes */0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, -1);
  EXPECT_EQ(r->total, 0);
  // Rejected in turn: empty input, no range, last before first, last not below the total, a unit
  // other than bytes, a range-less form without a total, a negative first and a non-numeric last.
  for (const char* bad : {"", "bytes", "bytes 9-5/10", "bytes 0-10/10", "items 0-1/2", "bytes */*",
                          "bytes -1-5/10", "bytes 0-x/10"})
    EXPECT_FALSE(parseContentRange(bad)) << bad;
}

// Each case gives the response head, the offset the request asked from and the total known so far
// (-1 for none). In the head, the first field false marks a non-HTTP answer and the last field is
// the content length.
TEST(JudgeResponse, UsesRetriesOrFailsAsTheStatusAndSizeSay) {
  const ContentRange part{100, 199, 1000};
  struct Case {
    const char* name;
    ResponseHead head;
    int64_t from, known;
    ResponsePlan::Verdict verdict;
    int64_t bodyStart, total;
    bool ranged;
  } cases[] = {
      {"206 as asked", {true, 206, part, 100}, 100, 1000, ResponsePlan::Use, 100, 1000, true},
      {"206 earlier start", {true, 206, part, 100}, 150, 1000, ResponsePlan::Use, 100, 1000, true},
      {"206 later start", {true, 206, part, 100}, 50, 1000, ResponsePlan::Fail, 0, -1, false},
      {"206 other size", {true, 206, part, 100}, 100, 999, ResponsePlan::Fail, 0, -1, false},
      {"206 without range",
       {true, 206, std::nullopt, 100},
       0,
       -1,
       ResponsePlan::Fail,
       0,
       -1,
       false},
      {"200 ignores range",
       {true, 200, std::nullopt, 1000},
       100,
       1000,
       ResponsePlan::Use,
       0,
       1000,
       false},
      {"200 no length", {true, 200, std::nullopt, -1}, 0, -1, ResponsePlan::Use, 0, -1, false},
      {"200 other size", {true, 200, std::nullopt, 5}, 0, 1000, ResponsePlan::Fail, 0, -1, false},
      {"416 empty file",
       {true, 416, ContentRange{-1, -1, 0}, 0},
       0,
       -1,
       ResponsePlan::Use,
       0,
       0,
       true},
      {"416 otherwise",
       {true, 416, ContentRange{-1, -1, 10}, 0},
       0,
       -1,
       ResponsePlan::Fail,
       0,
       -1,
       false},
      {"404", {true, 404, std::nullopt, 9}, 0, -1, ResponsePlan::Fail, 0, -1, false},
      {"503", {true, 503, std::nullopt, 9}, 0, -1, ResponsePlan::Retry, 0, -1, false},
      {"429", {true, 429, std::nullopt, 9}, 0, -1, ResponsePlan::Retry, 0, -1, false},
      {"ftp resume", {false, 150, std::nullopt, 900}, 100, -1, ResponsePlan::Use, 100, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResponsePlan plan = judgeResponse(c.head, c.from, c.known);
    EXPECT_EQ(plan.verdict, c.verdict);
    // Every verdict but Use must give a reason in why. The position and total fields are checked
    // only for Use.
    if (plan.verdict != ResponsePlan::Use) {
      EXPECT_FALSE(plan.why.empty());
      continue;
    }
    EXPECT_EQ(plan.bodyStart, c.bodyStart);
    EXPECT_EQ(plan.total, c.total);
    EXPECT_EQ(plan.ranged, c.ranged);
  }
}

// A later request carries If-Range with the first answer's validator.
TEST(JudgeResponse, AValidatorTellsAChangedFileFromAServerThatIgnoresRanges) {
  // Both sizes are judged against a known total of 1000. otherTotal lets a size mismatch be tested
  // against a changed validator.
  const ContentRange part{100, 199, 1000}, otherTotal{100, 199, 2000};
  const std::string etag = "\"v1\"", date = "Wed, 01 Jan 2025 00:00:01 GMT";
  struct Case {
    const char* name;
    ResponseHead head;
    std::string validator;
    ResponsePlan::Verdict verdict;
  } cases[] = {
      {"206 same ETag", {.status = 206, .range = part, .etag = etag}, etag, ResponsePlan::Use},
      {"206 without ETag", {.status = 206, .range = part}, etag, ResponsePlan::Use},
      {"206 other ETag",
       {.status = 206, .range = part, .etag = "\"v2\""},
       etag,
       ResponsePlan::Changed},
      {"206 other ETag, other size",
       {.status = 206, .range = otherTotal, .etag = "\"v2\""},
       etag,
       ResponsePlan::Fail},
      {"200 same ETag: ranges ignored",
       {.status = 200, .range = std::nullopt, .contentLength = 1000, .etag = etag},
       etag,
       ResponsePlan::Use},
      {"200 other ETag",
       {.status = 200, .range = std::nullopt, .contentLength = 1000, .etag = "\"v2\""},
       etag,
       ResponsePlan::Changed},
      {"200 without ETag",
       {.status = 200, .range = std::nullopt, .contentLength = 1000},
       etag,
       ResponsePlan::Changed},
      {"200 other ETag, other size",
       {.status = 200, .range = std::nullopt, .contentLength = 999, .etag = "\"v2\""},
       etag,
       ResponsePlan::Fail},
      {"200 same Last-Modified",
       {.status = 200, .range = std::nullopt, .contentLength = 1000, .lastModified = date},
       date,
       ResponsePlan::Use},
      {"200 other Last-Modified",
       {.status = 200,
        .range = std::nullopt,
        .contentLength = 1000,
        .lastModified = "Wed, 01 Jan 2025 00:00:02 GMT"},
       date,
       ResponsePlan::Changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case asks from byte 100 of a known 1000-byte file.
    const ResponsePlan plan = judgeResponse(c.head, 100, 1000, c.validator);
    EXPECT_EQ(plan.verdict, c.verdict) << plan.why;
    if (plan.verdict == ResponsePlan::Use) {
      // A 206 body starts at the requested 100. A 200 carries the whole file, so its body starts
      // at 0.
      EXPECT_EQ(plan.bodyStart, c.head.status == 206 ? 100 : 0);
    }
  }
}

}  // namespace
}  // namespace vumbrel::engine
