// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace vumbrel::engine {

// Task paths are file-system paths already: the caller joins the save folder
// as the file system names it with the title converted from GBK (a folder
// may hold characters GBK lacks). The one place to change should that differ.
std::string nativePath(const std::string& textPath);

// The highest n of a rename mark "(n)": the rename rule tries 1 to this.
inline constexpr int kMaxRenameNumber = 99;

// The path with its file name cut, at a UTF-8 character boundary before the
// extension, so that the name with ".part" after it fits the file system
// (kMaxFileNameBytes); unchanged when it fits.
std::string fittedPath(const std::string& textPath);

// The n-th alternative name of a path: "dir/name(n).ext", or "dir/name(n)"
// when the file name has no extension; "name" is cut as fittedPath does.
std::string numberedPath(const std::string& textPath, int n);

// The temporary file a task writes before renaming it to `textPath`.
std::string partPath(const std::string& textPath);

// Whether something exists at the (text) path.
bool pathExists(const std::string& textPath);

}  // namespace vumbrel::engine
