// SPDX-License-Identifier: MIT
#include "download/target_path.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "text/code_pages.h"
#include "text/fs_path.h"
#include "text/gbk_chars.h"

namespace vumbrel {
namespace {

constexpr char kSeparator[] = "/";
constexpr char kExtension[] = ".mp4";
constexpr size_t kMaxStemBytes = kMaxFileNameBytes - (sizeof kExtension - 1) - kLocalNameRoomBytes;

// The title as one plain file name. The cleaning of titles walks GBK
// characters, so a byte it took for a lead byte ("\x80", which the code-page
// conversion writes for the euro sign) can hide a "/" behind it. '/', NUL
// and the control bytes never occur inside a GBK character, so they are
// replaced byte by byte, whatever comes before them.
std::string plainName(std::string title) {
  for (char& c : title) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return title;
}

}  // namespace

std::string fitGbkText(const std::string& text, size_t maxBytes) {
  if (gbkToUtf8(text).size() <= maxBytes) return text;
  size_t used = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = gbkCharLength(text, at);
    const size_t bytes = length == 1 ? 1 : gbkToUtf8(text.substr(at, length)).size();
    if (used + bytes > maxBytes) break;
    used += bytes;
    at += length;
  }
  return text.substr(0, std::min(at, text.size()));
}

std::string targetPath(const std::string& folder, const std::string& title) {
  // With the extension after it the name is never "." or "..".
  return folder + kSeparator + fileSystemPath(fitGbkText(plainName(title), kMaxStemBytes)) +
         kExtension;
}

std::string fileKey(const std::string& path) {
  // The folder as written: ".." after a link is resolved where it leads.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(folder.c_str(), nullptr), &::free);
  if (!real) return std::filesystem::path(path).lexically_normal().string();
  const std::string base = real.get();
  return base == "/" ? base + name : base + "/" + name;
}

}  // namespace vumbrel
