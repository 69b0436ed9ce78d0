// SPDX-License-Identifier: MIT
#include "net/cookie_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vumbrel {
namespace {

const std::time_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

TEST(CookieStore, SendsNameAndValueBackToTheSameKeyOnly) {
  CookieStore store;
  // Everything after the first semicolon is an attribute and is not sent. The path does not limit
  // where the cookie goes, since a line for the bare key still includes it.
  store.set("http://h:81", "a", "1; path=/x; HttpOnly", kNow);
  // Blanks around the value are trimmed before it is stored.
  store.set("http://h:81", "b", " 2 ", kNow);
  // A cookie with an empty name is sent as its value alone, without an '='.
  store.set("http://h:81", "", "bare", kNow);
  EXPECT_EQ(store.cookieLine("http://h:81", kNow), "a=1; b=2; bare");
  // The key must match exactly: the same host without the port, or on another port, gets nothing.
  EXPECT_EQ(store.cookieLine("http://h", kNow), "");
  EXPECT_EQ(store.cookieLine("http://h:82", kNow), "");
  store.clear();
  EXPECT_EQ(store.cookieLine("http://h:81", kNow), "");
}

TEST(CookieStore, ReplacesByNameAndDropsExpiredCookies) {
  CookieStore store;
  store.set("http://h", "a", "1", kNow);
  store.set("http://h", "b", "2", kNow);
  store.set("http://h", "a", "3; Max-Age=60", kNow);
  // Setting an existing name replaces its value but keeps its place, so a still comes before b.
  EXPECT_EQ(store.cookieLine("http://h", kNow), "a=3; b=2");
  // Max-Age=60 set at kNow has lapsed by kNow + 61, so only a expires.
  EXPECT_EQ(store.cookieLine("http://h", kNow + 61), "b=2");

  store.set("http://h", "c", "4; expires=Wed, 15 Nov 2023 00:00:00 GMT", kNow);
  // This Expires date lies after kNow, so c is still live.
  EXPECT_EQ(store.cookieLine("http://h", kNow), "b=2; c=4");
  store.set("http://h", "b", "gone; expires=Thu, 01 Jan 1970 00:00:01 GMT", kNow);
  store.set("http://h", "c", "x; max-age=0", kNow);
  // A past Expires date, or max-age=0, removes a cookie that is already stored.
  EXPECT_EQ(store.cookieLine("http://h", kNow), "");
  // Max-Age wins over Expires, in either order.
  store.set("http://h", "d", "5; max-age=10; expires=Thu, 01 Jan 1970 00:00:01 GMT", kNow);
  store.set("http://h", "e", "6; expires=Thu, 01 Jan 1970 00:00:01 GMT; max-age=10", kNow);
  EXPECT_EQ(store.cookieLine("http://h", kNow), "d=5; e=6");
  // An expired cookie of a new name is not stored at all.
  store.set("http://h", "f", "7; max-age=-1", kNow);
  EXPECT_EQ(store.cookieLine("http://h", kNow), "d=5; e=6");
}

}  // namespace
}  // namespace vumbrel
