// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "net/http_client.h"

namespace vumbrel {

// Where the page request for `address` (which starts with "http://" or
// "https://") connects and what its request line asks for: the url libcurl
// reaches (the default port left unnamed, so a redirect's address keys the
// same cookies), the target (the path with its unsafe bytes encoded; through
// a proxy, a plain http address whole) and the user agent. Nothing goes out
// for an address whose host part (see hostOfUrl) holds a control byte or a
// blank: no host name holds one, and the host part is written into the
// url, the Host line and, through a proxy, the request line. Keeps no state
// and uses no network.
std::optional<HttpRequest> pageRequestFor(const std::string& address, bool viaProxy);

}  // namespace vumbrel
