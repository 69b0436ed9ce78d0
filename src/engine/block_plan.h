// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vumbrel::engine {

// A "Content-Range" value: "bytes a-b/t", "bytes a-b/*" or "bytes */t".
// first and last are -1 for the "*/t" form, total is -1 for "/*".
struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// What one response said before its body.
struct ResponseHead {
  bool http = true;  // false for FTP and the like: no status to judge
  long status = 0;
  std::optional<ContentRange> range;  // a parsed Content-Range header, if any
  int64_t contentLength = -1;         // -1 when not told
  int64_t retryAfterMs = -1;          // a Retry-After header's wait, -1 when none
  std::string etag = {};              // the ETag header's value, "" when none
  std::string lastModified = {};      // the Last-Modified header's value, "" when none
  std::string contentType = {};       // the Content-Type header's value, "" when none
};

// What identifies this version of the file for If-Range: the strong ETag,
// else Last-Modified, else "" (a weak ETag cannot be used).
std::string validatorOf(const ResponseHead& head);

// How a connection uses a response to a request for bytes from `askedFrom`
// on, for a task whose size is `knownTotal` (-1 while unknown).
struct ResponsePlan {
  // Changed: the file is not the one the task began with.
  enum Verdict { Use, Retry, Fail, Changed } verdict = Fail;
  int64_t bodyStart = 0;      // the file offset of the body's first byte
  int64_t total = -1;         // the file size this response tells, -1 if none
  bool ranged = false;        // the server answered the range
  std::string why;            // for Retry and Fail: a readable reason
  int64_t retryAfterMs = -1;  // for Retry: the wait the server asked for, -1 when none
};
// A Retry-After value (delay seconds or an HTTP date) as a wait in ms from
// `nowSeconds` (seconds since the epoch); -1 when it cannot be read.
int64_t parseRetryAfter(std::string_view value, int64_t nowSeconds);

// `validator`, when not empty, is the If-Range value the request carried: a
// whole body then (unless it names that same version), or a part of another
// version, means Changed; Fail when the other version's size is told and
// differs from `knownTotal`.
ResponsePlan judgeResponse(const ResponseHead& head, int64_t askedFrom, int64_t knownTotal,
                           const std::string& validator = {});

}  // namespace vumbrel::engine
