#include "ferrule/check_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <string_view>
#include <utility>

#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "mpq/mpq_format.h"
#include "mpq/mpq_reader.h"
#include "platform/ascii_case.h"
#include "platform/file_buffer.h"
#include "platform/read_at.h"
#include "platform/unique_fd.h"
#include "zip/zip_entry_reader.h"

namespace ferrule::convert {
namespace {

// The archive, read from its file as each part is needed rather than held whole in memory.
class ArchiveFile final : public mpq::ArchiveBytes {
 public:
  ArchiveFile(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  std::uint64_t size() const override { return m_size; }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    return holdsRange(offset, out.size()) &&
           platform::readFullyAt(m_fd, offset, out.data(), out.size()) == platform::ReadAtResult::Read;
  }

 private:
  int m_fd;
  std::uint64_t m_size;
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

std::string upperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = c == '/' ? '\\' : platform::asciiUpper(c);
  return upper;
}

ZipEntryProblem problemOf(zip::EntryReadStatus status) {
  switch (status) {
    case zip::EntryReadStatus::NotReachable:
      return ZipEntryProblem::NotReachable;
    case zip::EntryReadStatus::Encrypted:
      return ZipEntryProblem::Encrypted;
    case zip::EntryReadStatus::MethodNotSupported:
      return ZipEntryProblem::MethodNotSupported;
    case zip::EntryReadStatus::TooLarge:
      return ZipEntryProblem::TooLarge;
    case zip::EntryReadStatus::ChecksumMismatch:
      return ZipEntryProblem::ChecksumMismatch;
    default:
      return ZipEntryProblem::Damaged;
  }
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
  switch (read.status) {
    case mpq::ReadStatus::Ok:
      if (!differs && archiveSize == content.size()) {
        check.verdict = FileVerdict::Matches;
        return;
      }
      check.verdict = FileVerdict::Differs;
      check.offset = compared;
      check.zipSize = content.size();
      check.archiveSize = archiveSize;
      return;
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

// The names the archive's "(listfile)" gives (one a line, CR, LF or ';' ending each, empty lines left
// out) that the archive holds: a line naming no file of the archive is no file of it, and memory stays
// bounded by the archive's hash table however long the list.
std::vector<std::string> listedNames(const mpq::MpqReader& reader) {
  std::vector<std::string> names;
  std::set<std::string> seen;  // in upper case: a name listed twice is named once
  std::string line;
  const auto endLine = [&] {
    if (!line.empty() && line.size() <= mpq::kMaxNameLength) {
      std::string upper = upperName(line);
      if (!seen.contains(upper) && reader.holds(line)) {
        seen.insert(std::move(upper));
        names.push_back(line);
      }
    }
    line.clear();
  };
  const mpq::ReadResult listfile = reader.readInPieces(
      mpq::kListFileName, mpq::kMaxFileSize, [&](std::uint64_t, std::span<const std::uint8_t> piece) {
        for (const std::uint8_t byte : piece) {
          if (byte == '\r' || byte == '\n' || byte == ';') {
            endLine();
          } else if (line.size() <= mpq::kMaxNameLength) {  // one byte more tells a line too long
            line.push_back(static_cast<char>(byte));
          }
        }
        return true;
      });
  if (listfile.status != mpq::ReadStatus::Ok) return {};
  endLine();
  return names;
}

bool isReserved(std::string_view name) {
  return std::ranges::any_of(mpq::kReservedNames, [&](std::string_view reserved) {
    return platform::equalIgnoringAsciiCase(name, reserved);
  });
}

CheckOutcome check(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                   const std::u16string& mpqPath) {
  CheckOutcome outcome;
  platform::UniqueFd archiveFd;
  std::uint64_t archiveSize = 0;
  outcome.error = openArchive(mpqPath, archiveFd, archiveSize, outcome.systemError);
  if (outcome.error != CheckError::None) return outcome;
  const ArchiveFile archive(archiveFd.get(), archiveSize);
  mpq::MpqReader reader;
  switch (reader.open(archive)) {
    case mpq::ReadStatus::Ok:
      break;
    case mpq::ReadStatus::NoHeader:
      outcome.error = CheckError::NotAnMpq;
      return outcome;
    default:
      outcome.error = CheckError::DamagedMpq;
      return outcome;
  }
  if (!platform::FileExists(zipPath)) {
    outcome.error = CheckError::ZipGone;
    return outcome;
  }
  zip::ZipEntryReader zip(platform::toNarrow(zipPath));
  if (!zip.isOpen()) {
    outcome.error = CheckError::ZipUnreadable;
    return outcome;
  }

  std::set<std::string> zipNames;  // archived names in upper case, "\"-separated
  platform::FileBuffer content;
  for (const zip::ZipEntry& entry : fileEntries) {
    FileCheck& check = outcome.files.emplace_back();
    check.archivedName = archivedNameFor(entry.EntryName);
    const std::string narrowName = platform::toNarrow(check.archivedName);
    if (entry.nameCut || entry.nameHasNul || narrowName.empty() || isReserved(narrowName) ||
        narrowName.back() == '\\' || narrowName.find_first_of("\r\n") != std::string::npos) {
      check.verdict = FileVerdict::ZipEntryUnreadable;
      check.zipProblem = ZipEntryProblem::NameUnusable;
      continue;
    }
    if (!zipNames.insert(upperName(narrowName)).second) {
      check.verdict = FileVerdict::DuplicateName;
      continue;
    }
    zip::EntryLocation where;
    zip::EntryReadStatus status = zip.locate(entry, where);
    std::uint64_t usedEnd = 0;
    if (status == zip::EntryReadStatus::Ok)
      status = zip.readEntry(where, mpq::kMaxFileSize + 1, UINT64_MAX, content, usedEnd);
    if (status == zip::EntryReadStatus::OutOfMemory) {
      outcome.error = CheckError::OutOfMemory;
      return outcome;
    }
    if (status == zip::EntryReadStatus::ReadError) {
      outcome.error = CheckError::ZipUnreadable;
      return outcome;
    }
    if (status != zip::EntryReadStatus::Ok) {
      check.verdict = FileVerdict::ZipEntryUnreadable;
      check.zipProblem = problemOf(status);
      continue;
    }
    compareWithArchive(reader, std::span<const std::uint8_t>(content.data(), content.size()), check);
  }

  for (const std::string& name : listedNames(reader)) {
    if (isReserved(name) || zipNames.contains(upperName(name))) continue;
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

CheckOutcome CheckMpqArchive(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                             const std::u16string& mpqPath) {
  try {
    return check(zipPath, fileEntries, mpqPath);
  } catch (const std::bad_alloc&) {
    CheckOutcome outcome;
    outcome.error = CheckError::OutOfMemory;
    return outcome;
  }
}

}  // namespace ferrule::convert
