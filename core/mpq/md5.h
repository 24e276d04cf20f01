#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The MD5 message digest, for the checksums "(attributes)" keeps of each file.
namespace ferrule::mpq {

using Md5Digest = std::array<std::uint8_t, 16>;

// Digests bytes handed in any number of pieces.
class Md5 {
 public:
  Md5();
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything handed in; the object must not be used afterwards.
  Md5Digest finish();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 4> m_state;
  std::array<std::uint8_t, 64> m_block{};
  std::uint64_t m_length = 0;  // bytes handed in so far
};

Md5Digest md5Of(std::span<const std::uint8_t> bytes);

}  // namespace ferrule::mpq
