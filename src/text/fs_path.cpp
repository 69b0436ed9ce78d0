// SPDX-License-Identifier: MIT
#include "text/fs_path.h"

#include "text/code_pages.h"

namespace vumbrel {

std::string fileSystemPath(const std::string& gbkPath) { return gbkToUtf8(gbkPath); }

}  // namespace vumbrel
