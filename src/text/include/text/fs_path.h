// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace vumbrel {

// The file-system path (UTF-8 bytes) of a path held as a GBK text. Every
// place that names a row's file on disk goes through here, so that the
// start's clean-up, the engine's writes and its rename name the same file.
std::string fileSystemPath(const std::string& gbkPath);

}  // namespace vumbrel
