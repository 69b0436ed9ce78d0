// SPDX-License-Identifier: MIT
#include "hls_libav.h"

#include <dlfcn.h>

#include <mutex>

namespace vumbrel::engine::hls {
namespace {

// The major version the code was built against: its ABI.
constexpr const char* kLibrary = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

struct Loaded {
  Libav functions;
  std::string error;  // "" once loaded
};

Loaded load() {
  Loaded loaded;
  // libavformat brings libavcodec and libavutil with it, and a lookup in
  // its handle searches them too.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    loaded.error = std::string("cannot load ") + kLibrary + (why ? std::string(": ") + why : "");
    return loaded;
  }
#define VUMBREL_LIBAV_LOOKUP(name)                                                      \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (!loaded.functions.name) {                                                         \
    loaded.error = std::string(kLibrary) + " lacks " #name;                             \
    return loaded;                                                                      \
  }
  VUMBREL_LIBAV_FUNCTIONS(VUMBREL_LIBAV_LOOKUP)
#undef VUMBREL_LIBAV_LOOKUP
  return loaded;
}

const Loaded& loaded() {
  static const Loaded once = load();  // never unloaded: libav keeps state of its own
  return once;
}

}  // namespace

bool loadLibav(std::string& error) {
  error = loaded().error;
  return error.empty();
}

const Libav& av() { return loaded().functions; }

}  // namespace vumbrel::engine::hls
