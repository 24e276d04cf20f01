#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "convert/game_formats.h"
#include "entry_prefetcher.h"
#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/mpq_archive.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_entry_reader.h"
#include "mpq/mpq_archive_options.h"
#include "mpq/mpq_attributes.h"

namespace ferrule::convert {
namespace {

constexpr std::int32_t kCatalogueNameBytes = 256;    // the catalogue keeps no more of a name
constexpr std::uint64_t kLargestFile = 0x80000000u;  // the archive's sizes are signed 32-bit
constexpr const char* kListFileName = "(listfile)";
// How much inflated data the reading thread may hold ready beyond the entry being added.
constexpr std::uint64_t kReadAhead = std::uint64_t{4} << 20;

// Names inside the archive compare without regard to ASCII case.
std::string caseFolded(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool isReservedName(const std::string& folded) {
  return folded == "(LISTFILE)" || folded == "(ATTRIBUTES)" || folded == "(SIGNATURE)";
}

// Why the entry cannot reach the archive, judged from its catalogue record alone; nothing when it may.
std::optional<SkipReason> catalogueVerdict(const zip::ZipEntry& entry) {
  if (entry.EntryName.empty() || !entry.Position.known) return SkipReason::Unreadable;
  if (entry.Info.size_filename > kCatalogueNameBytes) return SkipReason::NameCut;
  // A file whose stored name is "notes/ ", trimmed: the archive would hold a file named like a folder.
  if (entry.EntryName.back() == u'/') return SkipReason::FolderName;
  const std::string narrowName = platform::toNarrow(archivedNameFor(entry.EntryName));
  if (isReservedName(caseFolded(narrowName))) return SkipReason::ReservedName;
  if (narrowName.find_first_of("\r\n") != std::string::npos) return SkipReason::LineBreakInName;
  return std::nullopt;
}

SkipReason reasonFor(zip::EntryReadStatus status) {
  switch (status) {
    case zip::EntryReadStatus::Encrypted:
      return SkipReason::Encrypted;
    case zip::EntryReadStatus::MethodNotSupported:
      return SkipReason::MethodNotSupported;
    case zip::EntryReadStatus::TooLarge:
      return SkipReason::TooLarge;
    case zip::EntryReadStatus::OutOfMemory:
      return SkipReason::OutOfMemory;
    case zip::EntryReadStatus::ChecksumMismatch:
      return SkipReason::ChecksumMismatch;
    case zip::EntryReadStatus::Damaged:
    case zip::EntryReadStatus::NotReachable:
      return SkipReason::Damaged;
    case zip::EntryReadStatus::ReadError:
    case zip::EntryReadStatus::Ok:
      break;
  }
  return SkipReason::Unreadable;
}

// The stretches of the ZIP that the entries read so far take up, from each local header to its data's
// end. They never overlap one another, so the neighbours of a new stretch are the only ones to check.
class CoveredRanges {
 public:
  // Takes [start, end) unless it overlaps a stretch already taken; false then.
  bool take(std::uint64_t start, std::uint64_t end) {
    const auto next = m_ranges.lower_bound(start);
    if (next != m_ranges.end() && next->first < end) return false;
    if (next != m_ranges.begin() && std::prev(next)->second > start) return false;
    m_ranges.emplace_hint(next, start, end);
    return true;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> m_ranges;  // start to end
};

// What the archive is written as: the game format's rules, the zlib level, and whether it ends with
// "(attributes)".
struct ArchiveKind {
  const GameFormatRules& rules;
  int level;
  bool attributes;

  ArchiveKind(const ArchiveFormat& format, int zlibLevel)
      : rules(rulesFor(format.game)), level(zlibLevel), attributes(format.attributes || rules.attributes) {}

  // How the file of `entry`, archived as `name`, is stored; its time only where "(attributes)" keeps it.
  mpq::FileOptions fileOptions(const zip::ZipEntry& entry, std::string_view name) const {
    mpq::FileOptions options = fileOptionsFor(rules, name, level);
    if (attributes) {
      const std::optional<std::int64_t> seconds = zip::modificationTimeOf(entry);
      options.fileTime = seconds ? mpq::fileTimeFromUnixSeconds(*seconds) : 0;
    }
    return options;
  }

  // Opens the archive with room for `fileCount` files, "(listfile)" and "(attributes)" when written.
  mpq::MPQHANDLE open(const std::u16string& mpqPath, std::int32_t fileCount, bool mayReplace) const {
    const std::int32_t hashTableSize = HashTableSizeFor(fileCount + (attributes ? 2 : 1));
    return mpq::MpqOpenArchiveWithAttributes(
        platform::toNarrow(mpqPath).c_str(), mayReplace ? mpq::MOAU_CREATE_ALWAYS : mpq::MOAU_CREATE_NEW,
        static_cast<std::uint32_t>(hashTableSize), attributes ? mpq::kAttributesAll : 0,
        internalFileOptions(rules, level));
  }
};

// An archive being built. One the build leaves without closing is abandoned, so that an incomplete
// archive never takes the place of what was at the target.
struct OpenArchive {
  mpq::MPQHANDLE handle = 0;
  ~OpenArchive() {
    if (handle != 0) mpq::MpqAbandonUpdatedArchive(handle);
  }
  // Returns whether the archive is complete at its target; when not, `error` gets the close's errno.
  bool close(int& error) {
    const bool done = mpq::MpqCloseUpdatedArchive(handle, 0) == 1;
    if (!done) error = errno;
    handle = 0;
    return done;
  }
};

// The outcome of an archive that failed at the target for `error`: a file that may not be replaced is
// its own result; anything else is `otherwise`, with the system's reason.
BuildOutcome targetFailure(int error, BuildError otherwise) {
  BuildOutcome outcome;
  outcome.result = static_cast<std::int32_t>(error == EEXIST ? BuildError::ArchiveExists : otherwise);
  outcome.systemError = error;
  return outcome;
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
    case SkipReason::OutOfMemory:
      return "not enough memory to hold it";
    case SkipReason::RefusedByWriter:
      return "the archive would grow past 4 GiB";
    case SkipReason::OverlapsAnother:
      return "its data overlaps another entry's";
    case SkipReason::FolderName:
      return "its name ends in \"/\" once trimmed, which is no valid file name in the archive";
  }
  return "unknown";
}

std::u16string statusText(const Progress& progress) {
  if (progress.stage == Progress::Stage::Done) return u"Done.";
  const auto number = [](std::int32_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  };
  return u"STATUS: Adding.. " + progress.archivedName + u"(" + number(progress.index + 1) + u"/" +
         number(progress.total);
}

std::u16string archivedNameFor(const std::u16string& entryName) {
  std::u16string name = entryName;
  for (char16_t& c : name) {
    if (c == u'/') c = u'\\';
  }
  return name;
}

std::int32_t HashTableSizeFor(std::int32_t count) {
  for (int i = 0; i <= 30; ++i) {
    const auto size = static_cast<std::int32_t>(std::ldexp(1.0, i));
    if (size >= count) return size;
  }
  return 0;
}

namespace {

BuildOutcome build(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                   std::int32_t fileCount, const std::u16string& mpqPath, std::int32_t level, bool mayReplace,
                   const ProgressSink& progress, const ArchiveFormat& format) {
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
  const ArchiveKind kind(format, level);
  // The writer builds the archive under a temporary name beside the target and moves it into place only
  // when it closes complete, so a failure at any point leaves the target as it was.
  // Without leave to replace, a file that appears at the target while the archive is built is kept, and
  // the archive is not put in its place.
  OpenArchive archive;
  archive.handle = kind.open(mpqPath, fileCount, mayReplace);
  if (archive.handle == 0) return targetFailure(errno, BuildError::ArchiveNotCreated);

  Progress report;
  report.total = fileCount;
  // What the catalogue and the local headers rule out, before any data is read; every other entry is
  // read, in order, ahead of its adding. Several catalogue entries may point at the same data, which a
  // ZIP bomb uses to make a few kilobytes inflate many times over: only the first of them is read.
  std::vector<std::optional<SkipReason>> ruledOut(fileEntries.size());
  std::vector<EntryPrefetcher::Request> reads;
  CoveredRanges covered;
  for (std::size_t i = 0; i < fileEntries.size(); ++i) {
    const zip::ZipEntry& entry = fileEntries[i];
    report.bytesTotal += entry.uncompressedSize;
    ruledOut[i] = catalogueVerdict(entry);
    if (ruledOut[i]) continue;
    zip::EntryLocation where;
    const zip::EntryReadStatus located = zip->locate(entry, where);
    if (located == zip::EntryReadStatus::ReadError) return failed(BuildError::ZipUnreadable);
    if (where.headerFound && !covered.take(where.headerStart, where.dataEnd())) {
      ruledOut[i] = SkipReason::OverlapsAnother;
    } else if (located != zip::EntryReadStatus::Ok) {
      ruledOut[i] = reasonFor(located);
    } else {
      reads.push_back({where, entry.uncompressedSize});
    }
  }
  EntryPrefetcher prefetcher(std::move(zip), std::move(reads), kLargestFile, kReadAhead);

  std::int32_t count = 0;
  std::string listFile;
  std::unordered_map<std::string, std::size_t> namesTaken;  // case-folded name to the entry that took it
  for (std::size_t i = 0; i < fileEntries.size(); ++i) {
    const auto index = static_cast<std::int32_t>(i);
    const zip::ZipEntry& entry = fileEntries[i];
    const auto skip = [&](SkipReason reason) {
      outcome.skipped.push_back({index, entry.EntryName, reason, {}});
    };
    if (ruledOut[i]) {
      skip(*ruledOut[i]);
      continue;
    }
    FetchedEntry fetched = prefetcher.next();
    // A read that fails is no fault of the entry: the rest of the ZIP cannot be trusted to read either.
    if (fetched.status == zip::EntryReadStatus::ReadError) return failed(BuildError::ZipUnreadable);
    if (fetched.status != zip::EntryReadStatus::Ok) {
      skip(reasonFor(fetched.status));
      continue;
    }
    const std::u16string archivedName = archivedNameFor(entry.EntryName);
    const std::string narrowName = platform::toNarrow(archivedName);
    std::string folded = caseFolded(narrowName);
    if (const auto taken = namesTaken.find(folded); taken != namesTaken.end()) {
      outcome.skipped.push_back(
          {index, entry.EntryName, SkipReason::DuplicateName, fileEntries[taken->second].EntryName});
      prefetcher.recycle(std::move(fetched.data));
      continue;
    }

    report.index = index;
    report.archivedName = archivedName;
    report.bytesRead += fetched.data.size();
    if (progress) progress(report);

    const bool added =
        mpq::MpqAddFileWithOptions(archive.handle, fetched.data.data(),
                                   static_cast<std::uint32_t>(fetched.data.size()), narrowName.c_str(),
                                   kind.fileOptions(entry, narrowName)) == 1;
    prefetcher.recycle(std::move(fetched.data));
    if (!added) {
      skip(SkipReason::RefusedByWriter);
      continue;
    }
    ++count;
    listFile += narrowName;
    listFile += "\r\n";
    namesTaken.emplace(std::move(folded), i);
  }

  // Without its "(listfile)" the archive would lose every name, so a refused one fails the build.
  const bool listed =
      mpq::MpqAddFileWithOptions(archive.handle, listFile.data(), static_cast<std::uint32_t>(listFile.size()),
                                 kListFileName, internalFileOptions(kind.rules, level)) == 1;
  int error = listed ? 0 : errno;
  if (!listed || !archive.close(error)) {
    BuildOutcome failure = targetFailure(error, BuildError::ArchiveNotWritten);
    failure.skipped = std::move(outcome.skipped);
    return failure;
  }

  outcome.result = count;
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
                             bool mayReplace, const ProgressSink& progress, const ArchiveFormat& format) {
  // Whatever was under way when memory ran out has been unwound: the archive abandoned, its temporary
  // file removed, the reading thread stopped.
  try {
    return build(zipPath, fileEntries, fileCount, mpqPath, level, mayReplace, progress, format);
  } catch (const std::bad_alloc&) {
    BuildOutcome outcome;
    outcome.result = static_cast<std::int32_t>(BuildError::OutOfMemory);
    return outcome;
  }
}

}  // namespace ferrule::convert
