#include "mpq/mpq_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "mpq/mpq_bytes.h"
#include "mpq/mpq_crypto.h"
#include "platform/ascii_case.h"

namespace ferrule::mpq {
namespace {

// Enough sectors queued per worker that none waits while the caller's thread writes, and that the
// caller's thread, which sleeps until half the ring is done, wakes once per many sectors; few enough
// that memory stays a small fixed amount (two 4 KiB buffers a sector, 2 MiB a worker).
constexpr std::size_t kSectorsInFlightPerWorker = 128;

// Readers look for the MPQ header at offset 0 and at every step of this many bytes.
constexpr std::size_t kLeadingBytesStep = 512;

constexpr std::uint32_t kSupportedFlags = kFileImplode | kFileCompress | kFileEncrypted | kFileAdjustKey;

std::uint32_t sectorCountOf(std::uint64_t size) {
  return static_cast<std::uint32_t>((size + kSectorSize - 1) / kSectorSize);
}

bool hasSectorTable(std::uint32_t flags) { return (flags & (kFileCompress | kFileImplode)) != 0; }

// Sector offset table, if any, and sectors, none larger than raw: the most a file can take in the
// archive.
std::uint64_t worstStoredSizeOf(std::uint64_t size, std::uint32_t flags) {
  if (size == 0 || !hasSectorTable(flags)) {
    return size;
  }
  return kSectorOffsetSize * (std::uint64_t{sectorCountOf(size)} + 1) + size;
}

SectorCoding sectorCodingOf(const FileOptions& options) {
  return {options.compression, (options.flags & kFileCompress) != 0, options.level};
}

// Names are compared as readers hash them: ASCII letters in either case are the same.
bool isAttributesName(std::string_view name) {
  return platform::equalIgnoringAsciiCase(name, kAttributesName);
}

}  // namespace

bool isValidFileOptions(const FileOptions& options) {
  const std::uint32_t flags = options.flags;
  if ((flags & ~kSupportedFlags) != 0 || ((flags & kFileAdjustKey) != 0 && (flags & kFileEncrypted) == 0)) {
    return false;
  }
  bool methodFits = false;
  switch (flags & (kFileCompress | kFileImplode)) {
    case kFileCompress:
      methodFits = options.compression == Compression::Zlib || options.compression == Compression::Pkware;
      break;
    case kFileImplode:
      methodFits = options.compression == Compression::Pkware;
      break;
    case 0:
      methodFits = options.compression == Compression::None;
      break;
    default:
      break;
  }
  return methodFits &&
         (options.compression != Compression::Zlib || (options.level >= 0 && options.level <= 9));
}

bool isValidHashTableSize(std::uint32_t size) {
  return size != 0 && size <= kMaxHashTableSize && (size & (size - 1)) == 0;
}

std::uint32_t smallestHashTableHolding(std::uint64_t entries) {
  if (entries > kMaxHashTableSize) return 0;
  std::uint32_t size = 1;
  while (size < entries) size <<= 1;
  return size;
}

std::unique_ptr<ArchiveWriter> ArchiveWriter::create(std::unique_ptr<ArchiveSink> sink,
                                                     std::uint32_t hashTableSize,
                                                     const WriterOptions& options) {
  if (!sink || !isValidHashTableSize(hashTableSize) || (options.attributes & ~kAttributesAll) != 0 ||
      (options.attributes != 0 && !isValidFileOptions(options.attributesFile)) ||
      options.leadingBytes.size() % kLeadingBytesStep != 0) {
    return nullptr;
  }
  std::unique_ptr<ArchiveWriter> writer(new ArchiveWriter(std::move(sink), hashTableSize, options));
  if (!options.leadingBytes.empty() && !writer->m_sink->writeAt(0, options.leadingBytes)) {
    return nullptr;
  }
  // The header's place, filled in by close(): a sink that cannot take even this fails here.
  const std::array<std::uint8_t, kHeaderSize> placeholder{};
  writer->write(0, placeholder);
  if (writer->m_state != State::Open) {
    return nullptr;
  }
  return writer;
}

ArchiveWriter::ArchiveWriter(std::unique_ptr<ArchiveSink> sink, std::uint32_t hashTableSize,
                             const WriterOptions& options)
    : m_sink(std::move(sink)),
      m_base(options.leadingBytes.size()),
      m_maxArchiveSize(options.maxArchiveSize),
      m_attributeFlags(options.attributes),
      m_attributesFile(options.attributesFile),
      m_stop(options.stop),
      m_hashTable(hashTableSize),
      m_ring(kSectorsInFlightPerWorker * (options.workerThreads == 0 ? 1 : options.workerThreads)),
      m_pool(options.workerThreads) {
  for (unsigned worker = 0; worker < m_pool.threadCount(); ++worker) {
    m_compressors.push_back(std::make_unique<SectorCompressor>());
  }
}

ArchiveWriter::~ArchiveWriter() = default;

AddResult ArchiveWriter::checkNewFile(std::uint64_t size, std::string_view name, const FileOptions& options,
                                      bool internal) const {
  if (m_state == State::Closed) {
    return AddResult::Closed;
  }
  if (m_state == State::Failed) {
    return failure();
  }
  if (!isValidFileOptions(options)) {
    return AddResult::InvalidArguments;
  }
  if (name.empty()) {
    return AddResult::EmptyName;
  }
  if (name.size() > kMaxNameLength) {
    return AddResult::NameTooLong;
  }
  if (size > kMaxFileSize) {
    return AddResult::FileTooLarge;
  }
  const bool attributesKept = m_attributeFlags != 0 && !internal;
  if (m_hashTable.contains(name) || (attributesKept && isAttributesName(name))) {
    return AddResult::DuplicateName;
  }
  if (m_hashTable.freeSlots() <= (attributesKept ? 1u : 0u)) {
    return AddResult::HashTableFull;
  }
  return AddResult::Added;
}

void ArchiveWriter::failForWantOfMemory() {
  m_state = State::Failed;
  m_outOfMemory = true;
}

AddResult ArchiveWriter::addFile(const std::uint8_t* data, std::uint64_t size, std::string_view name,
                                 const FileOptions& options) {
  try {
    return addFileOrThrow(data, size, name, options, false, nullptr);
  } catch (const std::bad_alloc&) {
    // The tables may already name a file that will never be written.
    failForWantOfMemory();
    return AddResult::OutOfMemory;
  }
}

AddResult ArchiveWriter::addFile(const std::uint8_t* data, std::uint64_t size, std::string_view name,
                                 const FileOptions& options, const LastFile& lastFile) {
  try {
    return addFileOrThrow(data, size, name, options, false, &lastFile);
  } catch (const std::bad_alloc&) {
    failForWantOfMemory();
    return AddResult::OutOfMemory;
  }
}

AddResult ArchiveWriter::beginFile(std::string_view name, std::uint64_t size, const FileOptions& options,
                                   const LastFile* lastFile) {
  try {
    return beginFileOrThrow(name, size, options, false, lastFile);
  } catch (const std::bad_alloc&) {
    failForWantOfMemory();
    return AddResult::OutOfMemory;
  }
}

AddResult ArchiveWriter::addPiece(std::span<const std::uint8_t> bytes) {
  try {
    return addPieceOrThrow(bytes);
  } catch (const std::bad_alloc&) {
    failForWantOfMemory();
    return AddResult::OutOfMemory;
  }
}

AddResult ArchiveWriter::endFile(std::optional<std::uint64_t> fileTime) {
  try {
    return endFileOrThrow(fileTime);
  } catch (const std::bad_alloc&) {
    failForWantOfMemory();
    return AddResult::OutOfMemory;
  }
}

std::uint64_t ArchiveWriter::reservedForAttributes(bool internal, std::size_t laterBlocks) const {
  if (m_attributeFlags == 0 || internal) {
    return 0;
  }
  // Its block entry, and its content at worst, for every block so far, the one being added, those
  // still to come and itself.
  return kTableEntrySize +
         worstStoredSizeOf(attributesSize(m_attributeFlags, m_blocks.size() + 2 + laterBlocks),
                           m_attributesFile.flags);
}

AddResult ArchiveWriter::addFileOrThrow(const std::uint8_t* data, std::uint64_t size, std::string_view name,
                                        const FileOptions& options, bool internal, const LastFile* lastFile) {
  if (data == nullptr && size != 0) {
    return AddResult::InvalidArguments;
  }
  if (const AddResult begun = beginFileOrThrow(name, size, options, internal, lastFile);
      begun != AddResult::Added) {
    return begun;
  }
  if (const AddResult handed = addPieceOrThrow(std::span(data, static_cast<std::size_t>(size)));
      handed != AddResult::Added) {
    m_open.reset();
    return handed;
  }
  return endFileOrThrow(std::nullopt);
}

AddResult ArchiveWriter::beginFileOrThrow(std::string_view name, std::uint64_t size,
                                          const FileOptions& options, bool internal,
                                          const LastFile* lastFile) {
  if (m_open) {
    return AddResult::InvalidArguments;
  }
  if (const AddResult refusal = checkNewFile(size, name, options, internal); refusal != AddResult::Added) {
    return refusal;
  }

  // The file must fit, with both tables after it, the caller's last file and "(attributes)" when
  // asked for, even if no sector shrinks. When the pessimistic sum over what is still in flight says
  // no, wait for the real sizes before deciding.
  const std::uint64_t worstStoredSize = worstStoredSizeOf(size, options.flags);
  const std::size_t laterBlocks = lastFile != nullptr ? 1 : 0;
  const std::uint64_t tablesSize =
      std::uint64_t{kTableEntrySize} * (m_hashTable.slotCount() + m_blocks.size() + 1 + laterBlocks) +
      reservedForAttributes(internal, laterBlocks) +
      (lastFile != nullptr ? worstStoredSizeOf(lastFile->size, lastFile->options.flags) : 0);
  if (m_worstEnd + worstStoredSize + tablesSize > m_maxArchiveSize) {
    writeReady(Wait::All);
    if (m_state != State::Open) {
      return failure();
    }
    if (m_position + worstStoredSize + tablesSize > m_maxArchiveSize) {
      return AddResult::ArchiveFull;
    }
  }

  // Whatever can run out of memory comes before the tables name the file.
  OpenFile open;
  open.name.assign(name);
  open.size = size;
  open.internal = internal;
  open.partial.reserve(kSectorSize);
  if (m_attributeFlags != 0) {
    // Its record is kept from the start: a file whose sums cannot be kept is not added. The sums are
    // taken as its bytes come.
    FileAttributes record;
    if (!internal) {
      if ((m_attributeFlags & kAttributeFileTime) != 0) record.fileTime = options.fileTime;
      if ((m_attributeFlags & kAttributeCrc32) != 0) {
        open.takesCrc = !options.crc32.has_value();
        record.crc32 = options.crc32.value_or(0);
      }
      if ((m_attributeFlags & kAttributeMd5) != 0) open.md5.emplace();
    }
    m_attributes.push_back(record);
  }

  const std::uint32_t flags = options.flags;
  PendingFile file;
  file.blockIndex = static_cast<std::uint32_t>(m_blocks.size());
  file.fileSize = static_cast<std::uint32_t>(size);
  file.flags = flags;
  file.coding = sectorCodingOf(options);
  file.sectorTable = hasSectorTable(flags);
  file.nameKey = fileKey(name);
  file.sectorCount = sectorCountOf(size);
  file.worstStoredSize = worstStoredSize;
  // Workers can encrypt when the key is known now: always, unless it depends on where the block
  // starts and files before it are still in flight.
  writeReady(Wait::None);
  if ((flags & kFileEncrypted) != 0 && ((flags & kFileAdjustKey) == 0 || m_files.empty())) {
    open.key = keyAt(file, static_cast<std::uint32_t>(m_position));
    file.encryptedByWorkers = true;
  }
  try {
    m_blocks.emplace_back();
    m_files.push_back(file);
  } catch (const std::bad_alloc&) {
    if (m_blocks.size() > file.blockIndex) m_blocks.pop_back();
    if (m_attributeFlags != 0) m_attributes.pop_back();
    throw;
  }
  m_hashTable.insert(name, file.blockIndex);
  m_worstEnd += worstStoredSize;
  m_open = std::move(open);
  return m_state == State::Open ? AddResult::Added : failure();
}

AddResult ArchiveWriter::addPieceOrThrow(std::span<const std::uint8_t> bytes) {
  if (!m_open || bytes.size() > m_open->size - m_open->given) {
    return AddResult::InvalidArguments;
  }
  if (m_state != State::Open) {
    return failure();
  }
  OpenFile& open = *m_open;
  if (open.takesCrc)
    open.crc32 = static_cast<std::uint32_t>(libdeflate_crc32(open.crc32, bytes.data(), bytes.size()));
  if (open.md5) open.md5->update(bytes);
  open.given += bytes.size();
  while (!bytes.empty()) {
    const std::uint64_t at = std::uint64_t{open.nextSector} * kSectorSize;
    const auto sectorBytes = static_cast<std::size_t>(std::min<std::uint64_t>(kSectorSize, open.size - at));
    const std::uint8_t* sector = nullptr;
    if (open.partial.empty() && bytes.size() >= sectorBytes) {
      sector = bytes.data();
      bytes = bytes.subspan(sectorBytes);
    } else {
      // A sector that comes in more than one piece is gathered first.
      const std::size_t taken = std::min(sectorBytes - open.partial.size(), bytes.size());
      open.partial.insert(open.partial.end(), bytes.begin(),
                          bytes.begin() + static_cast<std::ptrdiff_t>(taken));
      bytes = bytes.subspan(taken);
      if (open.partial.size() < sectorBytes) break;
      sector = open.partial.data();
    }
    if (m_ring.full()) {
      writeReady(Wait::HalfRing);
      if (m_state != State::Open) {
        return failure();
      }
    }
    if (m_stop.stop_requested()) {
      // The tables already name the file, which will never be written whole.
      m_state = State::Failed;
      m_stopped = true;
      return AddResult::Stopped;
    }
    if (m_sectorHandedOver) m_sectorHandedOver(sectorBytes);
    submitSector(sector, sectorBytes, m_files.back().coding,
                 open.key ? std::optional<std::uint32_t>(*open.key + open.nextSector) : std::nullopt);
    ++open.nextSector;
    open.partial.clear();
  }
  writeReady(Wait::None);
  return m_state == State::Open ? AddResult::Added : failure();
}

AddResult ArchiveWriter::endFileOrThrow(std::optional<std::uint64_t> fileTime) {
  if (!m_open || m_open->given != m_open->size) {
    return AddResult::InvalidArguments;
  }
  OpenFile open = std::move(*m_open);
  m_open.reset();
  if (m_attributeFlags != 0 && !open.internal) {
    FileAttributes& record = m_attributes.back();
    if (open.takesCrc) record.crc32 = open.crc32;
    if (open.md5) record.md5 = open.md5->finish();
    if (fileTime && (m_attributeFlags & kAttributeFileTime) != 0) record.fileTime = *fileTime;
  }
  writeReady(Wait::None);
  return m_state == State::Open ? AddResult::Added : failure();
}

void ArchiveWriter::abandonFile() {
  if (!m_open) {
    return;
  }
  const std::string name = std::move(m_open->name);
  m_open.reset();
  // Every file before it is written whole, and its own sectors in flight are written too; then its
  // place is given back, as if it had never been begun.
  writeReady(Wait::All);
  if (m_state != State::Open) {
    return;  // the archive cannot be completed anyway
  }
  if (!m_files.empty()) {
    // Not every sector was handed over: it is still pending, perhaps started.
    const PendingFile& file = m_files.back();
    if (file.started) {
      m_position = file.offset;
      m_cutNeeded = true;
    }
    m_worstEnd -= file.worstStoredSize;
    m_files.pop_back();
  } else {
    // Every sector was handed over, and it was written whole.
    const BlockEntry& block = m_blocks.back();
    m_position = block.offset;
    m_worstEnd -= block.storedSize;
    m_cutNeeded = true;
  }
  m_blocks.pop_back();
  if (m_attributeFlags != 0) m_attributes.pop_back();
  m_hashTable.removeLastInserted(name);
}

bool ArchiveWriter::addAttributes() {
  try {
    std::vector<FileAttributes> blocks = m_attributes;
    blocks.emplace_back();  // its own entry stays zero
    m_attributesBytes = encodeAttributes(m_attributeFlags, blocks);
    return addFileOrThrow(m_attributesBytes.data(), m_attributesBytes.size(), kAttributesName,
                          m_attributesFile, true, nullptr) == AddResult::Added;
  } catch (const std::bad_alloc&) {
    failForWantOfMemory();
    return false;
  }
}

std::uint32_t ArchiveWriter::keyAt(const PendingFile& file, std::uint32_t offset) const {
  return (file.flags & kFileAdjustKey) != 0 ? adjustFileKey(file.nameKey, offset, file.fileSize)
                                            : file.nameKey;
}

void ArchiveWriter::submitSector(const std::uint8_t* raw, std::size_t size, const SectorCoding& coding,
                                 std::optional<std::uint32_t> key) {
  SectorSlot& slot = m_ring.claim();
  std::memcpy(slot.raw.data(), raw, size);
  slot.rawSize = size;
  slot.storedSize.reset();
  slot.coding = coding;
  slot.key = key;
  // What the task needs lies in the slot, so the task fits in the function object without an
  // allocation of its own.
  m_pool.submit([this, &slot](unsigned worker) { buildSlot(slot, worker); });
}

void ArchiveWriter::buildSlot(SectorSlot& slot, unsigned worker) noexcept {
  try {
    slot.storedSize = buildSector(*m_compressors[worker], std::span(slot.raw.data(), slot.rawSize),
                                  slot.coding, slot.key, slot.stored);
    slot.failure = SectorFailure::OutOfMemory;  // what a compressor giving nothing means
  } catch (const std::bad_alloc&) {
    slot.storedSize.reset();
    slot.failure = SectorFailure::OutOfMemory;
  } catch (...) {
    // Told to the caller's thread when the sector's turn comes, rather than the process ending here.
    slot.storedSize.reset();
    slot.failure = SectorFailure::CompressorThrew;
  }
  m_ring.markDone(slot);
}

void ArchiveWriter::writeReady(Wait wait) {
  while (!m_files.empty() && m_state == State::Open) {
    PendingFile& file = m_files.front();
    if (!file.started) {
      startFile(file);
    }
    if (file.sectorsWritten == file.sectorCount) {
      finishFile(file);
      m_files.pop_front();
      continue;
    }
    if (m_ring.empty()) {
      break;  // the file being added has not handed over its next sector yet
    }
    // The oldest sector in flight is the next one of the oldest file.
    if (!m_ring.oldestDone()) {
      if (wait == Wait::None || (wait == Wait::HalfRing && m_ring.halfFree())) {
        break;
      }
      if (wait == Wait::HalfRing) {
        m_ring.waitHalfFree();
      }
      m_ring.waitOldest();
    }
    writeSector(file, m_ring.oldest());
    m_ring.release();
  }
}

void ArchiveWriter::startFile(PendingFile& file) {
  file.started = true;
  file.offset = static_cast<std::uint32_t>(m_position);
  file.key = keyAt(file, file.offset);
  if (file.sectorTable && file.sectorCount > 0) {
    // Reserved now, filled in by finishFile once every sector's size is known.
    file.offsetTable.assign(kSectorOffsetSize * (std::size_t{file.sectorCount} + 1), 0);
    write(m_position, file.offsetTable);
    m_position += file.offsetTable.size();
  }
}

void ArchiveWriter::writeSector(PendingFile& file, SectorSlot& slot) {
  if (!slot.storedSize) {
    if (slot.failure == SectorFailure::OutOfMemory) {
      failForWantOfMemory();
    } else {
      m_state = State::Failed;
      m_compressorFailed = true;
    }
    return;
  }
  const std::span<std::uint8_t> stored(slot.stored.data(), *slot.storedSize);
  if ((file.flags & kFileEncrypted) != 0 && !file.encryptedByWorkers) {
    encryptBlock(stored, file.key + file.sectorsWritten);
  }
  if (file.sectorTable) {
    storeLe32(file.offsetTable.data() + kSectorOffsetSize * std::size_t{file.sectorsWritten},
              static_cast<std::uint32_t>(m_position - file.offset));
  }
  write(m_position, stored);
  m_position += stored.size();
  ++file.sectorsWritten;
}

void ArchiveWriter::finishFile(PendingFile& file) {
  const auto storedSize = static_cast<std::uint32_t>(m_position - file.offset);
  if (file.sectorTable && file.sectorCount > 0) {
    storeLe32(file.offsetTable.data() + kSectorOffsetSize * std::size_t{file.sectorCount}, storedSize);
    if ((file.flags & kFileEncrypted) != 0) {
      encryptBlock(file.offsetTable, file.key - 1);
    }
    write(file.offset, file.offsetTable);
  }
  m_blocks[file.blockIndex] = {file.offset, storedSize, file.fileSize, file.flags | kFileExists};
  m_worstEnd -= file.worstStoredSize - storedSize;
}

void ArchiveWriter::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (m_state == State::Open && !m_sink->writeAt(m_base + offset, bytes)) {
    m_state = State::Failed;
  }
}

bool ArchiveWriter::close(const ArchiveCheck& check) {
  if (m_state == State::Closed) {
    return false;
  }
  abandonFile();
  if (m_attributeFlags != 0 && m_state == State::Open && !addAttributes()) {
    m_state = State::Failed;
  }
  writeReady(Wait::All);
  if (m_state == State::Open) {
    const std::vector<std::uint8_t> hashTable = m_hashTable.encode();
    const std::vector<std::uint8_t> blockTable = encodeBlockTable(m_blocks);
    ArchiveHeader header;
    header.hashTableOffset = static_cast<std::uint32_t>(m_position);
    header.blockTableOffset = static_cast<std::uint32_t>(m_position + hashTable.size());
    header.archiveSize = static_cast<std::uint32_t>(header.blockTableOffset + blockTable.size());
    header.hashTableEntries = m_hashTable.slotCount();
    header.blockTableEntries = static_cast<std::uint32_t>(m_blocks.size());
    write(header.hashTableOffset, hashTable);
    write(header.blockTableOffset, blockTable);
    write(0, encodeHeader(header));
    // A file given up after its bytes were written may have left some past the archive's end.
    if (m_state == State::Open && m_cutNeeded && !m_sink->cutAt(m_base + header.archiveSize)) {
      m_state = State::Failed;
    }
    if (m_state == State::Open && check) {
      bool passed = false;
      std::optional<std::span<const std::uint8_t>> attributes;
      if (m_attributeFlags != 0) attributes = m_attributesBytes;
      if (!m_sink->readBack([&](const ArchiveBytes& bytes) {
            passed = check({bytes, attributes, m_pool});
          })) {
        m_state = State::Failed;
      } else if (!passed) {
        m_notVerified = true;
        m_state = State::Failed;
      }
    }
    if (m_state == State::Open && !m_sink->commit()) {
      m_state = State::Failed;
    }
  }
  const bool completed = m_state == State::Open;
  m_state = State::Closed;
  return completed;
}

}  // namespace ferrule::mpq
