// SPDX-License-Identifier: MIT
// vumbrel-resolver [--port N] [--secret S | --secret-file F] [--no-yt-dlp]:
// the resolver service on its own, on 127.0.0.1, for a build that names an
// external resolver host. It prints its base address, secret path included:
// that whole text is what such a build needs as its resolver base; requests
// without it are refused. A secret of one's own (16 to 128 letters and
// digits) keeps the base the same from one start to the next; the file is
// the way to give it, since a command line is visible to every local user.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "caller_check.h"
#include "resolver/resolver_service.h"

namespace {

constexpr const char* kUsage =
    "usage: vumbrel-resolver [--port N] [--secret S | --secret-file F] [--no-yt-dlp]\n";

// The secret in the file at `path`: its text without trailing blanks and line
// ends. "" with `why` set when the file cannot be read or others may read it.
std::string secretFromFile(const std::string& path, std::string& why) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "cannot read the secret file '" + path + "'";
    return {};
  }
  // As ssh does with keys: a secret that another user can read is none.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    why = "the secret file '" + path + "' is open to other users (chmod 600 it)";
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  // One more byte than a secret may have, and its line end.
  std::string bytes(vumbrel::resolver::kMaxSecretLength + 3, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    why = "cannot read the secret file '" + path + "'";
    return {};
  }
  bytes.resize(static_cast<size_t>(in.gcount()));
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' '))
    bytes.pop_back();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = vumbrel::resolver::defaultResolverOptions();
  bool secretGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "vumbrel-resolver: bad port '%s'\n", argv[i]);
        return 2;
      }
      options.port = static_cast<int>(port);
    } else if ((arg == "--secret" || arg == "--secret-file") && i + 1 < argc) {
      if (secretGiven) {
        std::fprintf(stderr, "vumbrel-resolver: one secret only\n");
        return 2;
      }
      secretGiven = true;
      std::string why;
      options.secret = arg == "--secret" ? argv[++i] : secretFromFile(argv[++i], why);
      if (!why.empty()) {
        std::fprintf(stderr, "vumbrel-resolver: %s\n", why.c_str());
        return 2;
      }
      if (!vumbrel::resolver::isAcceptableSecret(options.secret)) {
        std::fprintf(stderr,
                     "vumbrel-resolver: a secret is %zu to %zu letters and digits (A-Z, a-z, "
                     "0-9)\n",
                     vumbrel::resolver::kMinSecretLength, vumbrel::resolver::kMaxSecretLength);
        return 2;
      }
    } else if (arg == "--no-yt-dlp") {
      options.ytDlpPath.clear();
    } else {
      std::fputs(kUsage, stderr);
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }

  // Block the end signals before any thread starts, then wait for one.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  sigaddset(&endSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  vumbrel::resolver::ResolverService service(options);
  if (!service.start()) {
    std::fprintf(stderr, "vumbrel-resolver: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  std::printf("vumbrel-resolver: base address %s (yt-dlp: %s)\n", service.baseAddress().c_str(),
              options.ytDlpPath.empty() ? "off" : options.ytDlpPath.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&endSignals, &received);
  service.stop();
  return 0;
}
