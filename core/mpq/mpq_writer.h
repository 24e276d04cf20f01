#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mpq/mpq_attributes.h"
#include "mpq/mpq_format.h"
#include "mpq/mpq_sector_ring.h"
#include "mpq/mpq_sectors.h"
#include "mpq/mpq_sink.h"
#include "mpq/mpq_tables.h"
#include "mpq/mpq_worker_pool.h"

// Writes one new MPQ archive, format version 1, into a sink: file after file, then the tables and
// the header. Sectors are compressed and encrypted on worker threads and written in order, so the
// archive's bytes depend only on what was added, never on the threads.
namespace ferrule::mpq {

enum class AddResult {
  Added,
  InvalidArguments,  // no data or no name, or flags, compression or level this writer cannot write
  EmptyName,
  NameTooLong,    // kMaxNameLength bytes is the most
  DuplicateName,  // a name already present, compared as readers do: ASCII case ignored
  HashTableFull,
  FileTooLarge,  // kMaxFileSize bytes is the most
  ArchiveFull,   // the archive would pass kMaxArchiveSize
  Failed,        // a write failed, now or before; the archive cannot be completed
  OutOfMemory,   // memory ran out; the archive cannot be completed
  Closed,
  CompressorFailed,  // a worker's compressor failed for a reason other than memory; the archive cannot
                     // be completed
  Stopped,           // the writer's stop was requested while the file was handed over; the archive cannot be
                     // completed
  // Given by ArchiveBuilder, which names every file in a "(listfile)" of its own.
  ReservedName,     // "(listfile)", "(attributes)" or "(signature)", ASCII case ignored
  LineBreakInName,  // a CR or LF would split the name's line of the "(listfile)"
};

// How one file is stored.
struct FileOptions {
  // Block flags: kFileCompress (each compressed sector with its mask byte; compression Zlib or
  // Pkware), kFileImplode (each compressed sector a bare DCL stream; compression Pkware) or neither
  // (sectors as they are, no sector offset table; compression None); kFileEncrypted and
  // kFileAdjustKey optional, the latter only with the former.
  std::uint32_t flags = kFileCompress;
  Compression compression = Compression::Zlib;
  int level = 9;               // zlib's, 0-9; the other methods have none
  std::uint64_t fileTime = 0;  // for "(attributes)": a FILETIME (fileTimeFromUnixSeconds), 0 for none
  // For "(attributes)": the CRC-32 of the file's data when the caller has it already, checked against the
  // data (a ZIP entry's, which the ZIP reader checks); computed from the data when not given.
  std::optional<std::uint32_t> crc32 = std::nullopt;
};

struct WriterOptions {
  unsigned workerThreads = 1;
  std::uint64_t maxArchiveSize = kMaxArchiveSize;  // lowered only to test the limit without 4 GiB
  // kAttribute* bits. When not 0, close() ends the archive with "(attributes)" holding these arrays
  // for every block, stored as attributesFile says. Its hash-table slot, its block and its room
  // within the size limit are kept free from the start.
  std::uint32_t attributes = 0;
  FileOptions attributesFile{kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 9, 0};
  // Bytes written before the MPQ header, a multiple of 512 long (readers look for the header at every
  // 512-byte step): a Warcraft III map's header. Every position inside the archive, and the largest
  // archive, count from the MPQ header, so the archive after them is the same as one at offset 0.
  std::vector<std::uint8_t> leadingBytes = {};
  // Once requested, a file being added stops before its next sector is handed over, with Stopped.
  std::stop_token stop = {};
};

// A file the caller adds after every other (an archive's "(listfile)", whose content grows with the
// names added), whose room within the size limit is kept as the others are added.
struct LastFile {
  std::uint64_t size = 0;  // its size at most, counting the file being added
  FileOptions options;     // how it is stored
};

// Hash tables of 1 to 2^26 slots, a power of two. The upper bound keeps the table within a quarter of
// the archive's 4 GiB.
inline constexpr std::uint32_t kMaxHashTableSize = std::uint32_t{1} << 26;
bool isValidHashTableSize(std::uint32_t size);

// The smallest hash table that holds `entries` entries: the smallest power of two from 1 upward not
// below it; 0, no valid size, past kMaxHashTableSize.
std::uint32_t smallestHashTableHolding(std::uint64_t entries);

// Whether `options` describe a kind of file this writer stores (see FileOptions).
bool isValidFileOptions(const FileOptions& options);

class ArchiveWriter {
 public:
  // Starts an archive in `sink` whose hash table has `hashTableSize` slots. Returns null when that is
  // not a valid size, the leading bytes are not a multiple of 512 long, the options ask for attributes or an
  // attributes file this writer cannot write, or the sink fails at once. Throws std::bad_alloc, also when the
  // worker threads cannot start.
  static std::unique_ptr<ArchiveWriter> create(std::unique_ptr<ArchiveSink> sink, std::uint32_t hashTableSize,
                                               const WriterOptions& options);

  // Stops the workers. An archive that was not closed is abandoned with its sink.
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Adds the `size` bytes at `data` as the file `name`, stored as `options` say. The bytes are copied,
  // and with attributes asked for their CRC32 and MD5 taken, before it returns. With attributes,
  // "(attributes)" is a name already present and the last free slot of the hash table is its own.
  // Any result but Added leaves the archive as it was, except Failed and OutOfMemory. A worker that
  // finds no memory for its compressor makes it OutOfMemory, here or at a later call.
  AddResult addFile(const std::uint8_t* data, std::uint64_t size, std::string_view name,
                    const FileOptions& options);

  // As above, and the file is added only if `lastFile`, as large as it says, still fits after it
  // (with its block entry and its record in "(attributes)"): ArchiveFull otherwise.
  AddResult addFile(const std::uint8_t* data, std::uint64_t size, std::string_view name,
                    const FileOptions& options, const LastFile& lastFile);

  // Adds a file a piece at a time, for one too large to hold whole: beginFile() with its name and size,
  // addPiece() with its bytes in order, endFile() once all `size` of them were given; nothing else is
  // added meanwhile. The archive is the same as addFile() makes of the same bytes, however they are cut.
  // The answers are addFile's; a result but Added from beginFile() leaves nothing begun. Only a few
  // sectors of the file are held at a time.
  AddResult beginFile(std::string_view name, std::uint64_t size, const FileOptions& options,
                      const LastFile* lastFile = nullptr);
  // The next bytes of the file begun; more than its size is InvalidArguments.
  AddResult addPiece(std::span<const std::uint8_t> bytes);
  // Ends the file begun; InvalidArguments, the file still begun, when fewer bytes than its size came.
  // `fileTime`, when given, replaces the options' fileTime in "(attributes)": for a file whose time is
  // known only once its bytes were read.
  AddResult endFile(std::optional<std::uint64_t> fileTime = std::nullopt);
  // Gives up the file begun and not ended, whatever came of it so far: the archive is then as if it had
  // never been begun, its bytes already written written over by the next file or cut off by close().
  // A failed archive stays failed. Does nothing when no file is begun; close() gives up one left begun.
  void abandonFile();
  bool fileBegun() const { return m_open.has_value(); }

  // What close() hands its check: the complete archive, its every byte as read back from the sink; the
  // "(attributes)" close() added, as they were given to be written (the records of every file as it was
  // added: its CRC-32, its MD5 taken from the data given, its time), when asked for; and the writer's
  // workers, idle until the check returns, for it to run tasks on.
  struct WrittenArchive {
    const ArchiveBytes& bytes;
    std::optional<std::span<const std::uint8_t>> attributes;
    WorkerPool& pool;
  };
  // Tells whether the archive written is the one meant.
  using ArchiveCheck = std::function<bool(const WrittenArchive& archive)>;

  // Adds "(attributes)" when asked for, writes what is still in flight, the tables and the header,
  // and commits the sink. With `check`, the archive is read back from the sink once every byte is
  // written and before the commit, on the caller's thread, and committed only when `check` passes it
  // (notVerified() tells when it did not). Returns false when anything failed. Nothing can be added
  // afterwards.
  bool close(const ArchiveCheck& check = {});

  // From now on, `hook` hears of every sector of a file handed to the workers, with its uncompressed
  // size, on the caller's thread: for progress within a large file. Stopping between sectors is
  // WriterOptions::stop's. Should it throw, the exception leaves addFile (or close, adding
  // "(attributes)"), and the archive can then only be abandoned (destroyed unclosed).
  void setSectorHandedOver(std::function<void(std::size_t sectorBytes)> hook) {
    m_sectorHandedOver = std::move(hook);
  }

  // Whether close() failed because the archive read back did not pass its check.
  bool notVerified() const { return m_notVerified; }

  // Whether the archive failed because its stop was requested while a file was handed over.
  bool stopped() const { return m_stopped; }

  // Whether the archive failed because a worker's compressor failed for a reason other than memory.
  bool compressorFailed() const { return m_compressorFailed; }

  // Why the sink failed, as ArchiveSink::systemError() tells it; 0 while it has not.
  int systemError() const { return m_sink->systemError(); }

  // Whether the archive failed for want of memory, on the caller's thread or on a worker's, rather
  // than for a failed write; close() tells it no other way.
  bool ranOutOfMemory() const { return m_outOfMemory; }

  // What addFile would answer now for a file of `size` bytes stored as `options` say, before it is
  // given any data.
  AddResult checkNewFile(std::uint64_t size, std::string_view name, const FileOptions& options) const {
    return checkNewFile(size, name, options, false);
  }

  // The block table as it stands: once close() succeeded, every block's offset, stored size, file size
  // and flags as the archive holds them. Hands it over, leaving it empty.
  std::vector<BlockEntry> takeBlockTable() { return std::move(m_blocks); }

  // The block index of the file a reader would find under `name`, if any.
  std::optional<std::uint32_t> blockIndexOf(std::string_view name) const { return m_hashTable.find(name); }

 private:
  enum class State { Open, Failed, Closed };
  // How long writeReady waits for sectors: not at all, until half the ring is free, or until every
  // file added is written.
  enum class Wait { None, HalfRing, All };

  struct PendingFile {
    std::uint32_t blockIndex = 0;
    std::uint32_t fileSize = 0;
    std::uint32_t flags = 0;
    SectorCoding coding;
    bool sectorTable = false;   // compressed kinds start with a sector offset table
    std::uint32_t nameKey = 0;  // the file key before any adjustment
    std::uint32_t sectorCount = 0;
    std::uint64_t worstStoredSize = 0;
    bool encryptedByWorkers = false;
    // Filled in when the file's turn to be written comes.
    bool started = false;
    std::uint32_t offset = 0;
    std::uint32_t key = 0;
    std::uint32_t sectorsWritten = 0;
    std::vector<std::uint8_t> offsetTable;
  };

  ArchiveWriter(std::unique_ptr<ArchiveSink> sink, std::uint32_t hashTableSize, const WriterOptions& options);

  // The file begun and not yet ended.
  struct OpenFile {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t given = 0;            // its bytes handed over so far
    std::uint32_t nextSector = 0;       // the next to go to the workers
    std::optional<std::uint32_t> key;   // its first sector's key, when the workers encrypt
    bool internal = false;              // "(attributes)" itself
    bool takesCrc = false;              // its CRC-32 for "(attributes)" is taken from its bytes
    std::uint32_t crc32 = 0;            //   so far
    std::optional<Md5> md5;             // its MD5 for "(attributes)", so far
    std::vector<std::uint8_t> partial;  // a sector's first bytes, when it comes in several pieces
  };

  // `internal` marks "(attributes)" itself, which takes what was kept free for it.
  AddResult addFileOrThrow(const std::uint8_t* data, std::uint64_t size, std::string_view name,
                           const FileOptions& options, bool internal, const LastFile* lastFile);
  AddResult beginFileOrThrow(std::string_view name, std::uint64_t size, const FileOptions& options,
                             bool internal, const LastFile* lastFile);
  AddResult addPieceOrThrow(std::span<const std::uint8_t> bytes);
  AddResult endFileOrThrow(std::optional<std::uint64_t> fileTime);
  AddResult checkNewFile(std::uint64_t size, std::string_view name, const FileOptions& options,
                         bool internal) const;
  // What "(attributes)" may take at worst once `laterBlocks` more blocks come after the one being added.
  std::uint64_t reservedForAttributes(bool internal, std::size_t laterBlocks) const;
  void failForWantOfMemory();
  AddResult failure() const {
    if (m_stopped) return AddResult::Stopped;
    if (m_compressorFailed) return AddResult::CompressorFailed;
    return m_outOfMemory ? AddResult::OutOfMemory : AddResult::Failed;
  }
  bool addAttributes();
  std::uint32_t keyAt(const PendingFile& file, std::uint32_t offset) const;
  void submitSector(const std::uint8_t* raw, std::size_t size, const SectorCoding& coding,
                    std::optional<std::uint32_t> key);
  void writeReady(Wait wait);
  void buildSlot(SectorSlot& slot, unsigned worker) noexcept;  // on a worker thread
  void startFile(PendingFile& file);
  void writeSector(PendingFile& file, SectorSlot& slot);
  void finishFile(PendingFile& file);
  void write(std::uint64_t offset, std::span<const std::uint8_t> bytes);

  std::unique_ptr<ArchiveSink> m_sink;
  std::uint64_t m_base;  // where the MPQ header lies in the sink, after the leading bytes
  std::uint64_t m_maxArchiveSize;
  std::uint32_t m_attributeFlags;
  FileOptions m_attributesFile;
  std::stop_token m_stop;                                           // WriterOptions::stop
  std::function<void(std::size_t sectorBytes)> m_sectorHandedOver;  // setSectorHandedOver
  std::vector<FileAttributes> m_attributes;     // one per block, in block order, when asked for
  std::vector<std::uint8_t> m_attributesBytes;  // the "(attributes)" close() added
  State m_state = State::Open;
  bool m_outOfMemory = false;       // with Failed: memory ran out, not a write
  bool m_notVerified = false;       // with Failed: the archive read back did not pass close()'s check
  bool m_stopped = false;           // with Failed: the stop was requested while a file was handed over
  bool m_compressorFailed = false;  // with Failed: a compressor failed for a reason other than memory
  HashTable m_hashTable;
  std::vector<BlockEntry> m_blocks;
  std::uint64_t m_position = kHeaderSize;  // where the next byte goes
  std::uint64_t m_worstEnd = kHeaderSize;  // m_position once every pending file is written, at worst
  std::deque<PendingFile> m_files;         // added but not completely written, in order
  std::optional<OpenFile> m_open;          // beginFile's, until endFile or abandonFile
  bool m_cutNeeded = false;                // a file given up left bytes that may lie past the end
  SectorRing m_ring;                       // the sectors in flight
  std::vector<std::unique_ptr<SectorCompressor>> m_compressors;  // one per worker
  WorkerPool m_pool;  // last, so its threads stop before what they use goes away
};

}  // namespace ferrule::mpq
