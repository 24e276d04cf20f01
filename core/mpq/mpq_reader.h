#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mpq/mpq_format.h"
#include "mpq/mpq_tables.h"

// Our reader of MPQ archives (version 1 fields), held in memory: finds the header as the games do,
// finds a file by name through the hash table and gives back its bytes. Every offset, size and count
// the archive states is checked against the archive before it is used, so a damaged or hostile
// archive gives a typed result and never reads outside the bytes or allocates what they do not hold.
namespace ferrule::mpq {

enum class ReadStatus {
  Ok,
  NoHeader,            // no MPQ signature at offset 0 or at any 512-byte step
  BadHeader,           // a header cut short, a sector size shift above 15, or a hash table size that
                       // is not a power of two
  TableOutOfArchive,   // the hash or block table reaches past the end of the archive
  NotFound,            // no hash-table slot for the name, or its block is not marked as existing
  BadBlockIndex,       // the name's slot points past the block table
  FileOutOfArchive,    // the file's block reaches past the end of the archive
  FileTooLarge,        // the file's stated size is above the caller's limit
  UnsupportedFlags,    // single-unit, patch or deletion-marker files, or both IMPLODE and COMPRESS
  DamagedSectorTable,  // sector offsets that run backwards, past the block, or give a sector more
                       // bytes than it holds; or stored sectors shorter than the file
  DamagedSector,       // a compressed sector that does not decode to exactly its size (`sector` says which)
  MethodNotSupported,  // a compression mask this reader does not decode (`method` holds it)
  ImplodeAsciiNotSupported,  // a DCL stream with coded literals (`sector` says which)
  Stopped,                   // the caller's stop flag was set before the file was read whole
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::uint8_t method = 0;          // with MethodNotSupported: the sector's compression mask byte
  std::uint32_t sector = 0;         // with DamagedSector, MethodNotSupported and ImplodeAsciiNotSupported
  std::vector<std::uint8_t> bytes;  // with Ok: the file's content
};

class MpqReader {
 public:
  // Looks for the header at offset 0, then at every 512-byte step, and reads both tables. `archive`
  // must outlive the reader; nothing else can be done with a reader whose open() was not Ok.
  ReadStatus open(std::span<const std::uint8_t> archive);

  // The file named `name` (looked up as readers do: ASCII case ignored, '\' as the separator), whose
  // stated size may be at most `maxSize` bytes. Memory grows only with sectors that decode. With `stop`,
  // set from any thread, reading ends with Stopped before the next sector: a large file need not be read
  // to its end once the caller no longer wants it.
  ReadResult read(std::string_view name, std::uint64_t maxSize = kMaxFileSize,
                  const std::atomic<bool>* stop = nullptr) const;

  // Where the header was found, from the start of the bytes given to open().
  std::uint64_t headerOffset() const { return m_headerOffset; }
  std::uint32_t sectorSize() const { return m_sectorSize; }
  std::span<const BlockEntry> blocks() const { return m_blocks; }

 private:
  // The block index the name's hash-table slot gives, or kHashSlotEmpty when no slot matches.
  std::uint32_t findBlock(std::string_view name) const;
  ReadResult readBlock(const BlockEntry& block, std::uint32_t key, const std::atomic<bool>* stop) const;

  std::span<const std::uint8_t> m_archive;  // from the header to the end of the bytes given
  std::uint64_t m_headerOffset = 0;
  std::uint32_t m_sectorSize = 0;
  std::vector<std::uint32_t> m_hashTable;  // decrypted, four words per slot
  std::vector<BlockEntry> m_blocks;
};

}  // namespace ferrule::mpq
