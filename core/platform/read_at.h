#pragma once

#include <cstddef>
#include <cstdint>

namespace ferrule::platform {

enum class ReadAtResult {
  Read,       // every byte asked for
  EndOfFile,  // the file ends before them: cut short, or never that long
  Failed,     // the system refused the read; errno tells why
};

// Reads exactly `length` bytes at `offset` of the open file `fd` into `out`, going on through reads
// the system cuts short or a signal interrupts. Safe to call from several threads on one descriptor.
ReadAtResult readFullyAt(int fd, std::uint64_t offset, void* out, std::size_t length);

}  // namespace ferrule::platform
