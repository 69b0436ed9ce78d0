// SPDX-License-Identifier: MIT
#include "net/web_session.h"

namespace vumbrel {

HttpSettings WebSession::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void WebSession::setSettings(const HttpSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

void WebSession::reset() {
  cookies_.clear();
  setSettings(HttpSettings{});
}

WebSession& processWebSession() {
  // Never destroyed: a download's thread that outlives a stop at the end of
  // the process may still read the cookies.
  static WebSession* const session = new WebSession;
  return *session;
}

}  // namespace vumbrel
