// SPDX-License-Identifier: MIT
#include "icu_text.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "text/code_pages.h"

namespace vumbrel {
namespace {

// The three-byte length keeps the zero in the middle of the input. Constructing from the bare
// literal would stop at that zero and test only "a".
TEST(IcuText, DecodesZeroBytesAndMarksMalformedInput) {
  EXPECT_EQ(decodeCharset(std::string_view("a\0b", 3), Charset::Utf8), std::u16string(u"a\0b", 3));
  // The last byte of malformed input becomes one U+FFFD, and decoding still returns what came
  // before it.
  EXPECT_EQ(decodeCharset("\xd6\xd0\x81", Charset::Gbk), u"\u4e2d\ufffd");
  EXPECT_EQ(decodeCharset("", Charset::Big5), u"");
}

TEST(IcuText, EncodesWithQuestionMarksOrStops) {
  const std::u16string units = u"a\u0e01b\u4e2d";
  // Question puts '?' in place of each unit the charset cannot map and goes on. Stop ends the
  // output at the first such unit, so only the "a" before it survives.
  EXPECT_EQ(encodeCharset(units, Charset::Gbk, Unmappable::Question), "a?b\xd6\xd0");
  EXPECT_EQ(encodeCharset(units, Charset::Gbk, Unmappable::Stop), "a");
  EXPECT_EQ(encodeCharset(u"\u4e2d", Charset::Big5, Unmappable::Stop), "\xa4\xa4");
  // UTF-8 can map every unit, so Stop never cuts this output short.
  EXPECT_EQ(encodeCharset(units, Charset::Utf8, Unmappable::Stop),
            "a\xe0\xb8\x81"
            "b\xe4\xb8\xad");
}

TEST(IcuText, TransliteratesOneCodePoint) {
  EXPECT_EQ(transliterateToSimplified(U'\u50b3'), u"\u4f20");  // 傳 -> 传
  // A character with no simplified form comes back unchanged.
  EXPECT_EQ(transliterateToSimplified(U'a'), u"a");
}

// Every thread gets its own converters and transliterator; results must not
// depend on what other threads convert at the same time.
TEST(IcuText, ConvertsOnManyThreadsAtOnce) {
  const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87 ok \xe0\xb8\x81";
  const std::string big5 = "\xb6\xc7\xb2\xce\xba\x7e\xa6\x72";
  // The expected results are computed once, before any thread starts, so every thread compares
  // against the same values.
  const std::string wantGbk = utf8ToAnsi(utf8);
  const std::string wantSimplified = big5ToGbk(big5);
  // There is one counter per thread, so no two threads write the same element. The counters are
  // read only after every join.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (utf8ToAnsi(utf8) != wantGbk) ++bad[t];
        if (big5ToGbk(big5) != wantSimplified) ++bad[t];
        // After the round trip through GBK, the last character of `utf8` reads back as '?'.
        if (gbkToUtf8(wantGbk) != "\xe4\xb8\xad\xe6\x96\x87 ok ?") ++bad[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vumbrel
