// Loading VST 2 plug-in libraries and guarding calls into them: a library
// handle with its entry point, and the floating-point guard every call into
// a plug-in (and every call a plug-in makes back) runs under.
#pragma once
#include <cfenv>
#include <cstdint>
#include <filesystem>

#include "platform/vst2/Vst2.h"

namespace quor::vst2 {

// A loaded plug-in library. The entry point is "VSTPluginMain", else "main",
// and only a symbol defined inside this library counts: a library without an
// entry must never hand us the program's own main.
class TVstLibrary {
 public:
  TVstLibrary() = default;
  ~TVstLibrary() { Unload(); }
  TVstLibrary(const TVstLibrary&) = delete;
  TVstLibrary& operator=(const TVstLibrary&) = delete;

  // False when the file does not load as a library (nothing stays loaded).
  bool Load(const std::filesystem::path& file);
  // False when the library would not unload (it is forgotten all the same).
  bool Unload();
  bool Loaded() const { return handle_ != nullptr; }
  // The entry point, or none.
  EntryProc Entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  EntryProc entry_ = nullptr;
};

// Masks the six floating-point exceptions for its lifetime, keeping the
// caller's rounding and flush-to-zero settings, and restores the caller's
// control words (x87 and SSE) when it ends.
class TFpuGuard {
 public:
  TFpuGuard();
  ~TFpuGuard();
  TFpuGuard(const TFpuGuard&) = delete;
  TFpuGuard& operator=(const TFpuGuard&) = delete;

 private:
#if defined(__x86_64__) || defined(__i386__)
  uint32_t mxcsr_ = 0;
  uint16_t x87_ = 0;
#else
  std::fenv_t env_{};
#endif
};

}  // namespace quor::vst2
