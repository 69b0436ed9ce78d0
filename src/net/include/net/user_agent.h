// SPDX-License-Identifier: MIT
#pragma once

namespace vumbrel::net {

// The identity the program gives on every page request and every download
// connection (the resolver service, which speaks to today's sites, has its own).
inline constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

}  // namespace vumbrel::net
