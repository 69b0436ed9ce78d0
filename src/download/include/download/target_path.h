// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

#include "engine/engine.h"

namespace vumbrel {

// The file of a row, as a file-system path like every path handed to the
// engine: the save folder (a file-system path, taken as it is), "/", the
// title (a GBK text) in the file system's UTF-8, and ".mp4". The title always
// stays one file name directly in the folder: its "/", NUL and control bytes
// become "_". A title whose file name would not fit the file system, with
// room for what the engine adds (a rename mark "(99)" and ".part", see
// kLocalNameRoomBytes), is cut at a character boundary (to at most 242 bytes
// in UTF-8); the folder is kept whole.
std::string targetPath(const std::string& folder, const std::string& title);

// The longest prefix of a GBK text, ending at a character boundary, whose
// UTF-8 form has at most `maxBytes` bytes.
std::string fitGbkText(const std::string& text, size_t maxBytes);

// The same text for every spelling of one file's path: the real path of its
// folder (links, ".." and doubled or trailing "/" resolved) and its name.
// A folder that does not exist is only tidied up as text.
std::string fileKey(const std::string& path);

}  // namespace vumbrel
