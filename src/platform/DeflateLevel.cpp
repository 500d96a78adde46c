#include "platform/DeflateLevel.h"

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>

namespace quor {
namespace {

// No scope: the level the caller asks for.
constexpr int kCallersLevel = -100;
thread_local int scopeLevel = kCallersLevel;

}  // namespace

TDeflateLevelScope::TDeflateLevelScope(int level) : saved_(scopeLevel) { scopeLevel = std::clamp(level, 0, 9); }
TDeflateLevelScope::~TDeflateLevelScope() { scopeLevel = saved_; }

}  // namespace quor

// The program's own definitions of zlib's two ways into a deflate stream
// come before the library's for every library of the process; each hands
// on to zlib's with the scope's level, or the caller's.
extern "C" int deflateInit_(z_streamp strm, int level, const char* version, int streamSize) {
  using TInit = int (*)(z_streamp, int, const char*, int);
  static const TInit zlibs = reinterpret_cast<TInit>(dlsym(RTLD_NEXT, "deflateInit_"));
  if (!zlibs) return Z_VERSION_ERROR;
  return zlibs(strm, quor::scopeLevel == quor::kCallersLevel ? level : quor::scopeLevel, version, streamSize);
}

extern "C" int compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return compress2(dest, destLen, source, sourceLen,
                   quor::scopeLevel == quor::kCallersLevel ? Z_DEFAULT_COMPRESSION : quor::scopeLevel);
}
