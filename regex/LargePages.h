// Advice to the kernel for large buffers that are filled once.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace regex_internal {

// Asks the kernel to back the 2 MB-aligned part of [data, data + size) with
// large pages where it can: a buffer of many megabytes filled once then costs
// a few page faults instead of one per 4 KB (about a third of a replace-all's
// time otherwise). Only advice; nothing changes where it is not taken.
inline void AdviseLargePages(const char* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (size < 2 * kLarge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace regex_internal
