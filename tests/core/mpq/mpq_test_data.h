#pragma once

#include <cstdint>
#include <vector>

// Contents the writer tests build their archives from.
namespace ferrule::mpq {

enum class Content { Text, Noise, Zeros };

// `size` bytes of the given kind; `seed` makes different files differ.
inline std::vector<std::uint8_t> makeContent(Content kind, std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  static const char kWords[] = "footman peasant gold lumber tower of the human alliance ";
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    switch (kind) {
      case Content::Text:
        bytes[i] =
            static_cast<std::uint8_t>((state & 0x3F) == 0 ? '\n' : kWords[(i + seed) % (sizeof kWords - 1)]);
        break;
      case Content::Noise:
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
        break;
      case Content::Zeros:
        bytes[i] = 0;
        break;
    }
  }
  return bytes;
}

}  // namespace ferrule::mpq
