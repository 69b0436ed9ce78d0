// SPDX-License-Identifier: MIT
#include "block_plan.h"

#include <curl/curl.h>

#include <charconv>
#include <string>

namespace vumbrel::engine {
namespace {

// Accepts only text that is wholly a decimal number of at least 0, so "", "12a", an overflowing
// value or "-3" all give false.
bool readInt(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Strips blanks from the front, and also CR and LF from the back, since a header value may still
// carry its line ending.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A size counts as changed only when both sizes are known: with either at -1 nothing can be
// compared.
bool sizeChanged(int64_t told, int64_t knownTotal) {
  return told >= 0 && knownTotal >= 0 && told != knownTotal;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = trim(value);
  if (!value.starts_with("bytes")) return std::nullopt;
  value = trim(value.substr(5));
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view span = trim(value.substr(0, slash)), size = trim(value.substr(slash + 1));
  ContentRange range;
  // A "*" size leaves total at -1.
  if (size != "*" && !readInt(size, range.total)) return std::nullopt;
  if (span == "*") return range.total >= 0 ? std::optional(range) : std::nullopt;
  const size_t dash = span.find('-');
  // A span must read "a-b" with a <= b, and b must lie inside a known total: "bytes 5-4/10" and
  // "bytes 0-10/10" are both refused.
  if (dash == std::string_view::npos || !readInt(span.substr(0, dash), range.first) ||
      !readInt(span.substr(dash + 1), range.last) || range.last < range.first ||
      (range.total >= 0 && range.last >= range.total))
    return std::nullopt;
  return range;
}

int64_t parseRetryAfter(std::string_view value, int64_t nowSeconds) {
  value = trim(value);
  int64_t seconds = 0;
  // Delay seconds become milliseconds, capped at INT64_MAX instead of overflowing: "120" gives
  // 120000.
  if (readInt(value, seconds)) return seconds > INT64_MAX / 1000 ? INT64_MAX : seconds * 1000;
  const std::string date(value);
  // Any other value is read as an HTTP date, whose distance from nowSeconds becomes the wait; a
  // date already past gives 0.
  const time_t when = curl_getdate(date.c_str(), nullptr);
  if (when < 0) return -1;
  return when <= nowSeconds ? 0 : (static_cast<int64_t>(when) - nowSeconds) * 1000;
}

std::string validatorOf(const ResponseHead& head) {
  // Only a quoted ETag is strong; a weak one begins with W/ and falls through to Last-Modified.
  if (head.etag.size() >= 2 && head.etag.front() == '"' && head.etag.back() == '"')
    return head.etag;
  return head.lastModified;
}

ResponsePlan judgeResponse(const ResponseHead& head, int64_t askedFrom, int64_t knownTotal,
                           const std::string& validator) {
  ResponsePlan plan;
  if (!head.http) {  // FTP: the library positions the transfer itself
    plan.verdict = ResponsePlan::Use;
    plan.bodyStart = askedFrom;
    plan.total = head.contentLength >= 0 ? askedFrom + head.contentLength : -1;
    plan.ranged = false;
    if (sizeChanged(plan.total, knownTotal)) {
      plan.verdict = ResponsePlan::Fail;
      plan.why = "the file size changed";
    }
    return plan;
  }
  const long status = head.status;
  const std::string code = "HTTP " + std::to_string(status);
  if (!validator.empty() && status >= 200 && status < 300) {
    // A server that honours If-Range sends the whole body for another
    // version; one that ignores it still names the version it sends. A whole
    // body that names the same version comes from a server that ignores
    // ranges: it is the same file. Without a name it counts as changed.
    const std::string now = validator.front() == '"' ? head.etag : head.lastModified;
    if (status == 206 ? !now.empty() && now != validator : now != validator) {
      // The size was shown once and stays: a new size can only fail.
      const int64_t told =
          status == 206 ? (head.range ? head.range->total : -1) : head.contentLength;
      plan.verdict = sizeChanged(told, knownTotal) ? ResponsePlan::Fail : ResponsePlan::Changed;
      plan.why = "the file changed on the server (" + code + ")";
      if (plan.verdict == ResponsePlan::Fail)
        plan.why += ", to " + std::to_string(told) + " bytes from " + std::to_string(knownTotal);
      return plan;
    }
  }
  if (status == 206) {
    if (!head.range || head.range->first < 0) {
      plan.why = code + " without a usable Content-Range";
      return plan;
    }
    // A body that starts later would leave a gap below it; an earlier start is taken, and its
    // surplus bytes are skipped as they arrive.
    if (head.range->first > askedFrom) {
      plan.why = code + " for a later range than asked";
      return plan;
    }
    plan.bodyStart = head.range->first;
    plan.total = head.range->total;
    plan.ranged = true;
  } else if (status == 416) {
    // Only an empty file answers a range from byte 0 this way.
    if (askedFrom == 0 && head.range && head.range->total == 0 && knownTotal <= 0) {
      plan.verdict = ResponsePlan::Use;
      plan.total = 0;
      plan.ranged = true;
      return plan;
    }
    plan.why = code;
    return plan;
  } else if (status >= 200 && status < 300) {
    // A whole body always starts at byte 0 and is not ranged, whatever was asked.
    plan.bodyStart = 0;
    plan.total = head.contentLength;
  } else {
    plan.why = code;
    // Only a timeout, a rate limit or a server error is worth asking again; any other status stays
    // at the default verdict, Fail.
    if (status == 408 || status == 429 || status >= 500) {
      plan.verdict = ResponsePlan::Retry;
      plan.retryAfterMs = head.retryAfterMs;
    }
    return plan;
  }
  // Reached only by a 206 or a whole body; its size must match a size already known.
  if (sizeChanged(plan.total, knownTotal)) {
    plan.why = "the file size changed from " + std::to_string(knownTotal) + " to " +
               std::to_string(plan.total);
    return plan;
  }
  plan.verdict = ResponsePlan::Use;
  return plan;
}

}  // namespace vumbrel::engine
