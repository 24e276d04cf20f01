#pragma once

// Every form of the global operator new and delete, replaced so that a test can make allocations fail on
// purpose. Include it in exactly one source file of a test program, and define there
//
//   bool ferrule::testing::allocationAllowed(std::size_t size);
//
// which is asked before every allocation: false makes it fail as a lack of memory does. Every form is
// replaced together, so memory never goes back to another allocator than the one it came from. The
// deletes are kept out of line: inlined, the compiler would see free() given what it takes for operator
// new's memory.

#include <cstdlib>
#include <new>

namespace ferrule::testing {
bool allocationAllowed(std::size_t size);
}  // namespace ferrule::testing

void* operator new(std::size_t size) {
  if (!ferrule::testing::allocationAllowed(size)) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
