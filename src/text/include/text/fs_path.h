// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace vumbrel {

// The file-system path (UTF-8 bytes) of a path held as a GBK text. A row's
// file name (its GBK title) goes through here on its way to the file system;
// the save folder is a file-system path already and is not converted.
std::string fileSystemPath(const std::string& gbkPath);

}  // namespace vumbrel
