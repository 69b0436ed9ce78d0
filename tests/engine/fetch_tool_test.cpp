// SPDX-License-Identifier: MIT
// vumbrel-fetch over HTTPS: --cacert makes a private CA trusted; without it
// the same server is refused and nothing is left under the name.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "digest.h"
#include "http_handlers.h"
#include "loopback_server.h"
#include "temp_dir.h"
#include "test_tls.h"

extern char** environ;

namespace vumbrel::test {
namespace {

namespace fs = std::filesystem;

// Puts the tool's path in front as argv[0] and builds a null-terminated char* array that points
// into `args`, which stays alive until the child is reaped. The child is spawned with this
// process's environment and then waited for. Returns the child's exit status, or -1 if the spawn
// fails or the child did not exit normally (for example, it was killed by a signal).
int runFetch(std::vector<std::string> args) {
  args.insert(args.begin(), VUMBREL_FETCH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, VUMBREL_FETCH, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same server is fetched twice. With --cacert naming the private CA, the run exits 0 and the
// file's SHA-256 matches the served body. Without it, the run exits 1 and leaves neither the file
// nor its ".part" companion.
TEST(FetchTool, ACaGivenWithCacertIsTrustedAndNoOtherIs) {
  TempDir dir;
  const TestCertificates certificates = makeTestCertificates(dir.path());
  LoopbackServer server(certificates.identity());
  // 3 * 1024 * 1024 + 5 = 3145733 bytes.
  constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 5;
  server.route("/v", bodyHandler(kSize));

  const std::string trusted = (dir / "trusted.mp4").string();
  EXPECT_EQ(runFetch({"--cacert", certificates.caFile.string(), server.url("/v"), trusted, "2"}),
            0);
  EXPECT_EQ(sha256OfFile(trusted), sha256OfSource(kSize));

  const std::string refused = (dir / "refused.mp4").string();
  EXPECT_EQ(runFetch({server.url("/v"), refused, "2"}), 1);
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_FALSE(fs::exists(refused + ".part"));
}

}  // namespace
}  // namespace vumbrel::test
