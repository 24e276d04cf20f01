#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "build_limits.h"
#include "convert/game_formats.h"
#include "entry_prefetcher.h"
#include "entry_rules.h"
#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_attributes.h"
#include "mpq/mpq_writer.h"
#include "progress_reporter.h"
#include "war3map_header_reading.h"
#include "zip_file_source.h"

namespace ferrule::convert {
namespace {

// An entry's names: as the archive shows it (in progress reports) and narrow, as the writer takes it.
struct EntryNames {
  std::u16string archived;
  std::string narrow;
};

EntryNames namesOf(const std::u16string& sourceName) {
  EntryNames names;
  names.archived = archivedNameFor(sourceName);
  names.narrow = platform::toNarrow(names.archived);
  return names;
}

// What the conversion makes of the writer's answer for a file: skipped for a reason, or the build ends
// with an error. The one place where the writer's results meet the conversion's.
using WriterVerdict = std::variant<std::monostate, SkipReason, BuildError>;

WriterVerdict verdictFor(mpq::AddResult result) {
  if (result == mpq::AddResult::Added) return std::monostate{};
  if (const std::optional<SkipReason> reason = skipReasonFor(result)) return *reason;
  switch (result) {
    case mpq::AddResult::OutOfMemory:
      return BuildError::OutOfMemory;
    case mpq::AddResult::Stopped:
      return BuildError::Cancelled;
    // The one internal error the writer tells of; failedWith gives its text.
    case mpq::AddResult::CompressorFailed:
      return BuildError::Internal;
    // A write that failed; and the table is sized for every entry and the options are the conversion's
    // own, so the rest would be its own mistakes: an archive built on them is not to be trusted.
    default:
      return BuildError::ArchiveNotWritten;
  }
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
  std::string internalError = {};  // with Internal: what went wrong
};

// What BuildOutcome::internalError says of a compressor that failed otherwise than for want of memory.
constexpr char kCompressorFailedText[] = "a compressor failed for a reason other than a lack of memory";

// The failure of an archive that failed at the target for `error` (an errno value, or 0): a file that
// may not be replaced and a lack of memory are failures of their own; anything else is `otherwise`, with
// the system's reason.
Failure targetFailure(int error, BuildError otherwise) {
  if (error == ENOMEM) return {BuildError::OutOfMemory, 0};
  return {error == EEXIST ? BuildError::ArchiveExists : otherwise, error};
}

// The time "(attributes)" keeps for a file read as `read`: its source's, or none.
std::uint64_t fileTimeOf(const EntryReadResult& read) {
  return read.modificationTime ? mpq::fileTimeFromUnixSeconds(*read.modificationTime) : 0;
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
    case SkipReason::SymbolicLink:
      return "a symbolic link, which is not followed";
    case SkipReason::SpecialFile:
      return "a device, named pipe or socket, not a regular file";
    case SkipReason::FolderNotRead:
      return "a folder that could not be read";
    case SkipReason::FileNotRead:
      return "a file that could not be opened";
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
    case SkipReason::SymbolicLink:
      return "symbolic-link";
    case SkipReason::SpecialFile:
      return "special-file";
    case SkipReason::FolderNotRead:
      return "folder-not-read";
    case SkipReason::FileNotRead:
      return "file-not-read";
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
  return static_cast<std::int32_t>(
      mpq::smallestHashTableHolding(static_cast<std::uint64_t>(std::max(count, 0))));
}

namespace {

// The source of a request: its own, or the ZIP of its zipPath and fileEntries.
std::unique_ptr<FileSource> zipSourceUnlessGiven(const BuildRequest& request) {
  if (request.source != nullptr) return nullptr;
  return std::make_unique<ZipFileSource>(request.zipPath, request.fileEntries);
}

// One conversion of a source's file entries into a new archive, in the order of its parts: the archive
// opened, the entries planned (what the catalogue and the writer's rules on names rule out, before any
// data is read), each entry added or skipped in turn, the archive closed. Whatever ends it early, a
// lack of memory included, ends it through failedWith, which keeps the entries skipped so far.
class Conversion {
 public:
  Conversion(const BuildRequest& request, const BuildLimits& limits)
      : m_request(request),
        m_limits(limits),
        m_zipSource(zipSourceUnlessGiven(request)),
        m_source(request.source != nullptr ? *request.source : *m_zipSource),
        m_settings(request.settings),
        m_rules(request.settings.format, request.level),
        m_progress(request.progress) {}

  BuildOutcome run();

 private:
  std::optional<Failure> convert();
  std::optional<Failure> readMapHeader();
  std::optional<Failure> openArchive();
  std::optional<Failure> planEntries(std::vector<std::size_t>& toRead);
  std::optional<Failure> addEntry(std::size_t i, EntryPrefetcher& prefetcher);
  std::optional<Failure> failureOfRead(std::size_t i, const EntryReadResult& read);
  std::optional<Failure> addStreamed(std::size_t i, EntryPrefetcher& prefetcher);
  std::optional<Failure> takeAnswer(std::size_t i, const EntryNames& names, const mpq::FileOptions& options,
                                    const mpq::AddOutcome& answer, std::uint64_t size, std::uint32_t crc32,
                                    std::uint64_t alreadyCounted = 0);
  std::optional<Failure> closeArchive();
  std::u16string notVerifiedName(const mpq::VerifyOutcome& found) const;
  void reportBytesChecked(std::uint64_t bytesDone);
  // The file entries, all of them planned and counted in the hash table; no more than mostFilesFor.
  std::int32_t fileCount() const { return static_cast<std::int32_t>(m_source.count()); }
  // Whether the caller has asked the build to stop.
  bool stopRequested() const { return m_settings.stop.stop_requested(); }
  mpq::FileOptions fileOptionsOf(const EntryReadResult& read, std::string_view name) const;
  // `alreadyCounted`: the entry's bytes the progress counted already, as handed to the writer.
  void skip(std::size_t i, SkipReason reason, std::u16string clashesWith = {}, int systemError = 0,
            std::uint64_t alreadyCounted = 0);
  BuildOutcome failedWith(const Failure& failure);
  BuildOutcome completed();

  const BuildRequest& m_request;
  const BuildLimits& m_limits;
  const std::unique_ptr<FileSource> m_zipSource;  // the request's ZIP, when it gives no source of its own
  const FileSource& m_source;
  const BuildSettings& m_settings;
  const ArchiveFormatRules m_rules;
  ProgressReporter m_progress;
  // Per entry, why the plan rules it out; nothing for an entry to be read.
  std::vector<std::optional<SkipReason>> m_ruledOut;
  std::map<std::size_t, int> m_ruledOutError;  // the system's reason, for the entries ruled out with one
  TakenNames m_taken{m_source};                // the names of the files added
  std::vector<std::size_t> m_entryOfBlock;     // the entry each file of the archive came from
  // What was added as each file of the archive, for reading it back.
  std::vector<mpq::ExpectedFile> m_addedOfBlock;
  std::vector<std::uint8_t> m_mapHeader;  // written before the MPQ header: a map's, or none
  // What the build made so far: the entries' records and those skipped, the files added, the hash table,
  // the map header's note, the read-back's verdict. The sink sets ownerNotKept and modeNotKept when it
  // commits, so it outlives the archive.
  BuildOutcome m_outcome;
  // One the conversion leaves without closing is abandoned, so that an incomplete archive never takes
  // the place of what was at the target.
  mpq::ArchiveBuilder m_archive;
};

BuildOutcome Conversion::run() {
  std::optional<Failure> failure;
  try {
    failure = convert();
  } catch (const std::bad_alloc&) {
    // What was under way has been unwound (the reading thread stopped); the archive goes in failedWith.
    failure = Failure{BuildError::OutOfMemory};
  } catch (const std::exception& unforeseen) {
    // Unwound the same way; nothing the build throws on purpose reaches here.
    failure = Failure{BuildError::Internal, 0, unforeseen.what()};
  } catch (...) {
    failure = Failure{BuildError::Internal, 0, "an exception of an unknown kind"};
  }
  return failure ? failedWith(*failure) : completed();
}

std::optional<Failure> Conversion::convert() {
  // No hash table the games load holds them all: nothing is read or created. The count is the entries'
  // own, so that the table is sized for every one of them.
  if (m_source.count() > static_cast<std::uint64_t>(mostFilesFor(m_settings.format)))
    return Failure{BuildError::TooManyFiles};
  if (!m_source.stillThere()) return Failure{BuildError::ZipGone};
  std::unique_ptr<EntryReading> reading =
      m_source.startReading(m_rules.attributes(), m_settings.stop.stop_possible());
  if (!reading) return Failure{BuildError::ZipUnreadable};
  if (m_settings.format.game == GameFormat::War3Map) {
    if (auto failure = readMapHeader()) return failure;
  }
  // A stop ends the build where it is found: the reading thread and the writer's workers are stopped
  // and joined as the archive is abandoned in failedWith, which removes its temporary file.
  if (stopRequested()) return Failure{BuildError::Cancelled};
  if (auto failure = openArchive()) return failure;
  std::vector<std::size_t> toRead;
  if (auto failure = planEntries(toRead)) return failure;
  // Every entry the plan leaves is found and read, in order, ahead of its adding; one the archive could
  // not take is not read at all.
  EntryPrefetcher prefetcher = readEntries(std::move(reading), m_source, std::move(toRead),
                                           m_settings.stop.stop_possible(), m_limits.streamedFrom);
  for (std::size_t i = 0; i < m_source.count(); ++i) {
    if (stopRequested()) return Failure{BuildError::Cancelled};
    if (auto failure = addEntry(i, prefetcher)) return failure;
  }
  if (stopRequested()) return Failure{BuildError::Cancelled};
  if (auto failure = closeArchive()) return failure;
  m_progress.stage(Progress::Stage::Done, fileCount(), m_progress.bytesTotal());
  return std::nullopt;
}

// The map header of the War3Map format, in m_mapHeader, made from the entries this conversion adds as
// "war3map.w3i" and "war3map.wts" (readWar3MapHeader); why there is none, or what it lacks, in
// m_outcome.mapHeaderNote. The entries up to the last of either name are read here, before the archive is
// opened, and again when they are added, so that the header goes in first like any other bytes.
std::optional<Failure> Conversion::readMapHeader() {
  std::unique_ptr<EntryReading> entries = m_source.startReading(false, m_settings.stop.stop_possible());
  if (!entries) return Failure{BuildError::ZipUnreadable};
  MapHeaderReading reading =
      readWar3MapHeader(m_source, std::move(entries), m_settings.stop, m_limits.streamedFrom);
  switch (reading.end) {
    case MapHeaderReading::End::Read:
      break;
    case MapHeaderReading::End::ZipUnreadable:
      return Failure{BuildError::ZipUnreadable};
    case MapHeaderReading::End::Changed:
      m_outcome.changedFile = m_source.name(reading.changedEntry);
      return Failure{BuildError::SourceChanged};
    case MapHeaderReading::End::OutOfMemory:
      return Failure{BuildError::OutOfMemory};
    case MapHeaderReading::End::Cancelled:
      return Failure{BuildError::Cancelled};
  }
  m_mapHeader = std::move(reading.header);
  m_outcome.mapHeaderNote = std::move(reading.note);
  return std::nullopt;
}

// Opens the archive at the request's path, its hash table sized by the writer for every file entry. A
// file sink that replaces a file tells in m_outcome.ownerNotKept when it could not keep that file's owner.
std::optional<Failure> Conversion::openArchive() {
  mpq::ArchiveSettings archiveSettings;
  archiveSettings.workerThreads = m_settings.workerThreads;
  m_rules.describeOwnFiles(archiveSettings);
  archiveSettings.leadingBytes = m_mapHeader;
  archiveSettings.maxArchiveSize /= std::max<std::uint64_t>(m_limits.largestArchiveDivisor, 1);
  archiveSettings.expectedFiles = m_source.count();
  // Between sectors, so that a large file moves the progress and a stop ends it within milliseconds,
  // not when the file ends.
  archiveSettings.sectorHandedOver = [this](std::size_t sectorBytes) {
    m_progress.addBytesDone(sectorBytes);
  };
  archiveSettings.stop = m_settings.stop;
  // The sink builds the archive under a temporary name beside the target and moves it into place only
  // when it closes complete, so a failure at any point leaves the target as it was. Without leave to
  // replace, a file that appears at the target while the archive is built is kept, and the archive is
  // not put in its place.
  const std::string narrowPath = platform::toNarrow(m_request.mpqPath);
  const mpq::SinkOptions sinkOptions{m_request.mayReplace, &m_outcome.ownerNotKept, &m_outcome.modeNotKept};
  std::unique_ptr<mpq::ArchiveSink> sink = m_settings.sinkFactory
                                               ? m_settings.sinkFactory(narrowPath.c_str(), sinkOptions)
                                               : mpq::createFileSink(narrowPath.c_str(), sinkOptions);
  if (!sink) return targetFailure(errno, BuildError::ArchiveNotCreated);
  const mpq::OpenOutcome opened = m_archive.open(std::move(sink), archiveSettings);
  switch (opened.result) {
    case mpq::OpenOutcome::Result::Opened:
      m_outcome.hashTableSize = static_cast<std::int32_t>(archiveSettings.hashTableSlots());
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

// What the entry rules rule out before any data is read (verdictBeforeReading), in m_ruledOut; every
// other entry, in order, in `toRead`. The names are made again where the entry is
// added rather than kept from here: on a catalogue of many small files they would take more memory
// than the catalogue itself.
std::optional<Failure> Conversion::planEntries(std::vector<std::size_t>& toRead) {
  std::uint64_t bytesTotal = 0;
  m_ruledOut.assign(m_source.count(), std::nullopt);
  m_outcome.entries.assign(m_source.count(), EntryRecord{});
  toRead.reserve(m_source.count());
  for (std::size_t i = 0; i < m_source.count(); ++i) {
    // A catalogue of a million entries takes a while.
    if (stopRequested()) return Failure{BuildError::Cancelled};
    bytesTotal += m_source.size(i);
    int systemError = 0;
    m_ruledOut[i] = verdictBeforeReading(m_source, i, systemError);
    if (systemError != 0) m_ruledOutError[i] = systemError;
    if (!m_ruledOut[i]) toRead.push_back(i);
  }
  m_progress.plan(fileCount(), bytesTotal);
  return std::nullopt;
}

// How the reading of entry `i` ends the build, whole or streamed; nothing when it was read or skipped.
std::optional<Failure> Conversion::failureOfRead(std::size_t i, const EntryReadResult& read) {
  switch (read.end) {
    case EntryReadEnd::Read:
    case EntryReadEnd::Skipped:
      return std::nullopt;
    // A read that fails is no fault of the entry: the rest of the source cannot be trusted to read either.
    case EntryReadEnd::SourceUnreadable:
      return Failure{BuildError::ZipUnreadable, read.systemError};
    // A lack of memory is no fault of the entry either, and never a reason to leave a file out.
    case EntryReadEnd::OutOfMemory:
      return Failure{BuildError::OutOfMemory};
    // Half old, half new, the file is no version of itself: the archive is not to hold it.
    case EntryReadEnd::Changed:
      m_outcome.changedFile = m_source.name(i);
      return Failure{BuildError::SourceChanged};
    case EntryReadEnd::Stopped:
      return Failure{BuildError::Cancelled};
  }
  return std::nullopt;
}

// Adds entry `i` as the prefetcher read it, or skips it with its reason.
std::optional<Failure> Conversion::addEntry(std::size_t i, EntryPrefetcher& prefetcher) {
  if (m_ruledOut[i]) {
    const auto error = m_ruledOutError.find(i);
    skip(i, *m_ruledOut[i], {}, error == m_ruledOutError.end() ? 0 : error->second);
    return std::nullopt;
  }
  // Reading a large entry may take a while: a stop meanwhile stops the reading thread with it.
  if (!prefetcher.waitForNext(m_settings.stop)) return Failure{BuildError::Cancelled};
  FetchedEntry fetched = prefetcher.next();
  if (fetched.streamed) return addStreamed(i, prefetcher);
  if (auto failure = failureOfRead(i, fetched.result)) return failure;
  // The entry rules' verdict and the writer's answer before the report, so that the report names only
  // files that are added.
  const EntryNames names = namesOf(m_source.name(i));
  const EntryVerdict judged = verdictAfterReading(fetched, names.narrow, m_taken);
  if (judged.skip) {
    prefetcher.recycle(std::move(fetched.data));
    skip(i, *judged.skip, judged.takenBy ? m_source.name(*judged.takenBy) : std::u16string(),
         fetched.result.systemError);
    return std::nullopt;
  }
  const mpq::FileOptions options = fileOptionsOf(fetched.result, names.narrow);
  const std::uint64_t size = fetched.data.size();
  const std::optional<mpq::AddOutcome> refused =
      m_archive.refusalOf(names.narrow, fetched.data.size(), options);
  mpq::AddOutcome added;
  if (!refused) {
    m_progress.entry(static_cast<std::int32_t>(i), names.archived, size);
    added = m_archive.add(names.narrow,
                          std::span<const std::uint8_t>(fetched.data.data(), fetched.data.size()), options);
  }
  prefetcher.recycle(std::move(fetched.data));
  return takeAnswer(i, names, options, refused ? *refused : added, size, fetched.result.crc32);
}

// Adds entry `i`, which the prefetcher streams, a piece at a time as the pieces come, to the same archive
// and the same outcome as addEntry makes of it read whole. What needs no bytes (a name an earlier entry
// took, a file the archive refuses) is known before the first piece; the entry is read through all the
// same, since what its reading finds (damaged data) comes first, as it does for an entry read whole. A
// file begun whose reading ends otherwise than Read is given up, leaving the archive as if it had never
// been begun.
std::optional<Failure> Conversion::addStreamed(std::size_t i, EntryPrefetcher& prefetcher) {
  const EntryNames names = namesOf(m_source.name(i));
  const std::uint64_t size = m_source.size(i);
  // Its CRC-32 is taken from its bytes as they come, its time given at its end.
  const mpq::FileOptions options = m_rules.fileOptions(names.narrow);
  const std::optional<std::size_t> holder = m_taken.holderOf(names.narrow);
  std::optional<mpq::AddOutcome> refused;
  if (!holder) refused = m_archive.refusalOf(names.narrow, size, options);
  bool begun = false;
  std::uint64_t countedBefore = 0;  // the progress's bytes done as the file began
  if (!holder && !refused) {
    m_progress.entry(static_cast<std::int32_t>(i), names.archived, size);
    countedBefore = m_progress.bytesDoneSoFar();
    const mpq::AddOutcome answer = m_archive.beginFile(names.narrow, size, options);
    if (answer.result == mpq::AddResult::Added) {
      begun = true;
    } else {
      const WriterVerdict verdict = verdictFor(answer.result);
      if (const auto* error = std::get_if<BuildError>(&verdict))
        return targetFailure(answer.systemError, *error);
      refused = answer;
    }
  }
  EntryReadResult ended;
  std::span<const std::uint8_t> piece;
  for (bool more = true; more;) {
    switch (prefetcher.nextPiece(piece, ended, m_settings.stop)) {
      case StreamStep::Piece:
        if (begun) {
          const mpq::AddResult handed = m_archive.addPiece(piece);
          if (handed != mpq::AddResult::Added) {
            const WriterVerdict verdict = verdictFor(handed);
            const auto* error = std::get_if<BuildError>(&verdict);
            return targetFailure(m_archive.systemError(), error ? *error : BuildError::ArchiveNotWritten);
          }
        }
        break;
      case StreamStep::Ended:
        more = false;
        break;
      case StreamStep::Stopped:
        return Failure{BuildError::Cancelled};
    }
  }
  const std::uint64_t counted = begun ? m_progress.bytesDoneSoFar() - countedBefore : 0;
  // The archive, and the file begun in it, is abandoned with the build.
  if (auto failure = failureOfRead(i, ended)) return failure;
  FetchedEntry fetched;
  fetched.result = ended;
  const EntryVerdict judged = verdictAfterReading(fetched, names.narrow, m_taken);
  if (judged.skip) {
    if (begun) m_archive.abandonFile();
    skip(i, *judged.skip, judged.takenBy ? m_source.name(*judged.takenBy) : std::u16string(),
         ended.systemError, counted);
    return std::nullopt;
  }
  if (!begun) return takeAnswer(i, names, options, *refused, size, ended.crc32);
  const std::optional<std::uint64_t> fileTime =
      m_rules.attributes() ? std::optional<std::uint64_t>(fileTimeOf(ended)) : std::nullopt;
  const mpq::AddOutcome answer = m_archive.endFile(fileTime);
  if (answer.result != mpq::AddResult::Added) m_archive.abandonFile();
  return takeAnswer(i, names, options, answer, size, ended.crc32, counted);
}

// What the writer's `answer` to entry `i`, `size` bytes of CRC-32 `crc32`, makes of it: added, skipped,
// or the end of the build.
std::optional<Failure> Conversion::takeAnswer(std::size_t i, const EntryNames& names,
                                              const mpq::FileOptions& options, const mpq::AddOutcome& answer,
                                              std::uint64_t size, std::uint32_t crc32,
                                              std::uint64_t alreadyCounted) {
  const WriterVerdict verdict = verdictFor(answer.result);
  if (const auto* error = std::get_if<BuildError>(&verdict)) return targetFailure(answer.systemError, *error);
  if (const auto* reason = std::get_if<SkipReason>(&verdict)) {
    std::u16string clash;
    if (*reason == SkipReason::DuplicateName && answer.blockIndex < m_entryOfBlock.size()) {
      clash = m_source.name(m_entryOfBlock[answer.blockIndex]);
    }
    skip(i, *reason, std::move(clash), 0, alreadyCounted);
    return std::nullopt;
  }
  if (m_entryOfBlock.size() <= answer.blockIndex) {
    m_entryOfBlock.resize(answer.blockIndex + 1);
    m_addedOfBlock.resize(answer.blockIndex + 1);
  }
  m_entryOfBlock[answer.blockIndex] = i;
  m_addedOfBlock[answer.blockIndex] = {size, crc32};
  m_taken.take(i, names.narrow);
  EntryRecord& record = m_outcome.entries[i];
  record.fate = EntryRecord::Fate::Added;
  record.compression = compressionOf(options);
  record.blockFlags = options.flags | mpq::kFileExists;
  record.crc32 = crc32;
  ++m_outcome.filesAdded;
  return std::nullopt;
}

// Completes the archive. Without its "(listfile)" the archive would lose every name, so a refused one
// fails the build. With BuildSettings::verify, the complete archive is read back first (verifyArchive):
// every file by its archived name, every byte of it decoded, its size and CRC-32 against the ZIP's, the
// "(listfile)" text exactly and, where written, the whole "(attributes)" against the records (CRC-32,
// MD5, time) made of what was added; the first difference found is kept in m_outcome.notVerified.
std::optional<Failure> Conversion::closeArchive() {
  mpq::ReadBack readBack;
  readBack.files = m_addedOfBlock;
  readBack.nameOf = [this](std::size_t block) {
    return namesOf(m_source.name(m_entryOfBlock[block])).narrow;
  };
  readBack.bytesChecked = [this](std::uint64_t bytesDone) { reportBytesChecked(bytesDone); };
  const mpq::CloseOutcome closed =
      m_archive.close(m_settings.verify ? &readBack : nullptr, m_settings.mayTakeName);
  m_outcome.verified = closed.readBack && closed.readBack->result == mpq::VerifyOutcome::Result::Passed;
  switch (closed.result) {
    case mpq::CloseOutcome::Result::Completed:
      return std::nullopt;
    case mpq::CloseOutcome::Result::NotVerified:
      m_outcome.notVerified = notVerifiedName(*closed.readBack);
      return Failure{BuildError::NotVerified};
    case mpq::CloseOutcome::Result::Stopped:
      return Failure{BuildError::Cancelled};
    case mpq::CloseOutcome::Result::OutOfMemory:
      return targetFailure(ENOMEM, BuildError::ArchiveNotWritten);
    case mpq::CloseOutcome::Result::CompressorFailed:
      return Failure{BuildError::Internal, 0, kCompressorFailedText};
    case mpq::CloseOutcome::Result::Failed:
    case mpq::CloseOutcome::Result::ListFileRefused:
    case mpq::CloseOutcome::Result::NotOpen:
      break;
  }
  return targetFailure(closed.systemError, BuildError::ArchiveNotWritten);
}

// The name BuildOutcome::notVerified gives the first difference the read-back found.
std::u16string Conversion::notVerifiedName(const mpq::VerifyOutcome& found) const {
  using Result = mpq::VerifyOutcome::Result;
  switch (found.result) {
    case Result::File:
      if (found.file < m_entryOfBlock.size())
        return namesOf(m_source.name(m_entryOfBlock[found.file])).archived;
      break;
    case Result::Header:
      return u"(header)";
    case Result::HashTable:
      return u"(hash table)";
    case Result::BlockTable:
      return u"(block table)";
    case Result::ListFile:
      return u"(listfile)";
    case Result::Attributes:
      return u"(attributes)";
    case Result::Passed:
    case Result::Stopped:
    case Result::OutOfMemory:
      break;
  }
  return u"(archive)";
}

// The read-back's progress: the stage is reported as it starts, then the bytes read back so far.
void Conversion::reportBytesChecked(std::uint64_t bytesDone) {
  if (m_progress.currentStage() != Progress::Stage::Verifying) {
    std::uint64_t addedBytes = 0;
    for (const mpq::ExpectedFile& added : m_addedOfBlock) addedBytes += added.size;
    m_progress.stage(Progress::Stage::Verifying, m_outcome.filesAdded, addedBytes);
  }
  m_progress.bytesDone(bytesDone);
}

// How the file read as `read`, archived as `name`, is stored. Where "(attributes)" is written, it keeps
// the file's time as its source tells it, and the CRC-32 the source checked the data against or computed
// as it read it, rather than one computed again.
mpq::FileOptions Conversion::fileOptionsOf(const EntryReadResult& read, std::string_view name) const {
  mpq::FileOptions options = m_rules.fileOptions(name);
  if (m_rules.attributes()) {
    options.fileTime = fileTimeOf(read);
    options.crc32 = read.crc32;
  }
  return options;
}

void Conversion::skip(std::size_t i, SkipReason reason, std::u16string clashesWith, int systemError,
                      std::uint64_t alreadyCounted) {
  EntryRecord& record = m_outcome.entries[i];
  record.fate = EntryRecord::Fate::Skipped;
  record.skippedIndex = static_cast<std::int32_t>(m_outcome.skipped.size());
  // Its bytes need no more work: a ZIP whose entries are all skipped moves the progress as well.
  m_progress.addBytesDone(m_source.size(i) - std::min(alreadyCounted, m_source.size(i)));
  m_outcome.skipped.push_back({static_cast<std::int32_t>(i), m_source.name(i), reason, std::move(clashesWith),
                               m_settings.format.game, systemError});
}

BuildOutcome Conversion::failedWith(const Failure& failure) {
  // Abandoned before the build returns: its temporary file is gone and the target as it was.
  m_archive.abandon();
  m_outcome.error = failure.error;
  m_outcome.systemError = failure.systemError;
  if (failure.error == BuildError::Internal) {
    m_outcome.internalError = failure.internalError.empty() ? kCompressorFailedText : failure.internalError;
  }
  // Nothing was added to an archive anyone will see, and nothing took the place of a file.
  m_outcome.filesAdded = 0;
  m_outcome.ownerNotKept = 0;
  m_outcome.modeNotKept = 0;
  m_outcome.mapHeaderNote.clear();
  return std::move(m_outcome);
}

BuildOutcome Conversion::completed() {
  // Each file's size in the archive, as the block table of the complete archive holds it.
  const std::vector<mpq::BlockEntry>& blocks = m_archive.blockTable();
  for (std::size_t block = 0; block < m_entryOfBlock.size() && block < blocks.size(); ++block) {
    EntryRecord& record = m_outcome.entries[m_entryOfBlock[block]];
    record.sizeInArchive = blocks[block].storedSize;
    record.blockFlags = blocks[block].flags;
    record.sizeInArchiveKnown = true;
  }
  return std::move(m_outcome);
}

}  // namespace

BuildOutcome buildWithLimits(const BuildRequest& request, const BuildLimits& limits) noexcept {
  // Conversion::run maps whatever its work throws; only what is thrown while it is made, or while a
  // failure is told, comes here, and the conversion's own members are gone by then.
  try {
    Conversion conversion(request, limits);
    return conversion.run();
  } catch (const std::bad_alloc&) {
    BuildOutcome outcome;
    outcome.error = BuildError::OutOfMemory;
    return outcome;
  } catch (...) {
    BuildOutcome outcome;
    outcome.error = BuildError::Internal;
    try {
      outcome.internalError = "an exception while the build began or ended";
    } catch (...) {
      // Told without its text.
    }
    return outcome;
  }
}

BuildOutcome BuildMpqArchive(const BuildRequest& request) noexcept { return buildWithLimits(request, {}); }

}  // namespace ferrule::convert
