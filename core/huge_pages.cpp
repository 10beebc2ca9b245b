#include "core/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void prefer_huge_pages(void *begin, std::size_t size) {
#if defined(__linux__)
    if (size < (std::size_t(8) << 20)) return;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (start + size) & ~(huge - 1);
    if (to > from) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)size;
#endif
}
