/*
 * Computes MD5 digests a piece at a time. update copies bytes into the 64-byte m_block and calls
 * compress for each full block, taking whole blocks straight from the caller's span. compress
 * mixes one block into the four-word m_state in 64 steps. finish pads the message through update,
 * then writes the state out little-endian. m_length, the count of all bytes handed in, alone tells
 * how full m_block is, so it must grow in step with every copy.
 */
#include "mpq/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mpq/mpq_bytes.h"

namespace ferrule::mpq {
namespace {

// The sine-derived constants, one per step, and each step's left rotation.
constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr std::array<int, 16> kRotation = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

}  // namespace

// The fixed starting state MD5 defines; every digest begins from it.
Md5::Md5() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::compress(const std::uint8_t* block) {
  std::array<std::uint32_t, 16> words;
  for (std::size_t i = 0; i < 16; ++i) {
    // MD5 reads the block as sixteen little-endian words, whatever the host's byte order.
    words[i] = loadLe32(block + 4 * i);
  }
  std::uint32_t a = m_state[0];
  std::uint32_t b = m_state[1];
  std::uint32_t c = m_state[2];
  std::uint32_t d = m_state[3];
  // The round picks both the mixing function and the order of the message words; for example step
  // 17 is round 1 and reads word (5 * 17 + 1) % 16 = 6.
  for (unsigned step = 0; step < 64; ++step) {
    const unsigned round = step / 16;
    std::uint32_t mixed = 0;
    unsigned word = 0;
    switch (round) {
      case 0:
        mixed = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        mixed = (b & d) | (c & ~d);
        word = (5 * step + 1) % 16;
        break;
      case 2:
        mixed = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        mixed = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    const std::uint32_t rotated =
        std::rotl(a + mixed + kSine[step] + words[word], kRotation[round * 4 + step % 4]);
    // The registers shift one place each step, and only b takes the new sum.
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  // The block's result is added to the state rather than replacing it.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void Md5::update(std::span<const std::uint8_t> bytes) {
  // Taken before m_length grows, so it counts only the bytes left in m_block by earlier calls.
  std::size_t filled = static_cast<std::size_t>(m_length % 64);
  m_length += bytes.size();
  if (filled != 0) {
    const std::size_t take = std::min(bytes.size(), 64 - filled);
    std::memcpy(m_block.data() + filled, bytes.data(), take);
    bytes = bytes.subspan(take);
    // A partial block that is still short stays buffered; with 60 bytes held and 3 handed in, 63
    // are kept and nothing is compressed.
    if (filled + take < 64) {
      return;
    }
    compress(m_block.data());
  }
  while (bytes.size() >= 64) {
    compress(bytes.data());
    bytes = bytes.subspan(64);
  }
  // The tail goes to the start of m_block, which matches the next call's filled, m_length % 64.
  if (!bytes.empty()) {
    std::memcpy(m_block.data(), bytes.data(), bytes.size());
  }
}

Md5Digest Md5::finish() {
  // A 1 bit, zeros up to 8 bytes short of a block, and the length in bits.
  const std::uint64_t bitLength = m_length * 8;
  std::array<std::uint8_t, 72> padding{};
  padding[0] = 0x80;
  const std::size_t filled = static_cast<std::size_t>(m_length % 64);
  // The count that leaves 56 bytes in the last block, never more than 64: 55 held gives 1 byte, 56
  // held gives 64 bytes and a second block.
  const std::size_t padLength = (filled < 56 ? 56 : 120) - filled;
  update(std::span(padding.data(), padLength));
  std::array<std::uint8_t, 8> length;
  // The bit length goes low word first; update adds these 8 bytes too, which completes the final
  // block.
  storeLe32(length.data(), static_cast<std::uint32_t>(bitLength));
  storeLe32(length.data() + 4, static_cast<std::uint32_t>(bitLength >> 32));
  update(length);
  Md5Digest digest;
  for (std::size_t i = 0; i < 4; ++i) {
    storeLe32(digest.data() + 4 * i, m_state[i]);
  }
  return digest;
}

Md5Digest md5Of(std::span<const std::uint8_t> bytes) {
  Md5 md5;
  md5.update(bytes);
  return md5.finish();
}

}  // namespace ferrule::mpq
