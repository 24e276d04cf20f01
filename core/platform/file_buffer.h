#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace ferrule::platform {

// Asks for huge pages under the whole 2 MiB pages that [memory, memory + bytes) covers, for memory about
// to be filled once from start to end: a few page faults instead of one per 4 KiB. Only a hint; where
// the system has no huge pages to give, nothing changes.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

inline void adviseHugePages(void* memory, std::size_t bytes) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (start + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  const std::uintptr_t end = (start + bytes) / kHugePageSize * kHugePageSize;
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// Allocates the buffers that hold whole files. Growing such a buffer leaves its new bytes as they are
// (they are about to be overwritten by the data), and a large one is laid on huge pages where the
// system allows it, so that filling hundreds of megabytes costs few page faults.
template <class T>
struct FileBufferAllocator {
  using value_type = T;

  FileBufferAllocator() noexcept = default;
  template <class U>
  FileBufferAllocator(const FileBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLarge) return std::allocator<T>{}.allocate(count);
    void* memory = std::aligned_alloc(kHugePageSize, roundedUp(bytes));
    if (memory == nullptr) throw std::bad_alloc();
    adviseHugePages(memory, roundedUp(bytes));
    return static_cast<T*>(memory);
  }

  void deallocate(T* memory, std::size_t count) noexcept {
    if (count * sizeof(T) < kLarge) {
      std::allocator<T>{}.deallocate(memory, count);
    } else {
      std::free(memory);
    }
  }

  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const FileBufferAllocator&, const FileBufferAllocator&) noexcept { return true; }

 private:
  static constexpr std::size_t kLarge = std::size_t{4} << 20;
  static std::size_t roundedUp(std::size_t bytes) {
    return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  }
};

// A whole file's bytes.
using FileBuffer = std::vector<std::uint8_t, FileBufferAllocator<std::uint8_t>>;

}  // namespace ferrule::platform
