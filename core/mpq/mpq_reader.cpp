#include "mpq/mpq_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>

#include "mpq/mpq_bytes.h"
#include "mpq/mpq_crypto.h"
#include "mpq/pkware_explode.h"

namespace ferrule::mpq {
namespace {

constexpr std::uint64_t kHeaderStep = 512;
constexpr std::uint32_t kHashSlotDeleted = 0xFFFFFFFE;
constexpr std::uint32_t kLargestSectorShift = 15;  // 16 MiB sectors; the games use 3
// Block flags this reader does not read: one sector holding the whole file, incremental patches and
// their deletion markers.
constexpr std::uint32_t kFileSingleUnit = 0x01000000;
constexpr std::uint32_t kFilePatch = 0x00100000;
constexpr std::uint32_t kFileDeleteMarker = 0x02000000;
// With it, the sector offset table has one more entry: where the sectors' checksums are.
constexpr std::uint32_t kFileSectorCrc = 0x04000000;

// `size` bytes from `offset` lie within `total`, computed without overflow.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  return offset <= total && size <= total - offset;
}

// The table of `entries` 16-byte entries at `offset`, decrypted with `key`, as 32-bit words.
std::vector<std::uint32_t> loadTable(std::span<const std::uint8_t> archive, std::uint32_t offset,
                                     std::uint32_t entries, std::uint32_t key) {
  const std::size_t size = static_cast<std::size_t>(entries) * kTableEntrySize;
  std::vector<std::uint8_t> bytes(archive.begin() + offset, archive.begin() + offset + size);
  decryptBlock(bytes, key);
  std::vector<std::uint32_t> words(size / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = loadLe32(bytes.data() + 4 * i);
  return words;
}

ReadResult failure(ReadStatus status, std::uint32_t sector = 0, std::uint8_t method = 0) {
  ReadResult result;
  result.status = status;
  result.sector = sector;
  result.method = method;
  return result;
}

// Decodes the compressed sector `in` of a file with `flags` into `out`, which it must fill exactly.
ReadResult decodeSector(libdeflate_decompressor& inflater, std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out, std::uint32_t flags, std::uint32_t sector) {
  std::uint8_t method = kCompressionPkware;
  if ((flags & kFileCompress) != 0) {
    method = in[0];
    in = in.subspan(1);
  }
  if (method == kCompressionPkware) {
    switch (explode(in, out)) {
      case ExplodeResult::Ok:
        return {};
      case ExplodeResult::AsciiNotSupported:
        return failure(ReadStatus::ImplodeAsciiNotSupported, sector);
      default:
        return failure(ReadStatus::DamagedSector, sector);
    }
  }
  if (method != kCompressionZlib) return failure(ReadStatus::MethodNotSupported, sector, method);
  // The stream must give exactly the sector's bytes: with no count to return, libdeflate refuses any
  // other length, and it checks the stream's Adler-32.
  const bool whole = libdeflate_zlib_decompress(&inflater, in.data(), in.size(), out.data(), out.size(),
                                                nullptr) == LIBDEFLATE_SUCCESS;
  return whole ? ReadResult{} : failure(ReadStatus::DamagedSector, sector);
}

struct InflaterFree {
  void operator()(libdeflate_decompressor* inflater) const noexcept {
    libdeflate_free_decompressor(inflater);
  }
};

}  // namespace

ReadStatus MpqReader::open(std::span<const std::uint8_t> archive) {
  m_archive = {};
  m_hashTable.clear();
  m_blocks.clear();
  std::uint64_t offset = 0;
  while (offset + 4 <= archive.size() && loadLe32(archive.data() + offset) != kArchiveSignature) {
    offset += kHeaderStep;
  }
  if (offset + 4 > archive.size()) return ReadStatus::NoHeader;
  if (archive.size() - offset < kHeaderSize) return ReadStatus::BadHeader;
  const std::span<const std::uint8_t> bytes = archive.subspan(offset);
  const std::uint8_t* header = bytes.data();
  // Only the low byte of the shift counts, as the games read it.
  const std::uint32_t shift = header[0x0E];
  const std::uint32_t hashOffset = loadLe32(header + 0x10);
  const std::uint32_t blockOffset = loadLe32(header + 0x14);
  const std::uint32_t hashEntries = loadLe32(header + 0x18);
  const std::uint32_t blockEntries = loadLe32(header + 0x1C);
  if (shift > kLargestSectorShift || hashEntries == 0 || (hashEntries & (hashEntries - 1)) != 0) {
    return ReadStatus::BadHeader;
  }
  if (!fits(hashOffset, std::uint64_t{hashEntries} * kTableEntrySize, bytes.size()) ||
      !fits(blockOffset, std::uint64_t{blockEntries} * kTableEntrySize, bytes.size())) {
    return ReadStatus::TableOutOfArchive;
  }
  m_hashTable = loadTable(bytes, hashOffset, hashEntries, kHashTableKey);
  const std::vector<std::uint32_t> blockWords = loadTable(bytes, blockOffset, blockEntries, kBlockTableKey);
  m_blocks.resize(blockEntries);
  for (std::size_t i = 0; i < m_blocks.size(); ++i) {
    m_blocks[i] = {blockWords[4 * i], blockWords[4 * i + 1], blockWords[4 * i + 2], blockWords[4 * i + 3]};
  }
  m_archive = bytes;
  m_headerOffset = offset;
  m_sectorSize = 512u << shift;
  return ReadStatus::Ok;
}

std::uint32_t MpqReader::findBlock(std::string_view name) const {
  const std::uint32_t slots = static_cast<std::uint32_t>(m_hashTable.size() / 4);
  if (slots == 0) return kHashSlotEmpty;
  const std::uint32_t start = hashName(name, HashType::TableIndex) & (slots - 1);
  const std::uint32_t a = hashName(name, HashType::NameA);
  const std::uint32_t b = hashName(name, HashType::NameB);
  std::uint32_t anyLocale = kHashSlotEmpty;
  // From the start slot on, wrapping once, to the first slot never used; deleted slots are passed over.
  for (std::uint32_t step = 0; step < slots; ++step) {
    const std::uint32_t* slot = &m_hashTable[4 * ((start + step) & (slots - 1))];
    const std::uint32_t block = slot[3];
    if (block == kHashSlotEmpty) break;
    if (block == kHashSlotDeleted || slot[0] != a || slot[1] != b) continue;
    if ((slot[2] & 0xFFFF) == kLocaleNeutral) return block;  // the neutral locale first
    if (anyLocale == kHashSlotEmpty) anyLocale = block;
  }
  return anyLocale;
}

ReadResult MpqReader::read(std::string_view name, std::uint64_t maxSize,
                           const std::atomic<bool>* stop) const {
  if (m_archive.empty()) return failure(ReadStatus::NoHeader);
  const std::uint32_t index = findBlock(name);
  if (index == kHashSlotEmpty) return failure(ReadStatus::NotFound);
  if (index >= m_blocks.size()) return failure(ReadStatus::BadBlockIndex);
  const BlockEntry& block = m_blocks[index];
  if ((block.flags & kFileExists) == 0) return failure(ReadStatus::NotFound);
  if (block.fileSize > maxSize) return failure(ReadStatus::FileTooLarge);
  std::uint32_t key = 0;
  if ((block.flags & kFileEncrypted) != 0) {
    key = fileKey(name);
    if ((block.flags & kFileAdjustKey) != 0) key = adjustFileKey(key, block.offset, block.fileSize);
  }
  return readBlock(block, key, stop);
}

ReadResult MpqReader::readBlock(const BlockEntry& block, std::uint32_t key,
                                const std::atomic<bool>* stop) const {
  if (!fits(block.offset, block.storedSize, m_archive.size())) return failure(ReadStatus::FileOutOfArchive);
  const bool implode = (block.flags & kFileImplode) != 0;
  const bool compress = (block.flags & kFileCompress) != 0;
  if ((block.flags & (kFileSingleUnit | kFilePatch | kFileDeleteMarker)) != 0 || (implode && compress)) {
    return failure(ReadStatus::UnsupportedFlags);
  }
  const bool encrypted = (block.flags & kFileEncrypted) != 0;
  const std::span<const std::uint8_t> stored = m_archive.subspan(block.offset, block.storedSize);
  ReadResult result;
  if (block.fileSize == 0) return result;
  const std::uint64_t sectors = (std::uint64_t{block.fileSize} + m_sectorSize - 1) / m_sectorSize;

  if (!implode && !compress) {
    // Sectors stored as they are, one after the other, each encrypted on its own.
    if (block.fileSize > stored.size()) return failure(ReadStatus::DamagedSectorTable);
    result.bytes.assign(stored.begin(), stored.begin() + block.fileSize);
    if (encrypted) {
      for (std::uint64_t i = 0; i < sectors; ++i) {
        const std::size_t begin = i * m_sectorSize;
        const std::size_t length = std::min<std::size_t>(m_sectorSize, block.fileSize - begin);
        decryptBlock(std::span(result.bytes).subspan(begin, length), key + static_cast<std::uint32_t>(i));
      }
    }
    return result;
  }

  // The sector offset table: one entry per sector and one for the end, and one more with checksums.
  const std::uint64_t entries = sectors + 1 + ((block.flags & kFileSectorCrc) != 0 ? 1 : 0);
  if (entries * kSectorOffsetSize > stored.size()) return failure(ReadStatus::DamagedSectorTable);
  std::vector<std::uint8_t> tableBytes(stored.begin(), stored.begin() + entries * kSectorOffsetSize);
  if (encrypted) decryptBlock(tableBytes, key - 1);
  // One inflater for the whole file: making one costs more than inflating a small sector.
  const std::unique_ptr<libdeflate_decompressor, InflaterFree> inflater(libdeflate_alloc_decompressor());
  if (!inflater) throw std::bad_alloc();
  std::vector<std::uint8_t> sector;
  for (std::uint64_t i = 0; i < sectors; ++i) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      return failure(ReadStatus::Stopped, static_cast<std::uint32_t>(i));
    }
    const std::uint32_t begin = loadLe32(tableBytes.data() + 4 * i);
    const std::uint32_t end = loadLe32(tableBytes.data() + 4 * (i + 1));
    const std::uint64_t expected = std::min<std::uint64_t>(m_sectorSize, block.fileSize - i * m_sectorSize);
    if (end < begin || end > stored.size() || end - begin > expected || end == begin) {
      return failure(ReadStatus::DamagedSectorTable, static_cast<std::uint32_t>(i));
    }
    sector.assign(stored.begin() + begin, stored.begin() + end);
    if (encrypted) decryptBlock(sector, key + static_cast<std::uint32_t>(i));
    const std::size_t at = result.bytes.size();
    if (sector.size() == expected) {
      // Stored whole: compression would not have made it smaller.
      result.bytes.insert(result.bytes.end(), sector.begin(), sector.end());
      continue;
    }
    result.bytes.resize(at + expected);
    ReadResult decoded = decodeSector(*inflater, sector, std::span(result.bytes).subspan(at), block.flags,
                                      static_cast<std::uint32_t>(i));
    if (decoded.status != ReadStatus::Ok) return decoded;
  }
  return result;
}

}  // namespace ferrule::mpq
