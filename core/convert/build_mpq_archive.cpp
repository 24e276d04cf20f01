#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "convert/game_formats.h"
#include "convert/war3map_header.h"
#include "entry_prefetcher.h"
#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_attributes.h"
#include "mpq/mpq_reader.h"
#include "mpq/mpq_writer.h"
#include "platform/ascii_case.h"
#include "platform/thread_start.h"
#include "zip/zip_entry_reader.h"

namespace ferrule::convert {
namespace {

// How much inflated data the reading thread may hold ready beyond the entry being added.
constexpr std::uint64_t kReadAhead = std::uint64_t{4} << 20;
// How much of a file is read back in one piece when the archive is checked: a large file's pieces are
// read back on every thread at once. Small enough that a piece's stored bytes and what they decode to
// are still in the core's own cache when its CRC-32 is taken: with pieces of 1 MiB the check cost a
// few percent more of the conversion's time.
constexpr std::uint64_t kVerifyStretch = std::uint64_t{32} << 10;
// The most bytes of small files, each of a single piece, read back with one read.
constexpr std::uint64_t kVerifyReadTogether = std::uint64_t{1} << 20;
// The most bytes between two small files read back at once: those of no file, read along.
constexpr std::uint64_t kVerifyGap = std::uint64_t{4} << 10;
// How much data entries found damaged may cost before one whose local header lies in their data is
// refused unread. No ZIP whose sizes tell the truth has a local header there; an overlapped bomb with
// wrong checksums has thousands, each inflating the same kernel again.
constexpr std::uint64_t kWastedAtMost = std::uint64_t{256} << 20;
// How many bytes of work pass between two reports of the bytes done alone (Progress::bytesOnly).
constexpr std::uint64_t kBytesReportEvery = std::uint64_t{256} << 10;

// Thrown where the build finds its cancel token set, and caught where it ends: it unwinds whatever is
// under way (the writer between two sectors, the reading thread), and the archive is then abandoned.
struct BuildCancelled {};

// An entry's names: as the archive shows it (in progress reports) and narrow, as the writer takes it.
struct EntryNames {
  std::u16string archived;
  std::string narrow;
};

EntryNames namesOf(const zip::ZipEntry& entry) {
  EntryNames names;
  names.archived = archivedNameFor(entry.EntryName);
  names.narrow = platform::toNarrow(names.archived);
  return names;
}

// Why the entry cannot reach the archive, judged from its catalogue record alone; nothing when it may.
// The writer's own rules on names are the writer's to apply.
std::optional<SkipReason> catalogueVerdict(const zip::ZipEntry& entry) {
  if (entry.EntryName.empty() || !entry.Position.known) return SkipReason::Unreadable;
  if (entry.nameCut) return SkipReason::NameCut;
  // The catalogue shows a NUL as a space, or drops it at either end: archived so, the file would take a
  // name the ZIP does not give it.
  if (entry.nameHasNul) return SkipReason::NulInName;
  // A file whose stored name is "notes/ ", trimmed, or "dir\": the archive, where "/" and "\" are one
  // separator, would hold a file named like a folder.
  if (entry.EntryName.back() == u'/' || entry.EntryName.back() == u'\\') return SkipReason::FolderName;
  return std::nullopt;
}

// What the conversion makes of the writer's answer for a file: skipped for a reason, or the build ends
// with an error. The one place where the writer's results meet the conversion's.
using WriterVerdict = std::variant<std::monostate, SkipReason, BuildError>;

WriterVerdict verdictFor(mpq::AddResult result) {
  switch (result) {
    case mpq::AddResult::Added:
      return std::monostate{};
    case mpq::AddResult::DuplicateName:
      return SkipReason::DuplicateName;
    case mpq::AddResult::ReservedName:
      return SkipReason::ReservedName;
    case mpq::AddResult::LineBreakInName:
      return SkipReason::LineBreakInName;
    case mpq::AddResult::NameTooLong:
      return SkipReason::NameCut;
    case mpq::AddResult::EmptyName:
      return SkipReason::Unreadable;
    case mpq::AddResult::FileTooLarge:
      return SkipReason::TooLarge;
    case mpq::AddResult::ArchiveFull:
      return SkipReason::ArchiveFull;
    case mpq::AddResult::OutOfMemory:
      return BuildError::OutOfMemory;
    case mpq::AddResult::Failed:
      return BuildError::ArchiveNotWritten;
    // The table is sized for every entry and the options are the conversion's own: these would be its
    // own mistakes, and an archive built on them is not to be trusted.
    case mpq::AddResult::HashTableFull:
    case mpq::AddResult::InvalidArguments:
    case mpq::AddResult::Closed:
      return BuildError::ArchiveNotWritten;
  }
  return BuildError::ArchiveNotWritten;
}

SkipReason reasonFor(zip::EntryReadStatus status) {
  switch (status) {
    case zip::EntryReadStatus::Encrypted:
      return SkipReason::Encrypted;
    case zip::EntryReadStatus::MethodNotSupported:
      return SkipReason::MethodNotSupported;
    case zip::EntryReadStatus::TooLarge:
      return SkipReason::TooLarge;
    case zip::EntryReadStatus::ChecksumMismatch:
      return SkipReason::ChecksumMismatch;
    case zip::EntryReadStatus::Damaged:
    case zip::EntryReadStatus::NotReachable:
      return SkipReason::Damaged;
    case zip::EntryReadStatus::RunsIntoLimit:
      return SkipReason::OverlapsAnother;
    // Ends the build instead.
    case zip::EntryReadStatus::OutOfMemory:
    case zip::EntryReadStatus::ReadError:
    case zip::EntryReadStatus::Stopped:
    case zip::EntryReadStatus::Ok:
      break;
  }
  return SkipReason::Unreadable;
}

// How the writer stores a file written with `options`.
FileCompression compressionOf(const mpq::FileOptions& options) {
  if ((options.flags & mpq::kFileImplode) != 0) return FileCompression::Implode;
  if ((options.flags & mpq::kFileCompress) == 0) return FileCompression::Stored;
  return options.compression == mpq::Compression::Pkware ? FileCompression::Pkware : FileCompression::Zlib;
}

constexpr BlockFlagName kBlockFlagNames[] = {
    {mpq::kFileImplode, "implode"},   {mpq::kFileCompress, "compress"}, {mpq::kFileEncrypted, "encrypted"},
    {mpq::kFileAdjustKey, "fix-key"}, {mpq::kFileExists, "exists"},
};

// How a build ends that cannot go on: its error, and the system's reason where the target failed.
struct Failure {
  BuildError error;
  int systemError = 0;
};

// The failure of an archive that failed at the target for `error` (an errno value, or 0): a file that
// may not be replaced and a lack of memory are failures of their own; anything else is `otherwise`, with
// the system's reason.
Failure targetFailure(int error, BuildError otherwise) {
  if (error == ENOMEM) return {BuildError::OutOfMemory, 0};
  return {error == EEXIST ? BuildError::ArchiveExists : otherwise, error};
}

}  // namespace

const char* describe(SkipReason reason) {
  switch (reason) {
    case SkipReason::Unreadable:
      return "its catalogue entry could not be read";
    case SkipReason::MethodNotSupported:
      return "compressed with a method other than stored or deflate";
    case SkipReason::Encrypted:
      return "encrypted inside the ZIP";
    case SkipReason::Damaged:
      return "damaged data";
    case SkipReason::ChecksumMismatch:
      return "damaged data (checksum does not match)";
    case SkipReason::NameCut:
      return "name longer than 256 bytes";
    case SkipReason::DuplicateName:
      return "an earlier file has the same name in the archive";
    case SkipReason::ReservedName:
      return "the name is reserved for the archive itself";
    case SkipReason::LineBreakInName:
      return "the name holds a line break";
    case SkipReason::TooLarge:
      return "2 GiB or larger";
    case SkipReason::ArchiveFull:
      return "the archive would pass 4 GiB";
    case SkipReason::OverlapsAnother:
      return "its data overlaps another entry's";
    case SkipReason::FolderName:
      return "its name ends in \"/\" or \"\\\" once trimmed, which is no valid file name in the archive";
    case SkipReason::NulInName:
      return "its name holds a NUL byte";
  }
  return "unknown";
}

const char* reasonCode(SkipReason reason) {
  switch (reason) {
    case SkipReason::Unreadable:
      return "unreadable";
    case SkipReason::MethodNotSupported:
      return "method-not-supported";
    case SkipReason::Encrypted:
      return "encrypted";
    case SkipReason::Damaged:
      return "damaged";
    case SkipReason::ChecksumMismatch:
      return "checksum-mismatch";
    case SkipReason::NameCut:
      return "name-too-long";
    case SkipReason::DuplicateName:
      return "duplicate-name";
    case SkipReason::ReservedName:
      return "reserved-name";
    case SkipReason::LineBreakInName:
      return "line-break-in-name";
    case SkipReason::TooLarge:
      return "too-large";
    case SkipReason::ArchiveFull:
      return "archive-full";
    case SkipReason::OverlapsAnother:
      return "overlaps-another";
    case SkipReason::FolderName:
      return "folder-name";
    case SkipReason::NulInName:
      return "nul-in-name";
  }
  return "unknown";
}

const char* compressionName(FileCompression compression) {
  switch (compression) {
    case FileCompression::Stored:
      return "stored";
    case FileCompression::Zlib:
      return "zlib";
    case FileCompression::Pkware:
      return "pkware";
    case FileCompression::Implode:
      return "implode";
  }
  return "unknown";
}

std::span<const BlockFlagName> blockFlagNames() { return kBlockFlagNames; }

const char* describe(const SkippedEntry& entry) {
  if (entry.reason == SkipReason::ArchiveFull) return gameLimitsOf(entry.format).archiveFullText;
  return describe(entry.reason);
}

std::u16string archivedNameFor(const std::u16string& entryName) {
  std::u16string name = entryName;
  for (char16_t& c : name) {
    if (c == u'/') c = u'\\';
  }
  return name;
}

std::int32_t HashTableSizeFor(std::int32_t count) {
  // The writer's own sizing, so that the two never disagree; every size it gives fits.
  return static_cast<std::int32_t>(mpq::hashTableSizeFor(static_cast<std::uint64_t>(std::max(count, 0))));
}

namespace {

// One conversion of a ZIP's file entries into a new archive, in the order of its parts: the archive
// opened, the entries planned (what the catalogue and the writer's rules on names rule out, before any
// data is read), each entry added or skipped in turn, the archive closed. Whatever ends it early, a
// lack of memory included, ends it through failedWith, which keeps the entries skipped so far.
class Conversion {
 public:
  Conversion(const std::vector<zip::ZipEntry>& entries, std::int32_t fileCount, std::int32_t level,
             const ProgressSink& progress, const BuildSettings& settings)
      : m_entries(entries),
        m_fileCount(fileCount),
        m_rules(settings.format, level),
        m_progress(progress),
        m_settings(settings) {}

  BuildOutcome run(const std::u16string& zipPath, const std::u16string& mpqPath, bool mayReplace);

 private:
  std::optional<Failure> convert(const std::u16string& zipPath, const std::u16string& mpqPath,
                                 bool mayReplace);
  std::optional<Failure> readMapHeader(zip::ZipEntryReader& zip);
  std::optional<Failure> readMapFile(zip::ZipEntryReader& zip, std::string_view name, std::uint64_t largest,
                                     std::optional<platform::FileBuffer>& data, std::string& why);
  std::optional<Failure> openArchive(const std::u16string& mpqPath, bool mayReplace);
  std::optional<Failure> planEntries(std::vector<const zip::ZipEntry*>& toRead);
  std::optional<Failure> addEntry(std::size_t i, EntryPrefetcher& prefetcher);
  std::optional<Failure> closeArchive();
  bool verifyArchive(const mpq::ArchiveBytes& archive);
  void reportStage(Progress::Stage stage, std::int32_t total, std::uint64_t bytesToDo);
  // Reports the bytes done in the stage reported last when kBytesReportEvery more are done.
  void reportBytesDone(std::uint64_t bytesDone);
  // Whether the caller has set the cancel token; throwing BuildCancelled when it has.
  bool cancelled() const {
    return m_settings.cancel != nullptr && m_settings.cancel->load(std::memory_order_relaxed);
  }
  void stopIfCancelled() const {
    if (cancelled()) throw BuildCancelled{};
  }
  mpq::FileOptions fileOptionsOf(const zip::ZipEntry& entry, const zip::LocalHeaderTimes& times,
                                 std::string_view name) const;
  void skip(std::size_t i, SkipReason reason, std::u16string clashesWith = {});
  BuildOutcome failedWith(const Failure& failure);
  BuildOutcome completed();
  // The slots of the hash table of the archive once it was opened; 0 before.
  std::int32_t hashTableSize() const { return m_hashTableSize; }

  const std::vector<zip::ZipEntry>& m_entries;
  const std::int32_t m_fileCount;
  const ArchiveFormatRules m_rules;
  const ProgressSink& m_progress;
  const BuildSettings& m_settings;
  Progress m_report;
  std::uint64_t m_bytesReported = 0;  // the bytes done in the last report
  bool m_cancelledInCheck = false;    // the cancel token stopped the read-back, or mayTakeName said no
  // Per entry, why the plan rules it out; nothing for an entry to be read.
  std::vector<std::optional<SkipReason>> m_ruledOut;
  std::vector<std::size_t> m_entryOfBlock;  // the entry each file of the archive came from
  // What was added as each file of the archive, for reading it back.
  struct AddedFile {
    std::uint64_t size = 0;
  };
  std::vector<AddedFile> m_addedOfBlock;
  mpq::ArchiveSettings m_archiveSettings;  // as the archive was opened
  std::int32_t m_hashTableSize = 0;        // of the archive, once opened
  std::u16string m_notVerified;            // the first file that did not read back as it was added
  std::vector<std::uint8_t> m_mapHeader;   // written before the MPQ header: a map's, or none
  std::string m_mapHeaderNote;             // BuildOutcome::mapHeaderNote
  std::vector<SkippedEntry> m_skipped;     // in the order of the entries
  std::vector<EntryRecord> m_records;      // per entry, what became of it so far
  std::int32_t m_added = 0;
  bool m_verified = false;  // the complete archive was read back and held what was added
  int m_ownerNotKept = 0;   // set by the sink when it commits, so it outlives the archive
  // One the conversion leaves without closing is abandoned, so that an incomplete archive never takes
  // the place of what was at the target.
  mpq::ArchiveBuilder m_archive;
};

BuildOutcome Conversion::run(const std::u16string& zipPath, const std::u16string& mpqPath, bool mayReplace) {
  std::optional<Failure> failure;
  try {
    failure = convert(zipPath, mpqPath, mayReplace);
  } catch (const std::bad_alloc&) {
    // What was under way has been unwound (the reading thread stopped); the archive goes in failedWith.
    failure = Failure{BuildError::OutOfMemory};
  } catch (const BuildCancelled&) {
    // Unwound the same way: the reading thread and the writer's workers are stopped and joined as the
    // archive is abandoned in failedWith, which removes its temporary file.
    failure = Failure{BuildError::Cancelled};
  }
  return failure ? failedWith(*failure) : completed();
}

std::optional<Failure> Conversion::convert(const std::u16string& zipPath, const std::u16string& mpqPath,
                                           bool mayReplace) {
  // No hash table the games load holds them all: nothing is read or created.
  if (m_fileCount > mostFilesFor(m_settings.format)) return Failure{BuildError::TooManyFiles};
  if (!platform::FileExists(zipPath)) return Failure{BuildError::ZipGone};
  auto zip = std::make_unique<zip::ZipEntryReader>(platform::toNarrow(zipPath));
  if (!zip->isOpen()) return Failure{BuildError::ZipUnreadable};
  if (m_settings.format.game == GameFormat::War3Map) {
    if (auto failure = readMapHeader(*zip)) return failure;
  }
  stopIfCancelled();
  if (auto failure = openArchive(mpqPath, mayReplace)) return failure;
  std::vector<const zip::ZipEntry*> toRead;
  if (auto failure = planEntries(toRead)) return failure;
  // Every entry the plan leaves is found and read, in order, ahead of its adding; one the archive could
  // not take is not read at all.
  EntryPrefetcher prefetcher(std::move(zip), std::move(toRead), mpq::ArchiveBuilder::largestFile() + 1,
                             kReadAhead, kWastedAtMost, m_settings.cancel != nullptr);
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    stopIfCancelled();
    if (auto failure = addEntry(i, prefetcher)) return failure;
  }
  stopIfCancelled();
  if (auto failure = closeArchive()) return failure;
  reportStage(Progress::Stage::Done, m_fileCount, m_report.bytesTotal);
  return std::nullopt;
}

// The map header of the War3Map format, in m_mapHeader, from the ZIP's "war3map.w3i" and "war3map.wts";
// why there is none, or what it lacks, in m_mapHeaderNote. Both files are read here, before the archive
// is opened, wherever they lie in the ZIP, and again when they are added: they are small, and the
// header then goes in first like any other bytes.
std::optional<Failure> Conversion::readMapHeader(zip::ZipEntryReader& zip) {
  std::optional<platform::FileBuffer> w3i;
  std::optional<platform::FileBuffer> wts;
  std::string why;
  if (auto failure = readMapFile(zip, "war3map.w3i", kLargestMapInfo, w3i, why)) return failure;
  if (!w3i) {
    m_mapHeaderNote = "no map header: " + why;
    return std::nullopt;
  }
  // The .w3i is read once: whether its name is one of the strings decides whether the .wts, which may
  // take megabytes, is read at all.
  const std::optional<MapInfo> info =
      readMapInfo(std::span<const std::uint8_t>(w3i->data(), w3i->size()), why);
  if (!info) {
    m_mapHeaderNote = "no map header: " + why;
    return std::nullopt;
  }
  std::string wtsWhy;
  if (triggerStringNumber(info->name)) {
    if (auto failure = readMapFile(zip, "war3map.wts", kLargestMapStrings, wts, wtsWhy)) return failure;
  }
  std::optional<std::span<const std::uint8_t>> strings;
  if (wts) strings = std::span<const std::uint8_t>(wts->data(), wts->size());
  const MapHeaderOutcome made = mapHeaderFor(*info, strings);
  m_mapHeader.assign(made.header->begin(), made.header->end());
  // Where the .wts was not read, the note says why: none in the ZIP, or one that could not be read.
  m_mapHeaderNote = made.note;
  if (!wts && !wtsWhy.empty()) m_mapHeaderNote = "the map's name stays " + info->name + ": " + wtsWhy;
  return std::nullopt;
}

// The data of the first file entry archived as `name` (ASCII case ignored) that the catalogue lets
// through, in `data`, when it is smaller than `largest` bytes and reads whole; otherwise `data` stays
// empty and `why` tells why. Only a failure to read the ZIP, or a lack of memory, ends the build.
std::optional<Failure> Conversion::readMapFile(zip::ZipEntryReader& zip, std::string_view name,
                                               std::uint64_t largest,
                                               std::optional<platform::FileBuffer>& data, std::string& why) {
  const auto entry = std::find_if(m_entries.begin(), m_entries.end(), [name](const zip::ZipEntry& e) {
    return !catalogueVerdict(e) && platform::equalIgnoringAsciiCase(namesOf(e).narrow, name);
  });
  if (entry == m_entries.end()) {
    why = "the ZIP holds no " + std::string(name);
    return std::nullopt;
  }
  zip::EntryLocation where;
  zip::EntryReadStatus status = zip.locate(*entry, where);
  platform::FileBuffer bytes;
  std::uint64_t usedEnd = 0;
  if (status == zip::EntryReadStatus::Ok) {
    status = zip.readEntry(where, largest, std::numeric_limits<std::uint64_t>::max(), bytes, usedEnd);
  }
  if (status == zip::EntryReadStatus::ReadError) return Failure{BuildError::ZipUnreadable};
  if (status == zip::EntryReadStatus::OutOfMemory) return Failure{BuildError::OutOfMemory};
  if (status == zip::EntryReadStatus::TooLarge) {
    why = std::string(name) + " is " + std::to_string(largest >> 20) +
          " MiB or larger, more than is read for the header";
    return std::nullopt;
  }
  if (status != zip::EntryReadStatus::Ok) {
    why = std::string(name) + " could not be read: " + describe(reasonFor(status));
    return std::nullopt;
  }
  data = std::move(bytes);
  return std::nullopt;
}

// Opens the archive at `mpqPath`, its hash table sized by the writer for the file count. A file sink
// that replaces a file tells in m_ownerNotKept when it could not keep that file's owner.
std::optional<Failure> Conversion::openArchive(const std::u16string& mpqPath, bool mayReplace) {
  mpq::ArchiveSettings archiveSettings;
  archiveSettings.workerThreads = m_settings.workerThreads;
  m_rules.describeOwnFiles(archiveSettings);
  archiveSettings.leadingBytes = m_mapHeader;
  m_archiveSettings = archiveSettings;
  archiveSettings.maxArchiveSize /= std::max<std::uint64_t>(m_settings.largestArchiveDivisor, 1);
  archiveSettings.expectedFiles = static_cast<std::uint64_t>(std::max(m_fileCount, 0));
  // Between sectors, so that a large file moves the progress and a cancel stops within milliseconds,
  // not when the file ends.
  archiveSettings.sectorHandedOver = [this](std::size_t sectorBytes) {
    stopIfCancelled();
    reportBytesDone(m_report.bytesDone + sectorBytes);
  };
  // The sink builds the archive under a temporary name beside the target and moves it into place only
  // when it closes complete, so a failure at any point leaves the target as it was. Without leave to
  // replace, a file that appears at the target while the archive is built is kept, and the archive is
  // not put in its place.
  const std::string narrowPath = platform::toNarrow(mpqPath);
  const mpq::SinkOptions sinkOptions{mayReplace, &m_ownerNotKept};
  std::unique_ptr<mpq::ArchiveSink> sink = m_settings.sinkFactory
                                               ? m_settings.sinkFactory(narrowPath.c_str(), sinkOptions)
                                               : mpq::createFileSink(narrowPath.c_str(), sinkOptions);
  if (!sink) return targetFailure(errno, BuildError::ArchiveNotCreated);
  const mpq::OpenOutcome opened = m_archive.open(std::move(sink), archiveSettings);
  switch (opened.result) {
    case mpq::OpenOutcome::Result::Opened:
      m_hashTableSize = static_cast<std::int32_t>(archiveSettings.hashTableSlots());
      return std::nullopt;
    case mpq::OpenOutcome::Result::OutOfMemory:
      return targetFailure(ENOMEM, BuildError::ArchiveNotCreated);
    // A file count past the largest hash table is InvalidSettings too: no archive holds that many.
    case mpq::OpenOutcome::Result::InvalidSettings:
    case mpq::OpenOutcome::Result::Failed:
      break;
  }
  return targetFailure(opened.systemError, BuildError::ArchiveNotCreated);
}

// What the catalogue and the writer's rules on names rule out, before any data is read, in
// m_ruledOut; every other entry, in order, in `toRead`. The names are made again where the entry is
// added rather than kept from here: on a catalogue of many small files they would take more memory
// than the catalogue itself.
std::optional<Failure> Conversion::planEntries(std::vector<const zip::ZipEntry*>& toRead) {
  m_report.total = m_fileCount;
  m_ruledOut.assign(m_entries.size(), std::nullopt);
  m_records.assign(m_entries.size(), EntryRecord{});
  toRead.reserve(m_entries.size());
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    stopIfCancelled();  // a catalogue of a million entries takes a while
    const zip::ZipEntry& entry = m_entries[i];
    m_report.bytesTotal += entry.uncompressedSize;
    m_ruledOut[i] = catalogueVerdict(entry);
    if (m_ruledOut[i]) continue;
    const EntryNames names = namesOf(entry);
    if (const auto refused = m_archive.refusalOf(names.narrow, 0, m_rules.fileOptions(names.narrow))) {
      const WriterVerdict verdict = verdictFor(refused->result);
      if (const auto* error = std::get_if<BuildError>(&verdict))
        return targetFailure(refused->systemError, *error);
      if (const auto* reason = std::get_if<SkipReason>(&verdict)) {
        m_ruledOut[i] = *reason;
        continue;
      }
    }
    toRead.push_back(&entry);
  }
  m_report.bytesToDo = m_report.bytesTotal;
  return std::nullopt;
}

// Adds entry `i` as the prefetcher read it, or skips it with its reason.
std::optional<Failure> Conversion::addEntry(std::size_t i, EntryPrefetcher& prefetcher) {
  const zip::ZipEntry& entry = m_entries[i];
  if (m_ruledOut[i]) {
    skip(i, *m_ruledOut[i]);
    return std::nullopt;
  }
  // Reading a large entry may take a while: a cancel meanwhile stops the reading thread with it.
  if (m_settings.cancel != nullptr && !prefetcher.waitForNext(*m_settings.cancel)) throw BuildCancelled{};
  FetchedEntry fetched = prefetcher.next();
  // A read that fails is no fault of the entry: the rest of the ZIP cannot be trusted to read either.
  if (fetched.status == zip::EntryReadStatus::ReadError) return Failure{BuildError::ZipUnreadable};
  // A lack of memory is no fault of the entry either, and never a reason to leave a file out.
  if (fetched.status == zip::EntryReadStatus::OutOfMemory) return Failure{BuildError::OutOfMemory};
  if (fetched.overlapsAnother || fetched.status != zip::EntryReadStatus::Ok) {
    skip(i, fetched.overlapsAnother ? SkipReason::OverlapsAnother : reasonFor(fetched.status));
    return std::nullopt;
  }
  // The writer's answer before the report, so that the report names only files that are added.
  const EntryNames names = namesOf(entry);
  const mpq::FileOptions options = fileOptionsOf(entry, fetched.times, names.narrow);
  const std::uint64_t size = fetched.data.size();
  const std::optional<mpq::AddOutcome> refused =
      m_archive.refusalOf(names.narrow, fetched.data.size(), options);
  mpq::AddOutcome added;
  if (!refused) {
    m_report.index = static_cast<std::int32_t>(i);
    m_report.archivedName = names.archived;
    m_report.bytesRead += fetched.data.size();
    m_report.bytesOnly = false;
    if (m_progress) m_progress(m_report);
    m_bytesReported = m_report.bytesDone;
    added = m_archive.add(names.narrow,
                          std::span<const std::uint8_t>(fetched.data.data(), fetched.data.size()), options);
  }
  prefetcher.recycle(std::move(fetched.data));
  const mpq::AddOutcome& answer = refused ? *refused : added;
  const WriterVerdict verdict = verdictFor(answer.result);
  if (const auto* error = std::get_if<BuildError>(&verdict)) return targetFailure(answer.systemError, *error);
  if (const auto* reason = std::get_if<SkipReason>(&verdict)) {
    std::u16string clash;
    if (*reason == SkipReason::DuplicateName && answer.blockIndex < m_entryOfBlock.size()) {
      clash = m_entries[m_entryOfBlock[answer.blockIndex]].EntryName;
    }
    skip(i, *reason, std::move(clash));
    return std::nullopt;
  }
  if (m_entryOfBlock.size() <= answer.blockIndex) {
    m_entryOfBlock.resize(answer.blockIndex + 1);
    m_addedOfBlock.resize(answer.blockIndex + 1);
  }
  m_entryOfBlock[answer.blockIndex] = i;
  m_addedOfBlock[answer.blockIndex] = {size};
  EntryRecord& record = m_records[i];
  record.fate = EntryRecord::Fate::Added;
  record.compression = compressionOf(options);
  record.blockFlags = options.flags | mpq::kFileExists;
  ++m_added;
  return std::nullopt;
}

// Completes the archive. Without its "(listfile)" the archive would lose every name, so a refused one
// fails the build.
std::optional<Failure> Conversion::closeArchive() {
  mpq::ArchiveWriter::ArchiveCheck check;
  if (m_settings.verify || m_settings.mayTakeName) {
    // The caller's word comes last, so that the archive it lets take the name is the one read back.
    check = [this](const mpq::ArchiveBytes& archive) {
      if (m_settings.verify && !verifyArchive(archive)) return false;
      if (m_settings.mayTakeName && !m_settings.mayTakeName()) {
        m_cancelledInCheck = true;
        return false;
      }
      return true;
    };
  }
  const mpq::CloseOutcome closed = m_archive.close(check);
  switch (closed.result) {
    case mpq::CloseOutcome::Result::Completed:
      return std::nullopt;
    case mpq::CloseOutcome::Result::NotVerified:
      return Failure{m_cancelledInCheck ? BuildError::Cancelled : BuildError::NotVerified};
    case mpq::CloseOutcome::Result::OutOfMemory:
      return targetFailure(ENOMEM, BuildError::ArchiveNotWritten);
    case mpq::CloseOutcome::Result::Failed:
    case mpq::CloseOutcome::Result::ListFileRefused:
    case mpq::CloseOutcome::Result::NotOpen:
      break;
  }
  return targetFailure(closed.systemError, BuildError::ArchiveNotWritten);
}

// Tells the caller that the build reached `stage`, with `total` files, the bytes read so far and the
// stage's work in bytes; the bytes done start from 0, or are all done when it is Done.
void Conversion::reportStage(Progress::Stage stage, std::int32_t total, std::uint64_t bytesToDo) {
  m_report = Progress{stage, 0, total, {}, m_report.bytesRead, m_report.bytesTotal};
  m_report.bytesToDo = bytesToDo;
  m_report.bytesDone = stage == Progress::Stage::Done ? bytesToDo : 0;
  m_bytesReported = m_report.bytesDone;
  if (m_progress) m_progress(m_report);
}

void Conversion::reportBytesDone(std::uint64_t bytesDone) {
  // Never past the stage's work: the archive's own files are handed over too, and a catalogue's size may
  // differ from the data that inflates.
  m_report.bytesDone = std::min(bytesDone, m_report.bytesToDo);
  if (!m_progress || m_report.bytesDone - m_bytesReported < kBytesReportEvery) return;
  m_bytesReported = m_report.bytesDone;
  m_report.bytesOnly = true;
  m_progress(m_report);
  m_report.bytesOnly = false;
}

// Whether `archive`, complete and read back before it takes the target's name, holds what was added:
// each file found by its archived name, with the size it was added with and every byte read back,
// decrypted and decoded, giving the ZIP's CRC-32; the "(listfile)" with the exact text given; and the
// "(attributes)", where written, byte for byte as the writer made it from what was added (with each
// file's CRC-32 checked here, its records hold only what the bytes read back hold). The first file that
// differs is kept in m_notVerified. Runs while the writer's workers are idle, on as many threads as the
// writer had.
bool Conversion::verifyArchive(const mpq::ArchiveBytes& archive) {
  std::uint64_t addedBytes = 0;
  for (const AddedFile& added : m_addedOfBlock) addedBytes += added.size;
  reportStage(Progress::Stage::Verifying, m_added, addedBytes);
  mpq::MpqReader reader;
  if (reader.open(archive) != mpq::ReadStatus::Ok) {
    m_notVerified = m_entryOfBlock.empty() ? u"(listfile)" : namesOf(m_entries[m_entryOfBlock[0]]).archived;
    return false;
  }
  // Every file is read back in stretches of whole sectors, and the stretches of all files, in archive
  // order, are shared among the threads, each taking the next one not yet taken: a large file is read
  // back on every thread, and many small ones cost no more than their reading. Each stretch keeps its
  // CRC-32; a file's are joined into one at the end.
  const std::size_t blocks = m_entryOfBlock.size();
  const std::uint64_t sectorSize = reader.sectorSize();
  const std::uint64_t stretchSectors = std::max<std::uint64_t>(1, kVerifyStretch / sectorSize);
  const std::uint64_t stretchBytes = stretchSectors * sectorSize;
  std::vector<std::size_t> firstStretch(blocks + 1, 0);
  std::vector<std::size_t> sharedOfBlock(blocks, blocks);  // the FoundFile of a file of several stretches
  std::size_t sharedCount = 0;
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::uint64_t stretches =
        std::max<std::uint64_t>(1, (m_addedOfBlock[block].size + stretchBytes - 1) / stretchBytes);
    firstStretch[block + 1] = firstStretch[block] + static_cast<std::size_t>(stretches);
    if (stretches > 1) sharedOfBlock[block] = sharedCount++;
  }
  const std::size_t stretchCount = firstStretch[blocks];
  std::vector<std::uint32_t> stretchCrc(stretchCount, 0);
  // A file of several stretches is found, with its sector table, once, by whichever thread comes first.
  struct SharedFile {
    std::once_flag once;
    mpq::ReadStatus status = mpq::ReadStatus::Ok;
    mpq::MpqReader::FoundFile file;
  };
  const std::unique_ptr<SharedFile[]> shared(new SharedFile[sharedCount]);
  std::atomic<std::size_t> nextStretch = 0;
  std::atomic<std::size_t> firstBad = blocks;
  const auto failAt = [&firstBad](std::size_t block) {
    std::size_t seen = firstBad;
    while (block < seen && !firstBad.compare_exchange_weak(seen, block)) {
    }
  };
  std::atomic<std::uint64_t> bytesChecked = 0;
  // Takes the next stretches not yet taken into [first, end): one, or where it is the only one of a
  // small file, those of the small files that follow it closely in the archive too, up to
  // kVerifyReadTogether in all, which are then read at once (a read costs more than a small file's bytes).
  // False when none is left.
  const std::span<const mpq::BlockEntry> stored = reader.blocks();
  const auto claimStretches = [&](std::size_t& first, std::size_t& end, mpq::MpqReader::Scratch& scratch) {
    std::size_t from = nextStretch.load();
    std::size_t to = 0;
    std::uint64_t begin = 0;
    std::uint64_t reach = 0;
    do {
      if (from >= stretchCount) return false;
      const auto block = static_cast<std::size_t>(
          std::upper_bound(firstStretch.begin(), firstStretch.end(), from) - firstStretch.begin() - 1);
      to = from + 1;
      if (sharedOfBlock[block] < blocks || block >= stored.size()) continue;
      begin = stored[block].offset;
      reach = begin + stored[block].storedSize;
      for (std::size_t next = block + 1;
           next < blocks && next < stored.size() && sharedOfBlock[next] == blocks; ++next) {
        const std::uint64_t at = stored[next].offset;
        const std::uint64_t stop = at + stored[next].storedSize;
        if (at < reach || at - reach > kVerifyGap || stop - begin > kVerifyReadTogether) break;
        reach = stop;
        to = firstStretch[next + 1];
      }
    } while (!nextStretch.compare_exchange_weak(from, to));
    first = from;
    end = to;
    if (to - from > 1) reader.readAhead(begin, reach - begin, scratch);  // else each is read on its own
    return true;
  };
  // The calling thread, alone allowed to call `progress`, reports the bytes all threads read back.
  const auto checkStretches = [&](bool reports) {
    mpq::MpqReader::Scratch scratch;
    std::vector<std::uint8_t> bytes;
    mpq::MpqReader::FoundFile own;
    std::size_t block = 0;
    std::size_t next = 0;
    std::size_t claimedEnd = 0;
    while (next < claimedEnd || claimStretches(next, claimedEnd, scratch)) {
      const std::size_t stretch = next++;
      while (firstStretch[block + 1] <= stretch) ++block;
      if (block >= firstBad) return;
      // A large file read back stops within a stretch of the cancel.
      if (cancelled()) return;
      const std::uint64_t size = m_addedOfBlock[block].size;
      const auto find = [&](mpq::MpqReader::FoundFile& file, mpq::MpqReader::Scratch* wholeBlockInto) {
        const mpq::ReadStatus status =
            reader.find(namesOf(m_entries[m_entryOfBlock[block]]).narrow, size, file, wholeBlockInto);
        return status == mpq::ReadStatus::Ok && file.block.fileSize == size ? status
                                                                            : mpq::ReadStatus::NotFound;
      };
      const mpq::MpqReader::FoundFile* file = &own;
      mpq::ReadStatus found = mpq::ReadStatus::Ok;
      if (sharedOfBlock[block] < blocks) {
        SharedFile& one = shared[sharedOfBlock[block]];
        std::call_once(one.once, [&] { one.status = find(one.file, nullptr); });
        file = &one.file;
        found = one.status;
      } else {
        found = find(own, &scratch);  // one stretch: the whole file read at once
      }
      const std::uint64_t first = (stretch - firstStretch[block]) * stretchSectors;
      if (found != mpq::ReadStatus::Ok || (first >= file->sectorCount && size != 0)) {
        failAt(block);
        continue;
      }
      const std::uint64_t count = std::min(stretchSectors, file->sectorCount - first);
      const auto length = static_cast<std::size_t>(std::min(count * sectorSize, size - first * sectorSize));
      // Grown only, never cleared: every byte of `read` is written before it is looked at.
      if (bytes.size() < length) bytes.resize(std::max(length, static_cast<std::size_t>(stretchBytes)));
      const std::span<std::uint8_t> read = std::span(bytes).first(length);
      if (reader.readSectors(*file, first, count, read, scratch).status != mpq::ReadStatus::Ok) {
        failAt(block);
        continue;
      }
      stretchCrc[stretch] = static_cast<std::uint32_t>(libdeflate_crc32(0, read.data(), read.size()));
      bytesChecked += length;
      if (reports) reportBytesDone(bytesChecked);
    }
  };
  {
    const unsigned threads = m_settings.workerThreads != 0
                                 ? m_settings.workerThreads
                                 : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads && i < stretchCount; ++i) {
      helpers.push_back(platform::startThread([&checkStretches, &failure = failures[i]] {
        try {
          checkStretches(false);
        } catch (...) {
          failure = std::current_exception();
        }
      }));
    }
    checkStretches(true);
    helpers.clear();  // joins them
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }
  // The token is never cleared during a build: set now, it is what ended a thread early.
  if (cancelled()) {
    m_cancelledInCheck = true;
    return false;
  }
  // Every stretch of the files before the first that failed was read: the first whose bytes do not
  // give the ZIP's CRC-32 may come before it.
  std::size_t bad = firstBad;
  for (std::size_t block = 0; block < bad; ++block) {
    std::uint32_t crc = stretchCrc[firstStretch[block]];
    for (std::size_t stretch = firstStretch[block] + 1; stretch < firstStretch[block + 1]; ++stretch) {
      const std::uint64_t begin = (stretch - firstStretch[block]) * stretchBytes;
      const std::uint64_t length = std::min(stretchBytes, m_addedOfBlock[block].size - begin);
      crc = static_cast<std::uint32_t>(crc32_combine(crc, stretchCrc[stretch], static_cast<z_off_t>(length)));
    }
    if (crc != static_cast<std::uint32_t>(m_entries[m_entryOfBlock[block]].Info.crc)) bad = block;
  }
  if (bad < blocks) {
    m_notVerified = namesOf(m_entries[m_entryOfBlock[bad]]).archived;
    return false;
  }
  if (m_archiveSettings.listFile) {
    const std::string& text = m_archive.listFileText();
    const mpq::ReadResult read = reader.read(mpq::kListFileName, text.size());
    if (read.status != mpq::ReadStatus::Ok ||
        !std::equal(read.bytes.begin(), read.bytes.end(), text.begin(), text.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
      m_notVerified = u"(listfile)";
      return false;
    }
  }
  if (m_archiveSettings.attributes != 0) {
    const std::span<const std::uint8_t> expected = m_archive.attributesBytes();
    const mpq::ReadResult read = reader.read(mpq::kAttributesName, expected.size());
    if (expected.empty() || read.status != mpq::ReadStatus::Ok || !std::ranges::equal(read.bytes, expected)) {
      m_notVerified = u"(attributes)";
      return false;
    }
  }
  m_verified = true;
  return true;
}

// How the file of `entry`, archived as `name`, is stored. Where "(attributes)" is written, it keeps the
// file's time, as unzip reads it from the times its local header gives (`times`), and the ZIP's CRC-32,
// which the reader has checked the data against, rather than one computed again.
mpq::FileOptions Conversion::fileOptionsOf(const zip::ZipEntry& entry, const zip::LocalHeaderTimes& times,
                                           std::string_view name) const {
  mpq::FileOptions options = m_rules.fileOptions(name);
  if (m_rules.attributes()) {
    const std::optional<std::int64_t> seconds = zip::modificationTimeOf(entry, times);
    options.fileTime = seconds ? mpq::fileTimeFromUnixSeconds(*seconds) : 0;
    options.crc32 = static_cast<std::uint32_t>(entry.Info.crc);
  }
  return options;
}

void Conversion::skip(std::size_t i, SkipReason reason, std::u16string clashesWith) {
  m_records[i].fate = EntryRecord::Fate::Skipped;
  m_records[i].skippedIndex = static_cast<std::int32_t>(m_skipped.size());
  // Its bytes need no more work: a ZIP whose entries are all skipped moves the progress as well.
  reportBytesDone(m_report.bytesDone + m_entries[i].uncompressedSize);
  m_skipped.push_back({static_cast<std::int32_t>(i), m_entries[i].EntryName, reason, std::move(clashesWith),
                       m_settings.format.game});
}

BuildOutcome Conversion::failedWith(const Failure& failure) {
  // Abandoned before the build returns: its temporary file is gone and the target as it was.
  m_archive.abandon();
  BuildOutcome outcome;
  outcome.result = static_cast<std::int32_t>(failure.error);
  outcome.systemError = failure.systemError;
  if (failure.error == BuildError::NotVerified) outcome.notVerified = std::move(m_notVerified);
  outcome.skipped = std::move(m_skipped);
  outcome.entries = std::move(m_records);
  outcome.hashTableSize = hashTableSize();
  outcome.verified = m_verified;
  return outcome;
}

BuildOutcome Conversion::completed() {
  BuildOutcome outcome;
  outcome.result = m_added;
  outcome.ownerNotKept = m_ownerNotKept;
  outcome.mapHeaderNote = std::move(m_mapHeaderNote);
  outcome.skipped = std::move(m_skipped);
  // Each file's size in the archive, as the block table of the complete archive holds it.
  const std::vector<mpq::BlockEntry>& blocks = m_archive.blockTable();
  for (std::size_t block = 0; block < m_entryOfBlock.size() && block < blocks.size(); ++block) {
    EntryRecord& record = m_records[m_entryOfBlock[block]];
    record.sizeInArchive = blocks[block].storedSize;
    record.blockFlags = blocks[block].flags;
    record.sizeInArchiveKnown = true;
  }
  outcome.entries = std::move(m_records);
  outcome.hashTableSize = hashTableSize();
  outcome.verified = m_verified;
  return outcome;
}

}  // namespace

BuildOutcome BuildMpqArchive(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                             std::int32_t fileCount, const std::u16string& mpqPath, std::int32_t level,
                             bool mayReplace, const ProgressSink& progress, const BuildSettings& settings) {
  Conversion conversion(fileEntries, fileCount, level, progress, settings);
  return conversion.run(zipPath, mpqPath, mayReplace);
}

}  // namespace ferrule::convert
