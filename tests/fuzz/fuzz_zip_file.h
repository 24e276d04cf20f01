#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ferrule/narrow_text.h"

namespace ferrule::fuzz {

// Puts `size` bytes from `data` into the one in-memory file of the run and returns its path, by which
// the catalogue and the entry reader open it.
inline std::u16string zipFileHolding(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("fuzz.zip", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  return platform::fromNarrow("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace ferrule::fuzz
