// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "resolver/resolver_service.h"
#include "resolver_test_support.h"

namespace vumbrel::resolver {
namespace {

using namespace vumbrel::resolver::test;
using namespace std::chrono_literals;
using vumbrel::test::LoopbackServer;

// Each page request is held until all of them have arrived, so the lists can
// only come back if the resolver works on them at the same time.
TEST(ResolverConcurrency, ServesRequestsAtTheSameTime) {
  constexpr int kClients = 4;
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  int sawAll = 0;
  LoopbackServer site;
  site.route("/page", [&](const vumbrel::test::RecordedRequest& request,
                          vumbrel::test::Connection& connection) {
    {
      std::unique_lock lock(mutex);
      ++waiting;
      arrived.notify_all();
      if (arrived.wait_for(lock, 10s, [&] { return waiting >= kClients; })) ++sawAll;
    }
    vumbrel::test::sendReply(request, connection,
                             {.headerLines = {"Content-Type: text/html"},
                              .body = "<video src=\"/" + request.target.substr(8) + ".mp4\">"});
  });

  ResolverService service(quietOptions());
  ASSERT_TRUE(service.start());
  std::vector<std::vector<std::string>> lists(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(
        [&, i] { lists[i] = listFor(service, site.url("/page?n=" + std::to_string(i))); });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(sawAll, kClients);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(lists[i], std::vector<std::string>{site.url("/" + std::to_string(i) + ".mp4")});
  }
}

// Strangers that open connection after connection and drip their request
// lines hold every thread they get until the read limit. The program's
// request, arriving behind them, must still be answered at once, not after
// the strangers' turns (32 of them, 3 s each, 8 at a time would be 12 s).
TEST(ResolverConcurrency, DrippingStrangersDoNotDelayTheProgram) {
  LoopbackServer site;
  site.route("/page", htmlPage(R"(<video src="v.mp4"></video>)"));
  ResolverOptions options = quietOptions();
  options.requestReadTimeout = 3s;
  ResolverService service(options);
  ASSERT_TRUE(service.start());
  constexpr int kStrangers = 32;
  std::vector<std::thread> strangers;
  for (int i = 0; i < kStrangers; ++i) {
    // Blanks after the method: a line that could still carry the secret.
    strangers.emplace_back([&] {
      vumbrel::test::dripExchange(service.port(), "GET" + std::string(60, ' '), 100ms, 15s);
    });
  }
  std::this_thread::sleep_for(500ms);  // every stranger is in before the program
  const auto started = std::chrono::steady_clock::now();
  const auto list = listFor(service, site.url("/page"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(list, std::vector<std::string>{site.url("/v.mp4")});
  std::printf("the program's request: %.0f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_LT(took, 6s) << "the program's request waited behind the strangers";
  service.stop();  // ends the strangers' connections too
  for (auto& t : strangers) t.join();
}

TEST(ResolverConcurrency, StopCutsShortAFetchInFlight) {
  LoopbackServer site;
  site.route("/stalls", vumbrel::test::neverAnswer());
  ResolverOptions options = quietOptions();
  options.fetch.totalTimeout = 10min;
  ResolverService service(options);
  ASSERT_TRUE(service.start());
  std::string reply = "unset";
  std::thread client([&] { reply = rawGet(service, "/api.php?url=" + site.url("/stalls")); });
  ASSERT_TRUE(site.waitForRequests(1));
  service.stop();
  client.join();
  EXPECT_TRUE(cdataItems(reply).empty());
  EXPECT_EQ(service.baseAddress(), "");
}

}  // namespace
}  // namespace vumbrel::resolver
