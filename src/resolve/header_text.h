// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/cookie_store.h"

namespace vumbrel {

// Whether `part` occurs anywhere in `text`, ASCII letters compared without
// regard to case.
bool containsNoCase(std::string_view text, std::string_view part);

// Appends to `headers` the default Accept, Referer and Accept-Language lines,
// each unless its "Name: " already occurs anywhere in the block (any case).
// The Referer value is `address` with its control bytes percent-encoded, so
// no address can end the line early and add lines of its own.
void addDefaultHeaders(std::string& headers, std::string_view address);

// `text` with control bytes (below 0x20, and 0x7F) percent-encoded.
std::string encodeControlBytes(std::string_view text);

// A path for the request line: blanks, control bytes and bytes of 0x80 and
// more percent-encoded; everything else unchanged, "%" included.
std::string requestTarget(std::string_view path);

// The header lines of a block: a line ends at each line feed, a carriage
// return before it is dropped, empty lines are left out.
std::vector<std::string> headerLinesOf(std::string_view block);

// The cookie store's key for the address (cookieKey of its hostOfUrl).
std::string cookieKeyOf(const std::string& address);

// Stores the cookies that a response's raw header block sets, under `key`
// ("http://" and the host part). A block that would not fit the 1024-byte
// header buffer with its terminating zero stores nothing. Each line holding
// "Set-Cookie: " (any case, anywhere) loses its first 12 bytes; the name is
// what stands before the first "=", the data everything after it. A line
// holding a lone carriage return or a zero byte is not stored: it would come
// back as a broken line in a later request.
void storeSetCookies(CookieStore& cookies, const std::string& key, const std::string& rawHeaders);

}  // namespace vumbrel
