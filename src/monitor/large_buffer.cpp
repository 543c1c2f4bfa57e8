/*
 * Hands out big buffers. Requests of HUGE_PAGE bytes or more are aligned to that size and, on
 * Linux, advised for huge pages; smaller ones come from malloc. Both kinds are released through
 * free_large.
 */
#include "monitor/large_buffer.h"

#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
constexpr std::size_t HUGE_PAGE = 2 << 20;

std::function<bool(std::size_t)> &allocation_check()
{
    static std::function<bool(std::size_t)> check;
    return check;
}
} // namespace

void set_large_allocation_check(std::function<bool(std::size_t bytes)> check)
{
    allocation_check() = std::move(check);
}

void *allocate_large(std::size_t bytes)
{
    // malloc(0) may return null, which would look like a failure here.
    if (bytes == 0)
        bytes = 1;
    if (const auto &check = allocation_check(); check && !check(bytes))
        throw std::bad_alloc();
    void *p = nullptr;
    if (bytes >= HUGE_PAGE) {
        // aligned_alloc is given a multiple of the alignment: 3 MiB becomes 4 MiB.
        const std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        p = std::aligned_alloc(HUGE_PAGE, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (p)
            madvise(p, rounded, MADV_HUGEPAGE); // a hint; refused, it changes nothing
#endif
    } else {
        p = std::malloc(bytes);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

void free_large(void *p) noexcept
{
    std::free(p);
}
