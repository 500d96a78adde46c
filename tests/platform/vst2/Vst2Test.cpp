// The plug-in interface layer: loading a real plug-in library, where its
// record's fields lie, and the floating-point guard around plug-in calls.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>

#include "platform/vst2/Vst2Library.h"

namespace quor::vst2 {
namespace {

intptr_t SilentHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) { return opcode == 1 ? 2300 : 0; }

TEST(Vst2, ADebianPlugInFillsTheRecordWhereWeDeclaredIt) {
  TVstLibrary lib;
  ASSERT_TRUE(lib.Load("/usr/lib/vst/Kars-vst.so"));
  ASSERT_NE(lib.Entry(), nullptr);  // it exports only "main"
  AEffect* e = lib.Entry()(&SilentHost);
  ASSERT_NE(e, nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(e);
  int32_t magic, id;
  std::memcpy(&magic, bytes + 0, 4);
  std::memcpy(&id, bytes + 112, 4);
  EXPECT_EQ(magic, kEffectMagic);
  EXPECT_EQ(id, 0x444B7273);  // "DKrs"
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_NE(e->flags & effFlagsIsSynth, 0);
  EXPECT_NE(e->processReplacing, nullptr);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0);
  EXPECT_TRUE(lib.Unload());
  EXPECT_FALSE(lib.Loaded());
  EXPECT_FALSE(lib.Load("/nonexistent/plugin.so"));
}

#if defined(__x86_64__)
uint16_t X87() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

TEST(Vst2, FpuGuardMasksExceptionsKeepsRoundingAndRestores) {
  const uint32_t savedMxcsr = _mm_getcsr();
  const uint16_t savedX87 = X87();
  // The caller: invalid and divide-by-zero unmasked, round toward zero,
  // flush to zero; x87 with invalid unmasked and round down.
  const uint32_t caller = (0x1F80u & ~0x0280u) | 0x6000u | 0x8000u;
  _mm_setcsr(caller);
  const uint16_t callerX87 = static_cast<uint16_t>((0x037F & ~0x0001) | 0x0400);
  __asm__ volatile("fldcw %0" : : "m"(callerX87));
  {
    TFpuGuard guard;
    EXPECT_EQ(_mm_getcsr() & 0x1F80u, 0x1F80u);
    EXPECT_EQ(_mm_getcsr() & 0xE000u, 0xE000u);  // rounding and flush kept
    EXPECT_EQ(X87() & 0x3F, 0x3F);
    EXPECT_EQ(X87() & 0x0C00, 0x0400);
    volatile float zero = 0;
    volatile float q = 1 / zero;  // would trap without the guard
    (void)q;
  }
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, caller & ~0x3Fu);
  EXPECT_EQ(X87(), callerX87);
  _mm_setcsr(savedMxcsr);
  __asm__ volatile("fldcw %0" : : "m"(savedX87));
}
#endif

}  // namespace
}  // namespace quor::vst2
