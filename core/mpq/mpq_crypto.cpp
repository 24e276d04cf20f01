#include "mpq/mpq_crypto.h"

#include "mpq/mpq_bytes.h"
#include "platform/ascii_case.h"

namespace ferrule::mpq {
namespace {

constexpr std::array<std::uint32_t, 0x500> makeCryptTable() {
  std::array<std::uint32_t, 0x500> table{};
  std::uint32_t seed = 0x00100001;
  for (std::uint32_t column = 0; column < 0x100; ++column) {
    for (std::uint32_t row = 0; row < 5; ++row) {
      seed = (seed * 125 + 3) % 0x2AAAAB;
      const std::uint32_t high = seed & 0xFFFF;
      seed = (seed * 125 + 3) % 0x2AAAAB;
      const std::uint32_t low = seed & 0xFFFF;
      table[row * 0x100 + column] = (high << 16) | low;
    }
  }
  return table;
}

constexpr std::array<std::uint32_t, 0x500> kCryptTable = makeCryptTable();
constexpr std::uint32_t kCipherRow = 0x400;

constexpr std::uint32_t nextKey(std::uint32_t key) { return ((~key << 21) + 0x11111111) | (key >> 11); }

// The key stream depends on the plain text, so the two directions differ only in which side that is.
template <bool kEncrypting>
void applyCipher(std::span<std::uint8_t> bytes, std::uint32_t key) {
  std::uint32_t seed = 0xEEEEEEEE;
  const std::size_t words = bytes.size() / 4;
  std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < words; ++i, p += 4) {
    seed += kCryptTable[kCipherRow + (key & 0xFF)];
    const std::uint32_t in = loadLe32(p);
    const std::uint32_t out = in ^ (key + seed);
    storeLe32(p, out);
    key = nextKey(key);
    seed = (kEncrypting ? in : out) + seed + (seed << 5) + 3;
  }
}

}  // namespace

const std::array<std::uint32_t, 0x500>& cryptTable() { return kCryptTable; }

std::uint32_t hashName(std::string_view name, HashType type) {
  const std::uint32_t row = static_cast<std::uint32_t>(type) * 0x100;
  std::uint32_t seed1 = 0x7FED7FED;
  std::uint32_t seed2 = 0xEEEEEEEE;
  for (const char ch : name) {
    // Readers hash names with ASCII letters in upper case: names that differ only in case are one.
    const std::uint32_t c = static_cast<std::uint8_t>(platform::asciiUpper(ch));
    seed1 = kCryptTable[row + c] ^ (seed1 + seed2);
    seed2 = c + seed1 + seed2 + (seed2 << 5) + 3;
  }
  return seed1;
}

std::uint32_t fileKey(std::string_view name) {
  // Readers key a file by its plain name; StormLib ends the folder part at either separator.
  const std::size_t separator = name.find_last_of("\\/");
  return hashName(separator == std::string_view::npos ? name : name.substr(separator + 1), HashType::FileKey);
}

std::uint32_t adjustFileKey(std::uint32_t key, std::uint32_t blockOffset, std::uint32_t fileSize) {
  return (key + blockOffset) ^ fileSize;
}

void encryptBlock(std::span<std::uint8_t> bytes, std::uint32_t key) { applyCipher<true>(bytes, key); }

void decryptBlock(std::span<std::uint8_t> bytes, std::uint32_t key) { applyCipher<false>(bytes, key); }

}  // namespace ferrule::mpq
