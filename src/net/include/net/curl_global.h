// SPDX-License-Identifier: MIT
#pragma once

namespace vumbrel::net {

// libcurl's process-wide initialisation, done once for the whole process
// whichever component asks first. Every user of libcurl calls it before its
// first handle; later calls return at once.
void ensureCurlReady();

}  // namespace vumbrel::net
