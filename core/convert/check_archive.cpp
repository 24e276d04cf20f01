#include "ferrule/check_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <set>
#include <string_view>
#include <utility>

#include "archive_under_check.h"
#include "entry_rules.h"
#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_format.h"
#include "mpq/mpq_reader.h"
#include "platform/ascii_case.h"
#include "platform/read_at.h"
#include "platform/unique_fd.h"
#include "zip_file_source.h"

namespace ferrule::convert {
namespace {

// The archive, read from its file as each part is needed rather than held whole in memory.
class ArchiveFile final : public ArchiveUnderCheck {
 public:
  ArchiveFile(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  std::uint64_t size() const override { return m_size; }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (!holdsRange(offset, out.size())) return false;
    switch (platform::readFullyAt(m_fd, offset, out.data(), out.size())) {
      case platform::ReadAtResult::Read:
        return true;
      case platform::ReadAtResult::EndOfFile:
        m_failure = 0;
        return false;
      case platform::ReadAtResult::Failed:
        m_failure = errno;
        return false;
    }
    return false;
  }
  int readFailure() const override { return m_failure; }

 private:
  int m_fd;
  std::uint64_t m_size;
  mutable std::atomic<int> m_failure = 0;
};

// Opens the archive's file and gives its length; a folder, pipe or device is refused unread.
CheckError openArchive(const std::u16string& mpqPath, platform::UniqueFd& fd, std::uint64_t& size,
                       int& systemError) {
  const std::string narrow = platform::toNarrow(mpqPath);
  // O_NONBLOCK: a named pipe at the path is opened without waiting for a writer, then refused.
  fd = platform::UniqueFd(::open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.isOpen()) {
    if (errno == ENOENT || errno == ENOTDIR) return CheckError::ArchiveMissing;
    systemError = errno;
    return CheckError::ArchiveUnreadable;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    systemError = errno;
    return CheckError::ArchiveUnreadable;
  }
  if (!S_ISREG(info.st_mode)) return CheckError::ArchiveNotAFile;
  size = static_cast<std::uint64_t>(info.st_size);
  return CheckError::None;
}

// Thrown where a read of the archive failed, and caught where the check ends: no verdict on any file can
// be trusted once the archive's own bytes do not read.
struct ArchiveNotRead {};

// What the reader's failure to read a file of the archive says of that file, in `check`.
void describeFailure(const mpq::ReadResult& read, FileCheck& check) {
  switch (read.status) {
    case mpq::ReadStatus::Unreadable:
      throw ArchiveNotRead{};
    case mpq::ReadStatus::NotFound:
      check.verdict = FileVerdict::Missing;
      return;
    case mpq::ReadStatus::MethodNotSupported:
      check.verdict = FileVerdict::MethodNotDecoded;
      check.method = read.method;
      check.sector = read.sector;
      return;
    case mpq::ReadStatus::ImplodeAsciiNotSupported:
      check.verdict = FileVerdict::MethodNotDecoded;
      check.codedLiterals = true;
      check.sector = read.sector;
      return;
    case mpq::ReadStatus::BadBlockIndex:
      check.damage = ArchiveDamage::BlockIndexOutOfTable;
      break;
    case mpq::ReadStatus::FileOutOfArchive:
      check.damage = ArchiveDamage::FileOutOfArchive;
      break;
    case mpq::ReadStatus::FileTooLarge:
      check.damage = ArchiveDamage::TooLarge;
      break;
    case mpq::ReadStatus::UnsupportedFlags:
      check.damage = ArchiveDamage::UnsupportedFlags;
      break;
    case mpq::ReadStatus::DamagedSector:
      check.damage = ArchiveDamage::DamagedSector;
      check.sector = read.sector;
      break;
    default:
      check.damage = ArchiveDamage::DamagedSectorTable;
      break;
  }
  check.verdict = FileVerdict::DamagedInArchive;
}

// Compares the archive's file of the entry's archived name with `content`, a stretch of the file at a
// time, up to the first byte that differs.
void compareWithArchive(const mpq::MpqReader& reader, std::span<const std::uint8_t> content,
                        FileCheck& check) {
  std::uint64_t archiveSize = 0;
  std::uint64_t compared = 0;  // bytes of the file that are the same in both
  bool differs = false;
  const auto compare = [&](std::uint64_t fileSize, std::span<const std::uint8_t> piece) {
    archiveSize = fileSize;
    // `compared` never passes the ZIP's bytes: it only counts bytes found in both.
    const auto at = static_cast<std::size_t>(compared);
    const std::span<const std::uint8_t> zipPart =
        content.subspan(at, std::min(piece.size(), content.size() - at));
    const auto zipAt = std::ranges::mismatch(zipPart, piece).in1;
    compared += static_cast<std::uint64_t>(zipAt - zipPart.begin());
    differs = zipAt != zipPart.end() || zipPart.size() < piece.size();
    return !differs;
  };
  const mpq::ReadResult read =
      reader.readInPieces(platform::toNarrow(check.archivedName), mpq::kMaxFileSize, compare);
  if (read.status != mpq::ReadStatus::Ok) {
    describeFailure(read, check);
    return;
  }
  if (!differs && archiveSize == content.size()) {
    check.verdict = FileVerdict::Matches;
    return;
  }
  check.verdict = FileVerdict::Differs;
  check.offset = compared;
  check.zipSize = content.size();
  check.archiveSize = archiveSize;
}

// Compares the archive's file of the entry's archived name with the streamed entry `entries` gives now,
// `sourceSize` bytes when read whole, a stretch of the archive's file and a piece of the source at a time,
// up to the first byte that differs: neither is held whole. The source is then read to its end, and how
// its reading ended is returned: the comparison counts only when it is Read.
EntryReadResult compareStreamedWithArchive(const mpq::MpqReader& reader, EntryPrefetcher& entries,
                                           std::uint64_t sourceSize, FileCheck& check) {
  std::uint64_t archiveSize = 0;
  std::uint64_t compared = 0;  // bytes of the file that are the same in both
  bool differs = false;
  std::span<const std::uint8_t> source;  // what is left of the source's piece at hand
  bool sourceEnded = false;
  EntryReadResult ended;
  const auto compare = [&](std::uint64_t fileSize, std::span<const std::uint8_t> piece) {
    archiveSize = fileSize;
    while (!piece.empty()) {
      while (source.empty() && !sourceEnded)
        sourceEnded = entries.nextPiece(source, ended, {}) == StreamStep::Ended;
      if (source.empty()) {
        differs = true;  // the source ends first
        return false;
      }
      const std::size_t length = std::min(source.size(), piece.size());
      const auto at = std::ranges::mismatch(source.first(length), piece.first(length)).in1;
      const auto same = static_cast<std::size_t>(at - source.begin());
      compared += same;
      if (same < length) {
        differs = true;
        return false;
      }
      source = source.subspan(length);
      piece = piece.subspan(length);
    }
    return true;
  };
  const mpq::ReadResult read =
      reader.readInPieces(platform::toNarrow(check.archivedName), mpq::kMaxFileSize, compare);
  if (!sourceEnded) ended = entries.finishStream(nullptr, {});
  if (read.status != mpq::ReadStatus::Ok) {
    describeFailure(read, check);
  } else if (!differs && archiveSize == sourceSize) {
    check.verdict = FileVerdict::Matches;
  } else {
    check.verdict = FileVerdict::Differs;
    check.offset = compared;
    check.zipSize = sourceSize;
    check.archiveSize = archiveSize;
  }
  return ended;
}

// The names the archive's "(listfile)" gives (one a line, CR, LF or ';' ending each, empty lines left
// out) that the archive holds, in `names`: a line naming no file of the archive is no file of it, and
// memory stays bounded by the archive's hash table however long the list. It is read a sector at a
// time, so that a list that cannot be read to its end still gives the names of its lines before the
// failure. Returns Ok, NotFound when the archive has no "(listfile)", or why it could not be read whole.
mpq::ReadResult listedNames(const mpq::MpqReader& reader, std::vector<std::string>& names) {
  std::set<std::string> seen;  // in ASCII upper case: a name listed twice is named once
  std::string line;
  const auto endLine = [&] {
    if (!line.empty() && line.size() <= mpq::kMaxNameLength) {
      std::string upper = line;
      for (char& c : upper) c = c == '/' ? '\\' : platform::asciiUpper(c);
      if (!seen.contains(upper) && reader.holds(line)) {
        seen.insert(std::move(upper));
        names.push_back(line);
      }
    }
    line.clear();
  };
  mpq::MpqReader::FoundFile file;
  const mpq::ReadStatus found = reader.find(mpq::kListFileName, mpq::kMaxFileSize, file);
  if (found != mpq::ReadStatus::Ok) {
    mpq::ReadResult failed;
    failed.status = found;
    return failed;
  }
  mpq::MpqReader::Scratch scratch;
  std::vector<std::uint8_t> sector;
  for (std::uint64_t i = 0; i < file.sectorCount; ++i) {
    const std::uint64_t begin = i * reader.sectorSize();
    sector.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(reader.sectorSize(), file.block.fileSize - begin)));
    mpq::ReadResult read = reader.readSectors(file, i, 1, sector, scratch);
    if (read.status != mpq::ReadStatus::Ok) return read;  // the line under way is cut: no name
    for (const std::uint8_t byte : sector) {
      if (byte == '\r' || byte == '\n' || byte == ';') {
        endLine();
      } else if (line.size() <= mpq::kMaxNameLength) {  // one byte more tells a line too long
        line.push_back(static_cast<char>(byte));
      }
    }
  }
  endLine();
  return {};
}

CheckOutcome check(const FileSource& source, const ArchiveUnderCheck& archive, std::uint64_t streamedFrom) {
  CheckOutcome outcome;
  mpq::MpqReader reader;
  switch (reader.open(archive)) {
    case mpq::ReadStatus::Ok:
      break;
    case mpq::ReadStatus::NoHeader:
      outcome.error = CheckError::NotAnMpq;
      return outcome;
    case mpq::ReadStatus::Unreadable:
      throw ArchiveNotRead{};
    default:
      outcome.error = CheckError::DamagedMpq;
      return outcome;
  }
  if (!source.stillThere()) {
    outcome.error = CheckError::ZipGone;
    return outcome;
  }
  std::unique_ptr<EntryReading> reading = source.startReading(false, false);
  if (!reading) {
    outcome.error = CheckError::ZipUnreadable;
    return outcome;
  }

  // The entries are judged and read as the conversion judges and reads them (entry_rules.h).
  std::vector<std::optional<SkipReason>> ruledOut(source.count());
  std::vector<int> ruledOutError(source.count());
  std::vector<std::size_t> toRead;
  TakenNames given(source);  // every usable name the source gives, by its first entry
  for (std::size_t i = 0; i < source.count(); ++i) {
    ruledOut[i] = verdictBeforeReading(source, i, ruledOutError[i]);
    if (ruledOut[i]) continue;
    toRead.push_back(i);
    const std::string name = platform::toNarrow(archivedNameFor(source.name(i)));
    if (!given.holderOf(name)) given.take(i, name);
  }
  EntryPrefetcher entries = readEntries(std::move(reading), source, std::move(toRead), false, streamedFrom);
  TakenNames taken(source);
  for (std::size_t i = 0; i < source.count(); ++i) {
    FileCheck& check = outcome.files.emplace_back();
    check.archivedName = archivedNameFor(source.name(i));
    if (ruledOut[i]) {
      check.verdict = FileVerdict::LeftOut;
      check.reason = *ruledOut[i];
      check.systemError = ruledOutError[i];
      continue;
    }
    FetchedEntry fetched = entries.next();
    const std::string name = platform::toNarrow(check.archivedName);
    // A streamed entry is compared as it comes, unless an earlier entry took its name; the comparison
    // counts only once its reading ended Read, as the comparison of one read whole does.
    FileCheck streamedCheck = check;
    if (fetched.streamed) {
      fetched.result = taken.holderOf(name)
                           ? entries.finishStream(nullptr, {})
                           : compareStreamedWithArchive(reader, entries, source.size(i), streamedCheck);
    }
    switch (fetched.result.end) {
      case EntryReadEnd::Read:
      case EntryReadEnd::Skipped:
        break;
      case EntryReadEnd::OutOfMemory:
        outcome.error = CheckError::OutOfMemory;
        return outcome;
      case EntryReadEnd::Changed:
        outcome.error = CheckError::SourceChanged;
        outcome.changedFile = source.name(i);
        return outcome;
      case EntryReadEnd::SourceUnreadable:
      case EntryReadEnd::Stopped:
        outcome.error = CheckError::ZipUnreadable;
        return outcome;
    }
    const EntryVerdict verdict = verdictAfterReading(fetched, name, taken);
    if (verdict.skip == SkipReason::DuplicateName) {
      check.verdict = FileVerdict::DuplicateName;
      check.clashesWith = source.name(*verdict.takenBy);
    } else if (verdict.skip) {
      check.verdict = FileVerdict::LeftOut;
      check.reason = *verdict.skip;
      check.systemError = fetched.result.systemError;
    } else {
      // The conversion adds it, unless the archive would pass its format's size: then the archive lacks it,
      // and the check says so.
      taken.take(i, name);
      if (fetched.streamed) {
        check = std::move(streamedCheck);
      } else {
        compareWithArchive(reader, std::span<const std::uint8_t>(fetched.data.data(), fetched.data.size()),
                           check);
      }
    }
    entries.recycle(std::move(fetched.data));
  }

  std::vector<std::string> listed;
  const mpq::ReadResult listFile = listedNames(reader, listed);
  if (listFile.status == mpq::ReadStatus::NotFound) {
    outcome.listFileMissing = true;
  } else if (listFile.status != mpq::ReadStatus::Ok) {
    FileCheck& check = outcome.files.emplace_back();
    check.archivedName = platform::fromNarrow(mpq::kListFileName);
    describeFailure(listFile, check);
  }
  for (const std::string& name : listed) {
    std::string archived = name;  // "/" and "\\" are one separator to the archive
    std::ranges::replace(archived, '/', '\\');
    if (mpq::ArchiveBuilder::refusalOfName(archived, true) == mpq::AddResult::ReservedName ||
        given.holderOf(archived))
      continue;
    FileCheck& check = outcome.files.emplace_back();
    check.archivedName = platform::fromNarrow(name);
    check.verdict = FileVerdict::NotInZip;
  }
  return outcome;
}

}  // namespace

bool CheckOutcome::allMatch() const {
  return error == CheckError::None && std::ranges::all_of(files, [](const FileCheck& file) {
           return file.verdict == FileVerdict::Matches || file.verdict == FileVerdict::DuplicateName;
         });
}

CheckOutcome checkArchiveBytes(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                               const ArchiveUnderCheck& archive) {
  const ZipFileSource source(zipPath, fileEntries);
  return checkArchiveBytes(source, archive);
}

CheckOutcome checkArchiveBytes(const FileSource& source, const ArchiveUnderCheck& archive,
                               std::uint64_t streamedFrom) {
  try {
    return check(source, archive, streamedFrom);
  } catch (const ArchiveNotRead&) {
    CheckOutcome outcome;
    outcome.systemError = archive.readFailure();
    outcome.error = outcome.systemError == 0 ? CheckError::ArchiveCutShort : CheckError::ArchiveUnreadable;
    return outcome;
  } catch (const std::bad_alloc&) {
    CheckOutcome outcome;
    outcome.error = CheckError::OutOfMemory;
    return outcome;
  }
}

CheckOutcome CheckMpqArchive(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                             const std::u16string& mpqPath) {
  const ZipFileSource source(zipPath, fileEntries);
  return CheckMpqArchive(source, mpqPath);
}

CheckOutcome CheckMpqArchive(const FileSource& source, const std::u16string& mpqPath) {
  CheckOutcome outcome;
  platform::UniqueFd archiveFd;
  std::uint64_t archiveSize = 0;
  outcome.error = openArchive(mpqPath, archiveFd, archiveSize, outcome.systemError);
  if (outcome.error != CheckError::None) return outcome;
  const ArchiveFile archive(archiveFd.get(), archiveSize);
  return checkArchiveBytes(source, archive);
}

}  // namespace ferrule::convert
