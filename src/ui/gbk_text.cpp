// SPDX-License-Identifier: MIT
#include "ui/gbk_text.h"

#include <algorithm>

#include "text/code_pages.h"
#include "text/gbk_chars.h"

namespace vumbrel::ui {

QString fromGbk(const std::string& gbk) { return QString::fromStdString(gbkToUtf8(gbk)); }

std::string toGbk(const QString& text) { return utf8ToGbk(text.toStdString()); }

// The cut never ends inside a two-byte character. For example, "A\xB0\xA1" with a limit of 2 keeps
// only "A".
std::string cutGbk(const std::string& gbk, size_t limit) {
  return gbk.substr(0, gbkPrefixLength(gbk, limit));
}

}  // namespace vumbrel::ui
