// SPDX-License-Identifier: MIT
#include "download_path.h"

#include <sys/stat.h>

#include <string_view>

#include "engine/engine.h"

namespace vumbrel::engine {
namespace {

constexpr std::string_view kPartSuffix = ".part";
static_assert(kLocalNameRoomBytes == kPartSuffix.size() + std::string_view("(99)").size() &&
              kMaxRenameNumber == 99);

// "dir/" + stem + mark + extension, with the stem cut so that the file name
// and ".part" fit.
std::string withMark(const std::string& textPath, const std::string& mark) {
  // '/' and '.' never occur inside a UTF-8 sequence.
  const size_t slash = textPath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = textPath.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = textPath.size();
  const size_t fixed = mark.size() + kPartSuffix.size();
  // An extension too long to keep is cut with the rest of the name.
  if (textPath.size() - dot + fixed >= kMaxFileNameBytes) dot = textPath.size();
  const size_t room = kMaxFileNameBytes - fixed - (textPath.size() - dot);
  size_t stemEnd = dot;
  if (stemEnd - nameStart > room) {
    stemEnd = nameStart + room;
    // Not inside a character: back to the start of the one that is cut.
    while (stemEnd > nameStart && (static_cast<unsigned char>(textPath[stemEnd]) & 0xC0) == 0x80)
      --stemEnd;
  }
  return textPath.substr(0, stemEnd) + mark + textPath.substr(dot);
}

}  // namespace

std::string nativePath(const std::string& textPath) { return textPath; }

std::string fittedPath(const std::string& textPath) { return withMark(textPath, ""); }

std::string numberedPath(const std::string& textPath, int n) {
  return withMark(textPath, "(" + std::to_string(n) + ")");
}

std::string partPath(const std::string& textPath) { return textPath + std::string(kPartSuffix); }

bool pathExists(const std::string& textPath) {
  struct stat st {};
  return ::lstat(nativePath(textPath).c_str(), &st) == 0;
}

}  // namespace vumbrel::engine
