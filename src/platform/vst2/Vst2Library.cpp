#include "platform/vst2/Vst2Library.h"

#include <dlfcn.h>
#include <link.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace quor::vst2 {

namespace {

// The symbol when the library itself defines it; dlsym on a handle also
// searches the library's dependencies.
void* OwnSymbol(void* handle, const char* name) {
  void* sym = ::dlsym(handle, name);
  if (!sym) return nullptr;
  link_map* own = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
  Dl_info info{};
  link_map* holder = nullptr;
  if (::dladdr1(sym, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0) return nullptr;
  return holder == own ? sym : nullptr;
}

}  // namespace

bool TVstLibrary::Load(const std::filesystem::path& file) {
  Unload();
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return false;
  void* sym = OwnSymbol(handle_, "VSTPluginMain");
  if (!sym) sym = OwnSymbol(handle_, "main");
  entry_ = reinterpret_cast<EntryProc>(sym);
  return true;
}

bool TVstLibrary::Unload() {
  entry_ = nullptr;
  if (!handle_) return true;
  void* h = handle_;
  handle_ = nullptr;
  return ::dlclose(h) == 0;
}

#if defined(__x86_64__) || defined(__i386__)

// The control words are written only when they differ: under the usual
// all-masked settings the guard costs two reads.
TFpuGuard::TFpuGuard() {
  mxcsr_ = _mm_getcsr();
  if ((mxcsr_ & 0x1F80u) != 0x1F80u) _mm_setcsr(mxcsr_ | 0x1F80u);  // the six exception masks
  __asm__ volatile("fnstcw %0" : "=m"(x87_));
  if ((x87_ & 0x3F) != 0x3F) {
    const uint16_t masked = x87_ | 0x3F;
    __asm__ volatile("fldcw %0" : : "m"(masked));
  }
}

TFpuGuard::~TFpuGuard() {
  if ((x87_ & 0x3F) != 0x3F) {
    // Exceptions the plug-in raised stay pending in the status word; clear
    // them so the caller's unmasked exceptions do not fire for them.
    __asm__ volatile("fnclex");
    __asm__ volatile("fldcw %0" : : "m"(x87_));
  }
  if ((mxcsr_ & 0x1F80u) != 0x1F80u) _mm_setcsr(mxcsr_);
}

#else

TFpuGuard::TFpuGuard() { std::feholdexcept(&env_); }

TFpuGuard::~TFpuGuard() { std::fesetenv(&env_); }

#endif

}  // namespace quor::vst2
