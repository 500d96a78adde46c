// A region's scalar values (articulation blocks, ranges, key group, tuning,
// attenuation, envelope flags) are edited on the main thread while the
// audio thread reads them when a note starts. Both sides go through these
// relaxed atomic views, so a starting note sees each value old or new,
// never torn. Changes to an instrument's region list go through
// BeginRegionListChange / EndRegionListChange (LoadedCollections.h).
#pragma once
#include <array>
#include <atomic>
#include <cstddef>

namespace quor {

template <class T>
inline T LoadShared(const T& value) {
  return std::atomic_ref<T>(const_cast<T&>(value)).load(std::memory_order_relaxed);
}

template <class T, class U>
inline void StoreShared(T& value, U next) {
  std::atomic_ref<T>(value).store(static_cast<T>(next), std::memory_order_relaxed);
}

// A pointer to an object made before it is stored: a side that reads the
// pointer sees the object as it was made.
template <class T>
inline T* LoadPublished(T* const& pointer) {
  return std::atomic_ref<T*>(const_cast<T*&>(pointer)).load(std::memory_order_acquire);
}

template <class T>
inline void StorePublished(T*& pointer, T* next) {
  std::atomic_ref<T*>(pointer).store(next, std::memory_order_release);
}

template <class T, size_t N>
inline std::array<T, N> LoadSharedBlock(const std::array<T, N>& block) {
  std::array<T, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = LoadShared(block[i]);
  return out;
}

}  // namespace quor
