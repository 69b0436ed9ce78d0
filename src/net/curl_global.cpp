// SPDX-License-Identifier: MIT
#include "net/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace vumbrel::net {

// Runs curl_global_init once per process, and concurrent first callers wait until it has finished.
void ensureCurlReady() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace vumbrel::net
