#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "convert/game_formats.h"
#include "entry_prefetcher.h"
#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_attributes.h"
#include "zip/zip_entry_reader.h"

namespace ferrule::convert {
namespace {

// How much inflated data the reading thread may hold ready beyond the entry being added.
constexpr std::uint64_t kReadAhead = std::uint64_t{4} << 20;
// How much data entries found damaged may cost before one whose local header lies in their data is
// refused unread. No ZIP whose sizes tell the truth has a local header there; an overlapped bomb with
// wrong checksums has thousands, each inflating the same kernel again.
constexpr std::uint64_t kWastedAtMost = std::uint64_t{256} << 20;

// What the archive is written as: the game format's rules, the zlib level, and whether it ends with
// "(attributes)".
struct ArchiveKind {
  const GameFormatRules& rules;
  int level;
  bool attributes;

  ArchiveKind(const ArchiveFormat& format, int zlibLevel)
      : rules(rulesFor(format.game)), level(zlibLevel), attributes(format.attributes || rules.attributes) {}

  // How the file of `entry`, archived as `name`, is stored; its time, as unzip reads it from the times
  // its local header gives (`times`), only where "(attributes)" keeps it.
  mpq::FileOptions fileOptions(const zip::ZipEntry& entry, const zip::LocalHeaderTimes& times,
                               std::string_view name) const {
    mpq::FileOptions options = fileOptionsFor(rules, name, level);
    if (attributes) {
      const std::optional<std::int64_t> seconds = zip::modificationTimeOf(entry, times);
      options.fileTime = seconds ? mpq::fileTimeFromUnixSeconds(*seconds) : 0;
    }
    return options;
  }

  // The archive's own files: "(listfile)", and "(attributes)" when written.
  void describeOwnFiles(mpq::ArchiveSettings& settings) const {
    settings.listFile = internalFileOptions(rules, level);
    settings.attributes = attributes ? mpq::kAttributesAll : 0;
    settings.attributesFile = internalFileOptions(rules, level);
  }
};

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
    case zip::EntryReadStatus::Ok:
      break;
  }
  return SkipReason::Unreadable;
}

// The outcome of an archive that failed at the target for `error`: a file that may not be replaced and
// a lack of memory are results of their own; anything else is `otherwise`, with the system's reason.
BuildOutcome targetFailure(int error, BuildError otherwise) {
  BuildOutcome outcome;
  if (error == ENOMEM) {
    outcome.result = static_cast<std::int32_t>(BuildError::OutOfMemory);
    return outcome;
  }
  outcome.result = static_cast<std::int32_t>(error == EEXIST ? BuildError::ArchiveExists : otherwise);
  outcome.systemError = error;
  return outcome;
}

// Opens the archive at `mpqPath` as `settings` say; on failure, the build's outcome. A file sink that
// replaces a file tells in `ownerNotKept` when it could not keep that file's owner.
std::optional<BuildOutcome> openArchive(mpq::ArchiveBuilder& archive, const std::u16string& mpqPath,
                                        bool mayReplace, std::int32_t fileCount, const ArchiveKind& kind,
                                        const BuildSettings& settings, int* ownerNotKept) {
  mpq::ArchiveSettings archiveSettings;
  archiveSettings.workerThreads = settings.workerThreads;
  kind.describeOwnFiles(archiveSettings);
  archiveSettings.hashTableSize =
      static_cast<std::uint32_t>(HashTableSizeFor(fileCount + archiveSettings.ownFileCount()));
  // The sink builds the archive under a temporary name beside the target and moves it into place only
  // when it closes complete, so a failure at any point leaves the target as it was. Without leave to
  // replace, a file that appears at the target while the archive is built is kept, and the archive is
  // not put in its place.
  const std::string narrowPath = platform::toNarrow(mpqPath);
  const mpq::SinkOptions sinkOptions{mayReplace, ownerNotKept};
  std::unique_ptr<mpq::ArchiveSink> sink = settings.sinkFactory
                                               ? settings.sinkFactory(narrowPath.c_str(), sinkOptions)
                                               : mpq::createFileSink(narrowPath.c_str(), sinkOptions);
  if (!sink) return targetFailure(errno, BuildError::ArchiveNotCreated);
  const mpq::OpenOutcome opened = archive.open(std::move(sink), archiveSettings);
  switch (opened.result) {
    case mpq::OpenOutcome::Result::Opened:
      return std::nullopt;
    case mpq::OpenOutcome::Result::OutOfMemory:
      return targetFailure(ENOMEM, BuildError::ArchiveNotCreated);
    case mpq::OpenOutcome::Result::InvalidSettings:
    case mpq::OpenOutcome::Result::Failed:
      break;
  }
  return targetFailure(opened.systemError, BuildError::ArchiveNotCreated);
}

// Completes the archive; on failure, the build's outcome.
std::optional<BuildOutcome> closeArchive(mpq::ArchiveBuilder& archive) {
  const mpq::CloseOutcome closed = archive.close();
  switch (closed.result) {
    case mpq::CloseOutcome::Result::Completed:
      return std::nullopt;
    case mpq::CloseOutcome::Result::OutOfMemory:
      return targetFailure(ENOMEM, BuildError::ArchiveNotWritten);
    case mpq::CloseOutcome::Result::Failed:
    case mpq::CloseOutcome::Result::ListFileRefused:
    case mpq::CloseOutcome::Result::NotOpen:
      break;
  }
  // Without its "(listfile)" the archive would lose every name, so a refused one fails the build.
  return targetFailure(closed.systemError, BuildError::ArchiveNotWritten);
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

std::u16string archivedNameFor(const std::u16string& entryName) {
  std::u16string name = entryName;
  for (char16_t& c : name) {
    if (c == u'/') c = u'\\';
  }
  return name;
}

std::int32_t HashTableSizeFor(std::int32_t count) {
  for (int shift = 0; shift <= 30; ++shift) {
    const std::int32_t size = std::int32_t{1} << shift;
    if (size >= count) return size;
  }
  return 0;
}

namespace {

BuildOutcome build(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                   std::int32_t fileCount, const std::u16string& mpqPath, std::int32_t level, bool mayReplace,
                   const ProgressSink& progress, const BuildSettings& settings) {
  BuildOutcome outcome;
  const auto failed = [&outcome](BuildError error) {
    outcome.result = static_cast<std::int32_t>(error);
    return outcome;
  };
  if (!platform::FileExists(zipPath)) {
    outcome.result = static_cast<std::int32_t>(BuildError::ZipGone);
    return outcome;
  }
  auto zip = std::make_unique<zip::ZipEntryReader>(platform::toNarrow(zipPath));
  if (!zip->isOpen()) {
    outcome.result = static_cast<std::int32_t>(BuildError::ZipUnreadable);
    return outcome;
  }
  int ownerNotKept = 0;  // set by the sink when it commits, so it outlives the archive
  // One the build leaves without closing is abandoned, so that an incomplete archive never takes the
  // place of what was at the target.
  mpq::ArchiveBuilder archive;
  const ArchiveKind kind(settings.format, level);
  if (auto failure = openArchive(archive, mpqPath, mayReplace, fileCount, kind, settings, &ownerNotKept))
    return *failure;

  Progress report;
  report.total = fileCount;
  // What the catalogue and the writer's rules on names rule out, before any data is read; every other
  // entry is found and read, in order, ahead of its adding, by the prefetcher. The names are made again
  // where the entry is added rather than kept from here: on a catalogue of many small files they would
  // take more memory than the catalogue itself.
  std::vector<std::optional<SkipReason>> ruledOut(fileEntries.size());
  std::vector<const zip::ZipEntry*> toRead;
  toRead.reserve(fileEntries.size());
  for (std::size_t i = 0; i < fileEntries.size(); ++i) {
    const zip::ZipEntry& entry = fileEntries[i];
    report.bytesTotal += entry.uncompressedSize;
    ruledOut[i] = catalogueVerdict(entry);
    if (ruledOut[i]) continue;
    const EntryNames names = namesOf(entry);
    const WriterVerdict named =
        verdictFor(archive.check(names.narrow, 0, fileOptionsFor(kind.rules, names.narrow, level)).result);
    if (const auto* error = std::get_if<BuildError>(&named)) return failed(*error);
    if (const auto* reason = std::get_if<SkipReason>(&named)) {
      ruledOut[i] = *reason;
      continue;
    }
    toRead.push_back(&entry);
  }
  // An entry the archive could not take is not read at all.
  EntryPrefetcher prefetcher(std::move(zip), std::move(toRead), mpq::ArchiveBuilder::largestFile() + 1,
                             kReadAhead, kWastedAtMost);

  std::int32_t count = 0;
  std::vector<std::size_t> entryOfBlock;  // the entry each file of the archive came from
  for (std::size_t i = 0; i < fileEntries.size(); ++i) {
    const auto index = static_cast<std::int32_t>(i);
    const zip::ZipEntry& entry = fileEntries[i];
    if (ruledOut[i]) {
      outcome.skipped.push_back({index, entry.EntryName, *ruledOut[i], {}});
      continue;
    }
    FetchedEntry fetched = prefetcher.next();
    // A read that fails is no fault of the entry: the rest of the ZIP cannot be trusted to read either.
    if (fetched.status == zip::EntryReadStatus::ReadError) return failed(BuildError::ZipUnreadable);
    // A lack of memory is no fault of the entry either, and never a reason to leave a file out.
    if (fetched.status == zip::EntryReadStatus::OutOfMemory) return failed(BuildError::OutOfMemory);
    if (fetched.overlapsAnother || fetched.status != zip::EntryReadStatus::Ok) {
      const SkipReason reason =
          fetched.overlapsAnother ? SkipReason::OverlapsAnother : reasonFor(fetched.status);
      outcome.skipped.push_back({index, entry.EntryName, reason, {}});
      continue;
    }
    // The writer's answer before the report, so that the report names only files that are added.
    const EntryNames names = namesOf(entry);
    const mpq::FileOptions options = kind.fileOptions(entry, fetched.times, names.narrow);
    mpq::AddOutcome added = archive.check(names.narrow, fetched.data.size(), options);
    if (added.result == mpq::AddResult::Added) {
      report.index = index;
      report.archivedName = names.archived;
      report.bytesRead += fetched.data.size();
      if (progress) progress(report);
      added = archive.add(names.narrow,
                          std::span<const std::uint8_t>(fetched.data.data(), fetched.data.size()), options);
    }
    prefetcher.recycle(std::move(fetched.data));
    const WriterVerdict verdict = verdictFor(added.result);
    if (const auto* error = std::get_if<BuildError>(&verdict)) {
      if (*error == BuildError::OutOfMemory) return failed(BuildError::OutOfMemory);
      BuildOutcome failure = targetFailure(added.systemError, *error);
      failure.skipped = std::move(outcome.skipped);
      return failure;
    }
    if (const auto* reason = std::get_if<SkipReason>(&verdict)) {
      std::u16string clash;
      if (*reason == SkipReason::DuplicateName && added.blockIndex < entryOfBlock.size()) {
        clash = fileEntries[entryOfBlock[added.blockIndex]].EntryName;
      }
      outcome.skipped.push_back({index, entry.EntryName, *reason, std::move(clash)});
      continue;
    }
    if (entryOfBlock.size() <= added.blockIndex) entryOfBlock.resize(added.blockIndex + 1);
    entryOfBlock[added.blockIndex] = i;
    ++count;
  }

  if (auto failure = closeArchive(archive)) {
    failure->skipped = std::move(outcome.skipped);
    return *failure;
  }

  outcome.result = count;
  outcome.ownerNotKept = ownerNotKept;
  if (progress) {
    Progress done;
    done.stage = Progress::Stage::Done;
    done.total = fileCount;
    done.bytesRead = report.bytesRead;
    done.bytesTotal = report.bytesTotal;
    progress(done);
  }
  return outcome;
}

}  // namespace

BuildOutcome BuildMpqArchive(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                             std::int32_t fileCount, const std::u16string& mpqPath, std::int32_t level,
                             bool mayReplace, const ProgressSink& progress, const BuildSettings& settings) {
  // Whatever was under way when memory ran out has been unwound: the archive abandoned, its temporary
  // file removed, the reading thread stopped.
  try {
    return build(zipPath, fileEntries, fileCount, mpqPath, level, mayReplace, progress, settings);
  } catch (const std::bad_alloc&) {
    BuildOutcome outcome;
    outcome.result = static_cast<std::int32_t>(BuildError::OutOfMemory);
    return outcome;
  }
}

}  // namespace ferrule::convert
