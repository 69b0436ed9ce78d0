// SPDX-License-Identifier: MIT
// The speed limit holds for the task as a whole, whatever its connections.
#include <gtest/gtest.h>

#include "digest.h"
#include "download_routes.h"
#include "engine/engine.h"
#include "engine_harness.h"
#include "loopback_server.h"
#include "sanitized_build.h"
#include "temp_dir.h"

namespace vumbrel::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(EngineRate, SpeedLimitIsSharedByAllConnections) {
  const int64_t limit = 1 << 20;
  const std::uint64_t size = 5 * (1 << 19);  // 2.5 s at the limit
  LoopbackServer server;
  server.route("/r", faultyBody(size));
  TempDir dir;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    EngineRun run;
    TaskParam p = run.param(server.url("/r"), (dir / "r").string(), threads);
    p.speedLimit = limit;
    p.receiveBlockSize = 8192;
    const Clock::time_point began = Clock::now();
    ASSERT_TRUE(run.start(p));
    ASSERT_TRUE(run.waitEnd());
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    EXPECT_EQ(run.endReason(), EndCompleted);
    EXPECT_EQ(sha256OfFile(dir / "r"), sha256OfSource(size));
    const double rate = static_cast<double>(size) / seconds;
    // Load only slows a run down, so the ceiling holds on any machine: what
    // runs ahead of the limit is the limiter's slack and one receive block
    // per connection, a few per cent of this run.
    EXPECT_LT(rate, 1.1 * limit) << seconds << " s";
    // The floor (the limit is not applied twice, nor per connection to a
    // share of it) leaves room for a busy machine; under a sanitizer the
    // machine's load, not the limit, decides how slow a run is.
    if (!kSanitizedBuild) {
      EXPECT_GT(rate, 0.75 * limit) << seconds << " s";
    }
    std::filesystem::remove(dir / "r");
  }
}

}  // namespace
}  // namespace vumbrel::test
