#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <new>

// libdeflate's memory, taken where every other allocation of the program is, through operator new: a
// lack of it is then met as any other is, and a test that makes allocations fail reaches it too.
namespace ferrule::platform {
namespace libdeflate_memory {

inline void* allocate(std::size_t size) noexcept { return ::operator new(size, std::nothrow); }
inline void release(void* memory) noexcept { ::operator delete(memory); }

}  // namespace libdeflate_memory

// Call before every libdeflate_alloc_compressor or libdeflate_alloc_decompressor: the first call gives
// libdeflate the allocator above, before any of its compressors or decompressors exists, as libdeflate
// requires; later calls do nothing. A program that makes libdeflate objects of its own alongside the
// core's must call it before it makes them.
inline void takeLibdeflateMemoryFromOperatorNew() {
  static const bool installed = [] {
    libdeflate_set_memory_allocator(&libdeflate_memory::allocate, &libdeflate_memory::release);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace ferrule::platform
