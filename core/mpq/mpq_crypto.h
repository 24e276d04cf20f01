#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The format's one-way name hash and its block cipher, both driven by a table of 0x500 values.
namespace ferrule::mpq {

// The four uses of the name hash; each selects its own row of the table.
enum class HashType : std::uint32_t { TableIndex = 0, NameA = 1, NameB = 2, FileKey = 3 };

// The 0x500-entry table: rows 0..3 serve the hash types, row 4 drives the cipher.
const std::array<std::uint32_t, 0x500>& cryptTable();

// Hashes `name` byte by byte, folding ASCII a-z to upper case; other bytes are taken as they are.
std::uint32_t hashName(std::string_view name, HashType type);

// The key a file's sectors are encrypted with: the FileKey hash of the name after its last '\' or '/'.
std::uint32_t fileKey(std::string_view name);

// The key of a file whose flags ask for adjustment, from its block's offset and its uncompressed size.
std::uint32_t adjustFileKey(std::uint32_t key, std::uint32_t blockOffset, std::uint32_t fileSize);

// Encrypts `bytes` in place as one continuous key stream. Only whole 32-bit words are enciphered; a
// tail of 1-3 bytes stays as it is.
void encryptBlock(std::span<std::uint8_t> bytes, std::uint32_t key);

// The inverse of encryptBlock.
void decryptBlock(std::span<std::uint8_t> bytes, std::uint32_t key);

}  // namespace ferrule::mpq
