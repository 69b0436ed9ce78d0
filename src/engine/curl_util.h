// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

namespace vumbrel::engine {

// Owners of what libcurl hands out.
struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
struct CurlStringFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

// A libcurl write or header callback that no exception leaves: an
// exception must not cross libcurl's C frames. What `step` throws is kept
// in the `Owner`'s `thrown` member (`self` is the Owner), the transfer ends
// (0 bytes taken), and the caller throws it again once curl_easy_perform has
// returned (rethrowIfThrown).
template <typename Owner, std::size_t (*step)(char*, std::size_t, std::size_t, void*)>
std::size_t guardedCallback(char* data, std::size_t size, std::size_t count, void* self) {
  try {
    return step(data, size, count, self);
  } catch (...) {
    static_cast<Owner*>(self)->thrown = std::current_exception();
    return 0;
  }
}

inline void rethrowIfThrown(std::exception_ptr& thrown) {
  if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
}

}  // namespace vumbrel::engine
