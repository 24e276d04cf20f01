/*
 * Reads and writes little-endian integers by shifting single bytes, so the result is the same on
 * any host and the pointer needs no alignment. The caller must provide the full 2 or 4 bytes.
 */
#pragma once

#include <cstdint>

// Little-endian fields, read and written byte by byte whatever the host's order.
namespace ferrule::mpq {

inline std::uint32_t loadLe32(const std::uint8_t* p) {
  // Example: bytes 4D 50 51 1A load as 0x1A51504D.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void storeLe32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void storeLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace ferrule::mpq
