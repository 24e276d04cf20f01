#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mpq/mpq_archive_verifier.h"
#include "mpq/mpq_format.h"
#include "mpq/mpq_sink.h"
#include "mpq/mpq_writer.h"

// One new archive built file by file, with every answer typed: why a file was refused (and, for a name
// already taken, which file took it), why the archive could not be opened or completed, and the
// system's reason where the sink failed. The writer's limits are asked here rather than restated.
namespace ferrule::mpq {

struct ArchiveSettings {
  // The files the caller means to add. When given, the hash table is sized for them and the archive's
  // own files (smallestHashTableHolding), and `hashTableSize` is not used: more than kMaxHashTableSize in all
  // is InvalidSettings.
  std::optional<std::uint64_t> expectedFiles;
  std::uint32_t hashTableSize = 1;  // slots of the hash table: a power of two, 1 to kMaxHashTableSize
  unsigned workerThreads = 0;       // threads that compress and encrypt; 0: one per hardware thread
  // When set, the archive names every file added, in adding order, in a "(listfile)" stored with these
  // options when it closes. Names of the archive's own files are then refused (ReservedName), and so
  // are names holding a CR or LF (LineBreakInName). The "(listfile)" takes one slot of the hash table.
  std::optional<FileOptions> listFile;
  // kAttribute* bits. When not 0, the archive ends with an "(attributes)" holding these arrays for every
  // file, stored with `attributesFile`; it takes one slot of the hash table.
  std::uint32_t attributes = 0;
  FileOptions attributesFile = WriterOptions{}.attributesFile;
  // The largest archive, header to last table: lowered to what a game loads (2 GiB less one byte for the
  // 1996-2002 games), or to test the limit without gigabytes.
  std::uint64_t maxArchiveSize = kMaxArchiveSize;
  // Bytes before the MPQ header, a multiple of 512 long (WriterOptions::leadingBytes); any other
  // length is InvalidSettings.
  std::vector<std::uint8_t> leadingBytes = {};
  // Hears of every sector handed to the workers (ArchiveWriter::setSectorHandedOver).
  std::function<void(std::size_t sectorBytes)> sectorHandedOver;
  // Once requested, from any thread, the file being added stops before its next sector (Stopped, after
  // which the archive can only be abandoned), and close()'s read-back within a stretch.
  std::stop_token stop = {};

  // Files the archive adds of its own accord, each taking a slot of the hash table.
  std::int32_t ownFileCount() const { return (listFile ? 1 : 0) + (attributes != 0 ? 1 : 0); }
  // The slots of the hash table: for the expected files when given, `hashTableSize` otherwise.
  std::uint32_t hashTableSlots() const;
};

struct OpenOutcome {
  enum class Result {
    Opened,
    InvalidSettings,  // a hash table size that is not a power of two from 1 to kMaxHashTableSize (or more
                      // expected files than that), attributes the writer cannot write, or no sink
    Failed,           // the sink failed at once
    OutOfMemory,      // also when a worker thread could not start
  } result = Result::Opened;
  int systemError = 0;  // with Failed: an errno value, platform::kNotRegularFile, or 0
};

struct AddOutcome {
  AddResult result = AddResult::Added;
  // With Added, the new file's block index; with DuplicateName, that of the earlier file with the name.
  std::uint32_t blockIndex = 0;
  int systemError = 0;  // with Failed: why the sink failed, as ArchiveSink::systemError() tells it
};

// What close() reads the complete archive back against, before it is committed (verifyArchive).
struct ReadBack {
  // The files added, in adding order, which is block order; the "(listfile)" and "(attributes)" are
  // the builder's own to check.
  std::span<const ExpectedFile> files;
  std::function<std::string(std::size_t block)> nameOf;  // MeantContents::nameOf
  BytesChecked bytesChecked;                             // on close()'s thread
};

struct CloseOutcome {
  enum class Result {
    Completed,         // complete at its destination
    ListFileRefused,   // the "(listfile)" did not fit (`listFile` tells why); nothing is left behind
    NotVerified,       // the archive read back was not what was added (`readBack` tells where); nothing
                       // is left behind
    Failed,            // a write or the commit failed; nothing is left behind
    OutOfMemory,       // nothing is left behind
    CompressorFailed,  // a compressor failed for a reason other than memory; nothing is left behind
    Stopped,           // the stop was requested before the archive was read back whole, or close()'s
                       // `mayCommit` said no; nothing is left behind
    NotOpen,
  } result = Result::Completed;
  AddResult listFile = AddResult::Added;
  int systemError = 0;  // with Failed: why the sink failed; EEXIST when a file it may not replace stood there
  // Once the read-back ran to its end: Passed, or the first difference it found (with NotVerified).
  std::optional<VerifyOutcome> readBack;
};

class ArchiveBuilder {
 public:
  ArchiveBuilder() = default;
  ~ArchiveBuilder();  // abandons an archive that was not closed
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  // Starts a new archive in `sink`. Anything but Opened leaves nothing behind and the builder closed.
  OpenOutcome open(std::unique_ptr<ArchiveSink> sink, const ArchiveSettings& settings);

  // The largest file the archive takes, in bytes.
  static constexpr std::uint64_t largestFile() { return kMaxFileSize; }

  // Why any archive refuses a file named `name`, whatever it holds and whatever the file: EmptyName,
  // NameTooLong, and with a "(listfile)" (`listFile`) ReservedName or LineBreakInName; nothing when the
  // name may be given. refusalOf() asks it first.
  static std::optional<AddResult> refusalOfName(std::string_view name, bool listFile);

  // Why add() would refuse a file of `size` bytes named `name` now, before any data is at hand;
  // nothing when it would add it.
  std::optional<AddOutcome> refusalOf(std::string_view name, std::uint64_t size,
                                      const FileOptions& options) const;

  // Adds `bytes` as the file `name` (narrow-encoded, as readers look it up). The bytes are copied before
  // it returns. With a "(listfile)" asked for, its room within the size limit, this name's line
  // included, is kept: a file that would leave too little of it is refused as ArchiveFull. Any result but
  // Added leaves the archive as it was, except Failed and OutOfMemory, after which the archive can only be
  // abandoned.
  AddOutcome add(std::string_view name, std::span<const std::uint8_t> bytes, const FileOptions& options);

  // Adds a file a piece at a time, as add() adds a whole one, for a file too large to hold whole (the
  // writer's beginFile, addPiece, endFile): beginFile() answers as add() would before any byte, endFile()
  // once every byte came. Until endFile() answered Added, abandonFile() gives the file up, leaving the
  // archive, and its "(listfile)", as if it had never been begun.
  AddOutcome beginFile(std::string_view name, std::uint64_t size, const FileOptions& options);
  AddResult addPiece(std::span<const std::uint8_t> bytes);
  // Why the sink failed, once a write failed (addPiece's Failed); 0 while it has not.
  int systemError() const;
  // `fileTime`: see ArchiveWriter::endFile.
  AddOutcome endFile(std::optional<std::uint64_t> fileTime = std::nullopt);
  void abandonFile();

  // Adds the "(listfile)" when the settings ask for one, writes the tables and the header and commits
  // the sink. With `readBack`, the complete archive is first read back from the sink, on the calling
  // thread and the writer's idle workers, and committed only when it holds the files `readBack` names,
  // the "(listfile)" text and the "(attributes)" as they were given to be written (verifyArchive).
  // With `mayCommit`, the caller has the last word, asked once the archive is complete (and read back
  // as added): false ends the close as Stopped, with nothing left behind. Nothing can be added afterwards.
  CloseOutcome close(const ReadBack* readBack = nullptr, const std::function<bool()>& mayCommit = {});

  // The text of the "(listfile)" the archive is given: every name added, in adding order, each ending
  // in CR LF. Empty when the settings ask for none.
  const std::string& listFileText() const { return m_listFile; }

  // Once close() completed the archive, its block table as written, one entry per file in adding order
  // (the "(listfile)" and "(attributes)" last); empty otherwise.
  const std::vector<BlockEntry>& blockTable() const { return m_blockTable; }

  // Drops the archive: whatever was at its destination stays as it was.
  void abandon();

 private:
  // The writer's refusal `result` of `name`, with what it tells of it.
  AddOutcome refusalWith(AddResult result, std::string_view name) const;

  std::unique_ptr<ArchiveWriter> m_writer;
  std::stop_token m_stop;
  std::optional<FileOptions> m_listFileOptions;
  std::string m_listFile;
  std::string m_begunName;               // the file beginFile() began
  std::vector<BlockEntry> m_blockTable;  // of the archive close() completed
};

}  // namespace ferrule::mpq
