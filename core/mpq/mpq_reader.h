#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "mpq/mpq_archive_bytes.h"
#include "mpq/mpq_format.h"
#include "mpq/mpq_tables.h"

struct libdeflate_decompressor;

// Our reader of MPQ archives (version 1 fields), from bytes in memory or read from a file as they are
// needed: finds the header as the games do, finds a file by name through the hash table and gives back
// its bytes, whole or a stretch at a time. Every offset, size and count
// the archive states is checked against the archive before it is used, so a damaged or hostile
// archive gives a typed result and never reads outside the bytes or allocates what they do not hold.
namespace ferrule::mpq {

enum class ReadStatus {
  Ok,
  NoHeader,            // no MPQ signature at offset 0 or at any 512-byte step
  BadHeader,           // a header cut short, a sector size shift above 15, or a hash table size that
                       // is not a power of two
  TableOutOfArchive,   // the hash or block table reaches past the end of the archive, or past the bytes
                       // it really holds (a stretch of the table reads as zeros, as a sparse file's hole)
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
  Stopped,                   // the caller's stop was requested before the file was read whole
  Unreadable,  // bytes the archive stated it holds could not be read from it: a file cut short since it
               // was opened, or a read error (`sector` says where a file's sectors failed)
};

// The part of an archive open() could not take.
enum class ArchivePart {
  Header,      // NoHeader, BadHeader, or Unreadable reading the header
  HashTable,   // TableOutOfArchive or Unreadable for the hash table
  BlockTable,  // TableOutOfArchive or Unreadable for the block table
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::uint8_t method = 0;          // with MethodNotSupported: the sector's compression mask byte
  std::uint32_t sector = 0;         // with DamagedSector, MethodNotSupported and ImplodeAsciiNotSupported
  std::vector<std::uint8_t> bytes;  // with Ok: the file's content
};

class MpqReader {
 public:
  MpqReader() = default;
  MpqReader(const MpqReader&) = delete;  // it may point into itself
  MpqReader& operator=(const MpqReader&) = delete;

  // Looks for the header at offset 0, then at every 512-byte step, and reads both tables. `archive`
  // must outlive the reader; nothing else can be done with a reader whose open() was not Ok.
  ReadStatus open(std::span<const std::uint8_t> archive);

  // The same, with the bytes read from `archive` as they are needed (a file read in place rather than
  // held whole in memory), which must outlive the reader. Its size() is taken as the archive's length;
  // bytes that cannot be read later on give Unreadable.
  ReadStatus open(const ArchiveBytes& archive);

  // After an open() that was not Ok: the part of the archive it could not take.
  ArchivePart failedPart() const { return m_failedPart; }

  // The file named `name` (looked up as readers do: ASCII case ignored, '\' as the separator), whose
  // stated size may be at most `maxSize` bytes. Memory grows only with sectors that decode. Once `stop`
  // is requested, from any thread, reading ends with Stopped before the next stretch of sectors (1 MiB):
  // a large file need not be read to its end once the caller no longer wants it.
  ReadResult read(std::string_view name, std::uint64_t maxSize = kMaxFileSize,
                  std::stop_token stop = {}) const;

  // Reads the file as read() does, but hands its content to `take` a stretch at a time, in order,
  // with the file's stated size, instead of keeping it: memory stays at a stretch however large the
  // file. `take` returns false when it wants no more, which ends the reading with Ok. `bytes` of the
  // result stays empty.
  using TakePiece = std::function<bool(std::uint64_t fileSize, std::span<const std::uint8_t> piece)>;
  ReadResult readInPieces(std::string_view name, std::uint64_t maxSize, const TakePiece& take,
                          std::stop_token stop = {}) const;

  // Whether the hash table gives a file for `name`, looked up as read() does. A name whose two hashes
  // no slot holds is answered without walking the table, however full it is.
  bool holds(std::string_view name) const;

  // A file found by name, whose sectors can then be read a stretch at a time, by several threads at once.
  struct FoundFile {
    BlockEntry block{};
    std::uint32_t key = 0;               // its sectors' key; 0 when not encrypted
    std::uint64_t sectorCount = 0;       // 0 for an empty file
    std::vector<std::uint32_t> offsets;  // compressed files: where each sector and the last one's end
                                         // lie in the block (sectorCount + 1), decrypted; else empty
    bool blockInScratch = false;         // find() read the whole block into the scratch it was given
  };

  // What one thread keeps from one readSectors() to the next: buffers and an inflater. Only the reader
  // looks inside.
  class Scratch {
   public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

   private:
    friend class MpqReader;
    std::vector<std::uint8_t> stored;
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater;
    // The bytes readAhead() read, from windowOffset in the archive (as block offsets count), of which
    // those before windowFree have served a file; and the block find() read whole, in `stored` or here.
    std::vector<std::uint8_t> window;
    std::uint64_t windowOffset = 0;
    std::uint64_t windowFree = 0;
    std::span<std::uint8_t> wholeBlock;
  };

  // Reads the `size` bytes at `offset` (counted as block offsets are) into scratch.window in one read,
  // for find() to take the blocks of small files from there rather than read each on its own: false,
  // and the window empty, when they lie outside the archive or could not be read.
  bool readAhead(std::uint64_t offset, std::uint64_t size, Scratch& scratch) const;

  // Finds `name` as read() does, its stated size at most `maxSize` bytes, and reads its sector offset
  // table into `file`: Ok, or why the file cannot be read. With `wholeBlockInto`, a compressed file of
  // at most 1 MiB and a little in the archive is read whole into it at once (file.blockInScratch), or
  // taken from its window where that holds the block and no file was taken from there at or after the
  // block's start: its sectors are then to be read with that scratch, each once, before it serves any
  // other file.
  ReadStatus find(std::string_view name, std::uint64_t maxSize, FoundFile& file,
                  Scratch* wholeBlockInto = nullptr) const;

  // Decodes the `count` sectors of `file` from sector `first` on into `out`, which must be exactly as
  // long as they are (sectorSize() each, the file's last one shorter). Ok, or what read() would give for
  // the first of them that failed, with `bytes` empty either way.
  ReadResult readSectors(const FoundFile& file, std::uint64_t first, std::uint64_t count,
                         std::span<std::uint8_t> out, Scratch& scratch) const;

  // Where the header was found, from the start of the bytes given to open().
  std::uint64_t headerOffset() const { return m_headerOffset; }
  std::uint32_t sectorSize() const { return m_sectorSize; }
  std::span<const BlockEntry> blocks() const { return m_blocks; }

 private:
  // The block index the name's hash-table slot gives, or kHashSlotEmpty when no slot matches.
  std::uint32_t findBlock(std::string_view name) const;
  // Reads the archive's bytes at `offset` from the header into `out`.
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

  ArchiveBytesInMemory m_memory{{}};       // the bytes open(span) was given
  const ArchiveBytes* m_source = nullptr;  // what open(ArchiveBytes) was given; else m_memory
  std::uint64_t m_size = 0;                // from the header to the end of the bytes given
  std::uint64_t m_headerOffset = 0;
  std::uint32_t m_sectorSize = 0;
  ArchivePart m_failedPart = ArchivePart::Header;
  std::vector<std::uint32_t> m_hashTable;  // decrypted, four words per slot
  // Each used slot's two name hashes, sorted, made by the first holds() after open().
  mutable std::mutex m_slotNamesLock;
  mutable bool m_slotNamesMade = false;
  mutable std::vector<std::uint64_t> m_slotNames;
  std::vector<BlockEntry> m_blocks;
};

}  // namespace ferrule::mpq
