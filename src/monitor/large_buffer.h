// Allocation of the monitor's big, long-lived buffers (the record log and the
// list's rows). They are backed by huge pages where the system offers them on
// request: filling a million records otherwise costs a page fault per 4 KiB,
// which is a large part of loading a log.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <new>

// Throws std::bad_alloc when the memory is not there.
void *allocate_large(std::size_t bytes);
void free_large(void *p) noexcept;

// For tests: check sees the size of each allocation before it is made and
// makes it fail with std::bad_alloc by returning false. Empty (the default)
// lets every allocation through.
void set_large_allocation_check(std::function<bool(std::size_t bytes)> check);

// Standard allocator over allocate_large, for std::vector.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t) noexcept { free_large(p); }
    template <class U>
    bool operator==(const LargeAllocator<U> &) const noexcept
    {
        return true;
    }
};
