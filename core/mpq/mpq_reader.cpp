#include "mpq/mpq_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "mpq/mpq_bytes.h"
#include "mpq/mpq_crypto.h"
#include "mpq/pkware_explode.h"
#include "platform/libdeflate_memory.h"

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
// The largest block find() reads whole, table and sectors at once, into the scratch it is given.
constexpr std::uint32_t kWholeBlockRead = (std::uint32_t{1} << 20) + (std::uint32_t{64} << 10);

// `size` bytes from `offset` lie within `total`, computed without overflow.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  return offset <= total && size <= total - offset;
}

// How much of a table is read at once.
constexpr std::size_t kTablePiece = std::size_t{64} << 10;

// The table of `entries` 16-byte entries at `offset` of `archive`, decrypted with `key`, as 32-bit words
// in `words`: Ok, Unreadable when its bytes could not be read, or TableOutOfArchive when a piece of it
// reads as zeros.
//
// A header states how large its tables are, and an archive's size is only its length: a sparse file
// whose header claims 2^26 slots over a few kilobytes of data is as long as a real table, and holding
// that table would take a gigabyte. So the table is read a piece at a time, memory growing only with the
// pieces read, and a piece whose bytes are all zero ends it as no table: that is how a hole of a sparse
// file reads, and never how an encrypted table does (its empty slots, 0xFFFFFFFF, are enciphered like
// the rest). Memory then stays within the bytes the archive really holds, and a piece more, whatever
// its header claims.
template <typename ReadAt>
ReadStatus loadTable(const ReadAt& readAt, std::uint32_t offset, std::uint32_t entries, std::uint32_t key,
                     std::vector<std::uint32_t>& words) {
  const std::uint64_t size = std::uint64_t{entries} * kTableEntrySize;
  words.clear();
  for (std::uint64_t done = 0; done < size;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kTablePiece, size - done));
    words.resize(static_cast<std::size_t>((done + piece) / 4));
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(words.data()) + done, piece);
    if (!readAt(offset + done, bytes)) return ReadStatus::Unreadable;
    if (std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; }))
      return ReadStatus::TableOutOfArchive;
    done += piece;
  }
  // The key stream runs through the whole table: deciphered once it is all read, in place.
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(words.data()), words.size() * 4);
  decryptBlock(bytes, key);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = loadLe32(bytes.data() + 4 * i);
  return ReadStatus::Ok;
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

void freeInflater(libdeflate_decompressor* inflater) { libdeflate_free_decompressor(inflater); }

}  // namespace

MpqReader::Scratch::Scratch() : inflater(nullptr, freeInflater) {}
MpqReader::Scratch::~Scratch() = default;

ReadStatus MpqReader::open(std::span<const std::uint8_t> archive) {
  m_memory = ArchiveBytesInMemory(archive);
  return open(m_memory);
}

ReadStatus MpqReader::open(const ArchiveBytes& archive) {
  m_source = nullptr;
  m_size = 0;
  m_hashTable.clear();
  m_blocks.clear();
  m_slotNames.clear();
  m_slotNamesMade = false;
  m_failedPart = ArchivePart::Header;
  const std::uint64_t total = archive.size();
  std::uint64_t offset = 0;
  const auto signatureAt = [&](std::uint64_t at) {
    std::uint8_t word[4];
    return archive.readAt(at, word) && loadLe32(word) == kArchiveSignature;
  };
  while (offset + 4 <= total && !signatureAt(offset)) offset += kHeaderStep;
  if (offset + 4 > total) return ReadStatus::NoHeader;
  if (total - offset < kHeaderSize) return ReadStatus::BadHeader;
  const std::uint64_t size = total - offset;
  std::uint8_t header[kHeaderSize];
  if (!archive.readAt(offset, header)) return ReadStatus::Unreadable;
  // Only the low byte of the shift counts, as the games read it.
  const std::uint32_t shift = header[0x0E];
  const std::uint32_t hashOffset = loadLe32(header + 0x10);
  const std::uint32_t blockOffset = loadLe32(header + 0x14);
  const std::uint32_t hashEntries = loadLe32(header + 0x18);
  const std::uint32_t blockEntries = loadLe32(header + 0x1C);
  if (shift > kLargestSectorShift || hashEntries == 0 || (hashEntries & (hashEntries - 1)) != 0) {
    return ReadStatus::BadHeader;
  }
  m_failedPart = ArchivePart::HashTable;
  if (!fits(hashOffset, std::uint64_t{hashEntries} * kTableEntrySize, size))
    return ReadStatus::TableOutOfArchive;
  m_failedPart = ArchivePart::BlockTable;
  if (!fits(blockOffset, std::uint64_t{blockEntries} * kTableEntrySize, size)) {
    return ReadStatus::TableOutOfArchive;
  }
  const auto readTableAt = [&](std::uint64_t at, std::span<std::uint8_t> out) {
    return archive.readAt(offset + at, out);
  };
  std::vector<std::uint32_t> blockWords;
  m_failedPart = ArchivePart::HashTable;
  ReadStatus loaded = loadTable(readTableAt, hashOffset, hashEntries, kHashTableKey, m_hashTable);
  if (loaded == ReadStatus::Ok) {
    m_failedPart = ArchivePart::BlockTable;
    loaded = loadTable(readTableAt, blockOffset, blockEntries, kBlockTableKey, blockWords);
  }
  if (loaded != ReadStatus::Ok) {
    m_hashTable.clear();
    m_hashTable.shrink_to_fit();
    return loaded;
  }
  m_blocks.resize(blockEntries);
  for (std::size_t i = 0; i < m_blocks.size(); ++i) {
    m_blocks[i] = {blockWords[4 * i], blockWords[4 * i + 1], blockWords[4 * i + 2], blockWords[4 * i + 3]};
  }
  m_source = &archive;
  m_size = size;
  m_headerOffset = offset;
  m_sectorSize = 512u << shift;
  return ReadStatus::Ok;
}

bool MpqReader::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  return m_source != nullptr && m_source->readAt(m_headerOffset + offset, out);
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

bool MpqReader::holds(std::string_view name) const {
  {
    const std::lock_guard lock(m_slotNamesLock);
    if (!m_slotNamesMade) {
      for (std::size_t slot = 0; slot + 4 <= m_hashTable.size(); slot += 4) {
        if (m_hashTable[slot + 3] == kHashSlotEmpty || m_hashTable[slot + 3] == kHashSlotDeleted) continue;
        m_slotNames.push_back(std::uint64_t{m_hashTable[slot]} << 32 | m_hashTable[slot + 1]);
      }
      std::sort(m_slotNames.begin(), m_slotNames.end());
      m_slotNamesMade = true;
    }
  }
  const std::uint64_t hashes =
      std::uint64_t{hashName(name, HashType::NameA)} << 32 | hashName(name, HashType::NameB);
  return std::binary_search(m_slotNames.begin(), m_slotNames.end(), hashes) &&
         findBlock(name) != kHashSlotEmpty;
}

ReadStatus MpqReader::find(std::string_view name, std::uint64_t maxSize, FoundFile& file,
                           Scratch* wholeBlockInto) const {
  // Its offsets keep their memory: a thread finding file after file allocates them once.
  file.block = {};
  file.key = 0;
  file.sectorCount = 0;
  file.offsets.clear();
  file.blockInScratch = false;
  if (m_source == nullptr) return ReadStatus::NoHeader;
  const std::uint32_t index = findBlock(name);
  if (index == kHashSlotEmpty) return ReadStatus::NotFound;
  if (index >= m_blocks.size()) return ReadStatus::BadBlockIndex;
  const BlockEntry& block = m_blocks[index];
  if ((block.flags & kFileExists) == 0) return ReadStatus::NotFound;
  if (block.fileSize > maxSize) return ReadStatus::FileTooLarge;
  if (!fits(block.offset, block.storedSize, m_size)) return ReadStatus::FileOutOfArchive;
  const bool implode = (block.flags & kFileImplode) != 0;
  const bool compress = (block.flags & kFileCompress) != 0;
  if ((block.flags & (kFileSingleUnit | kFilePatch | kFileDeleteMarker)) != 0 || (implode && compress)) {
    return ReadStatus::UnsupportedFlags;
  }
  file.block = block;
  if ((block.flags & kFileEncrypted) != 0) {
    file.key = fileKey(name);
    if ((block.flags & kFileAdjustKey) != 0) file.key = adjustFileKey(file.key, block.offset, block.fileSize);
  }
  if (block.fileSize == 0) return ReadStatus::Ok;
  file.sectorCount = (std::uint64_t{block.fileSize} + m_sectorSize - 1) / m_sectorSize;
  if (!implode && !compress) {
    // Sectors stored as they are, one after the other, each encrypted on its own.
    return block.fileSize > block.storedSize ? ReadStatus::DamagedSectorTable : ReadStatus::Ok;
  }
  // The sector offset table: one entry per sector and one for the end, and one more with checksums.
  const std::uint64_t entries = file.sectorCount + 1 + ((block.flags & kFileSectorCrc) != 0 ? 1 : 0);
  if (entries * kSectorOffsetSize > block.storedSize) return ReadStatus::DamagedSectorTable;
  const auto tableSize = static_cast<std::size_t>(entries * kSectorOffsetSize);
  // The table's bytes go into file.offsets, which are decrypted and decoded there.
  file.offsets.resize(static_cast<std::size_t>(entries));
  const std::span<std::uint8_t> tableBytes(reinterpret_cast<std::uint8_t*>(file.offsets.data()), tableSize);
  if (wholeBlockInto != nullptr && block.storedSize <= kWholeBlockRead) {
    // Table and sectors in one read, or none where readAhead() read the block with its neighbours: for
    // a small file, the read costs more than the bytes. Each byte of the window serves one file only, as
    // readSectors() decrypts its sectors in place.
    Scratch& scratch = *wholeBlockInto;
    if (block.offset >= scratch.windowFree && block.offset >= scratch.windowOffset &&
        fits(block.offset - scratch.windowOffset, block.storedSize, scratch.window.size())) {
      scratch.wholeBlock =
          std::span(scratch.window)
              .subspan(static_cast<std::size_t>(block.offset - scratch.windowOffset), block.storedSize);
      scratch.windowFree = std::uint64_t{block.offset} + block.storedSize;
    } else {
      scratch.stored.resize(block.storedSize);
      if (!readAt(block.offset, scratch.stored)) return ReadStatus::Unreadable;
      scratch.wholeBlock = scratch.stored;
    }
    std::memcpy(tableBytes.data(), scratch.wholeBlock.data(), tableSize);
    file.blockInScratch = true;
  } else if (!readAt(block.offset, tableBytes)) {
    return ReadStatus::Unreadable;
  }
  if ((block.flags & kFileEncrypted) != 0) decryptBlock(tableBytes, file.key - 1);
  for (std::size_t i = 0; i < file.offsets.size(); ++i) file.offsets[i] = loadLe32(tableBytes.data() + 4 * i);
  file.offsets.resize(static_cast<std::size_t>(file.sectorCount + 1));
  return ReadStatus::Ok;
}

ReadResult MpqReader::readSectors(const FoundFile& file, std::uint64_t first, std::uint64_t count,
                                  std::span<std::uint8_t> out, Scratch& scratch) const {
  const BlockEntry& block = file.block;
  const bool encrypted = (block.flags & kFileEncrypted) != 0;
  const auto sectorLength = [&](std::uint64_t i) {
    return std::min<std::uint64_t>(m_sectorSize, block.fileSize - i * m_sectorSize);
  };
  if (file.offsets.empty()) {
    // Stored as they are: read straight into `out`.
    if (count == 0) return {};
    if (!readAt(block.offset + first * m_sectorSize, out)) {
      return failure(ReadStatus::Unreadable, static_cast<std::uint32_t>(first));
    }
    if (encrypted) {
      std::size_t at = 0;
      for (std::uint64_t i = first; i < first + count; ++i) {
        const auto length = static_cast<std::size_t>(sectorLength(i));
        decryptBlock(out.subspan(at, length), file.key + static_cast<std::uint32_t>(i));
        at += length;
      }
    }
    return {};
  }
  // The sectors whose offsets hold, up to the first that does not: read in one stretch, decoded in
  // order, and only then the damaged table told, as a reader going sector by sector would find them.
  std::uint64_t sound = 0;
  while (sound < count) {
    const std::uint64_t i = first + sound;
    const std::uint32_t begin = file.offsets[i];
    const std::uint32_t end = file.offsets[i + 1];
    if (end < begin || end > block.storedSize || end - begin > sectorLength(i) || end == begin) break;
    ++sound;
  }
  if (!file.blockInScratch && sound == count &&
      file.offsets[first + count] - file.offsets[first] == out.size()) {
    // No sector of them smaller than its bytes: every one stored whole, one after the other, read
    // straight into `out`.
    if (!readAt(std::uint64_t{block.offset} + file.offsets[first], out)) {
      return failure(ReadStatus::Unreadable, static_cast<std::uint32_t>(first));
    }
    if (encrypted) {
      for (std::uint64_t i = first; i < first + count; ++i) {
        decryptBlock(
            out.subspan(file.offsets[i] - file.offsets[first], file.offsets[i + 1] - file.offsets[i]),
            file.key + static_cast<std::uint32_t>(i));
      }
    }
    return {};
  }
  // Where the stored bytes start in the block: at its start when find() read it whole.
  const std::uint32_t base = file.blockInScratch ? 0 : file.offsets[first];
  if (sound > 0 && !file.blockInScratch) {
    scratch.stored.resize(file.offsets[first + sound] - base);
    if (!readAt(std::uint64_t{block.offset} + base, scratch.stored)) {
      return failure(ReadStatus::Unreadable, static_cast<std::uint32_t>(first));
    }
  }
  const std::span<std::uint8_t> stored = file.blockInScratch ? scratch.wholeBlock : std::span(scratch.stored);
  if (!scratch.inflater) {
    // One inflater for many sectors: making one costs more than inflating a small sector.
    platform::takeLibdeflateMemoryFromOperatorNew();
    scratch.inflater.reset(libdeflate_alloc_decompressor());
    if (!scratch.inflater) throw std::bad_alloc();
  }
  std::size_t at = 0;
  for (std::uint64_t i = first; i < first + sound; ++i) {
    const std::span<std::uint8_t> sector =
        stored.subspan(file.offsets[i] - base, file.offsets[i + 1] - file.offsets[i]);
    if (encrypted) decryptBlock(sector, file.key + static_cast<std::uint32_t>(i));
    const auto expected = static_cast<std::size_t>(sectorLength(i));
    const std::span<std::uint8_t> into = out.subspan(at, expected);
    at += expected;
    if (sector.size() == expected) {
      // Stored whole: compression would not have made it smaller.
      std::memcpy(into.data(), sector.data(), expected);
      continue;
    }
    ReadResult decoded =
        decodeSector(*scratch.inflater, sector, into, block.flags, static_cast<std::uint32_t>(i));
    if (decoded.status != ReadStatus::Ok) return decoded;
  }
  if (sound < count)
    return failure(ReadStatus::DamagedSectorTable, static_cast<std::uint32_t>(first + sound));
  return {};
}

bool MpqReader::readAhead(std::uint64_t offset, std::uint64_t size, Scratch& scratch) const {
  scratch.windowOffset = offset;
  scratch.windowFree = offset;
  scratch.wholeBlock = {};
  if (!fits(offset, size, m_size)) {
    scratch.window.clear();
    return false;
  }
  scratch.window.resize(static_cast<std::size_t>(size));
  if (!readAt(offset, scratch.window)) {
    scratch.window.clear();
    return false;
  }
  return true;
}

ReadResult MpqReader::read(std::string_view name, std::uint64_t maxSize, std::stop_token stop) const {
  std::vector<std::uint8_t> bytes;
  ReadResult result = readInPieces(
      name, maxSize,
      [&bytes](std::uint64_t, std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
      },
      stop);
  if (result.status == ReadStatus::Ok) result.bytes = std::move(bytes);
  return result;
}

ReadResult MpqReader::readInPieces(std::string_view name, std::uint64_t maxSize, const TakePiece& take,
                                   std::stop_token stop) const {
  FoundFile file;
  const ReadStatus found = find(name, maxSize, file);
  if (found != ReadStatus::Ok) return failure(found);
  // A stretch of sectors at a time, so that memory grows only with sectors that decode.
  constexpr std::uint64_t kStretch = std::uint64_t{1} << 20;
  const std::uint64_t perStretch = std::max<std::uint64_t>(1, kStretch / m_sectorSize);
  Scratch scratch;
  std::vector<std::uint8_t> piece;
  for (std::uint64_t first = 0; first < file.sectorCount; first += perStretch) {
    if (stop.stop_requested()) {
      return failure(ReadStatus::Stopped, static_cast<std::uint32_t>(first));
    }
    const std::uint64_t count = std::min(perStretch, file.sectorCount - first);
    const std::uint64_t begin = first * m_sectorSize;
    const std::uint64_t length = std::min<std::uint64_t>(count * m_sectorSize, file.block.fileSize - begin);
    piece.resize(static_cast<std::size_t>(length));
    ReadResult part = readSectors(file, first, count, piece, scratch);
    if (part.status != ReadStatus::Ok) return part;
    if (!take(file.block.fileSize, piece)) break;
  }
  return {};
}

}  // namespace ferrule::mpq
