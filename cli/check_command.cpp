#include "check_command.h"

#include <cstring>
#include <string>
#include <vector>

#include "ferrule/check_archive.h"
#include "ferrule/narrow_text.h"
#include "frontend/printable_name.h"
#include "frontend/zip_file_entries.h"
#include "zip_not_opened.h"

namespace ferrule::cli {
namespace {

using convert::ArchiveDamage;
using convert::CheckError;
using convert::FileCheck;
using convert::FileVerdict;
using convert::ZipEntryProblem;

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string damageText(const FileCheck& file) {
  switch (file.damage) {
    case ArchiveDamage::BlockIndexOutOfTable:
      return "its hash table slot points past the block table";
    case ArchiveDamage::FileOutOfArchive:
      return "its block reaches past the archive's end";
    case ArchiveDamage::TooLarge:
      return "its stated size is past the largest file an archive holds";
    case ArchiveDamage::UnsupportedFlags:
      return "its flags ask for a kind of file the reader does not read";
    case ArchiveDamage::DamagedSectorTable:
      return "its sector offset table is damaged";
    case ArchiveDamage::DamagedSector:
      return "sector " + std::to_string(file.sector) + " is damaged";
    case ArchiveDamage::None:
      break;
  }
  return "it is damaged";
}

std::string zipProblemText(ZipEntryProblem problem) {
  switch (problem) {
    case ZipEntryProblem::NotReachable:
      return "its data is not where the ZIP's catalogue places it";
    case ZipEntryProblem::Encrypted:
      return "it is encrypted in the ZIP";
    case ZipEntryProblem::MethodNotSupported:
      return "it is compressed with a method other than stored or deflate";
    case ZipEntryProblem::TooLarge:
      return "it is 2 GiB or more, past what an archive holds in one file";
    case ZipEntryProblem::ChecksumMismatch:
      return "its data fails the ZIP's CRC-32";
    case ZipEntryProblem::NameUnusable:
      return "its name cannot be a file's name in an archive";
    default:
      return "its data is damaged";
  }
}

std::string verdictText(const FileCheck& file) {
  switch (file.verdict) {
    case FileVerdict::Matches:
      return "ok";
    case FileVerdict::Missing:
      return "missing";
    case FileVerdict::Differs: {
      std::string text = "different at offset " + std::to_string(file.offset);
      if (file.zipSize != file.archiveSize) {
        text += " (" + std::to_string(file.zipSize) + " bytes in the ZIP, " +
                std::to_string(file.archiveSize) + " in the archive)";
      }
      return text;
    }
    case FileVerdict::NotInZip:
      return "in the archive but not in the ZIP";
    case FileVerdict::MethodNotDecoded:
      if (file.codedLiterals)
        return "in a method the reader cannot decode: PKWARE DCL with coded literals (sector " +
               std::to_string(file.sector) + ")";
      return "in a method the reader cannot decode: compression mask " + hexByte(file.method) + " (sector " +
             std::to_string(file.sector) + ")";
    case FileVerdict::DamagedInArchive:
      return "cannot be read from the archive: " + damageText(file);
    case FileVerdict::ZipEntryUnreadable:
      return "not compared: " + zipProblemText(file.zipProblem);
    case FileVerdict::DuplicateName:
      return "not compared: an earlier file of the ZIP has the same name in the archive";
  }
  return "unknown";
}

}  // namespace

int checkArchive(const std::string& mpqPath, const std::string& zipPath, std::FILE* out, std::FILE* err) {
  std::u16string path = platform::fromNarrow(zipPath);
  std::vector<zip::ZipEntry> fileEntries;
  const frontend::ZipOpenResult opened = frontend::openZipFileEntries(path, fileEntries);
  if (opened.status != frontend::ZipOpenStatus::Opened)
    return reportZipNotOpened(zipPath, opened.status, err);

  const convert::CheckOutcome outcome =
      convert::CheckMpqArchive(platform::fromNarrow(zipPath), fileEntries, platform::fromNarrow(mpqPath));
  const std::string mpqName = frontend::printableNarrowName(platform::fromNarrow(mpqPath));
  const std::string zipName = frontend::printableNarrowName(platform::fromNarrow(zipPath));
  switch (outcome.error) {
    case CheckError::None:
      break;
    case CheckError::ZipGone:
      std::fprintf(err, "ferrule-convert: %s: the ZIP file does not exist\n", zipName.c_str());
      return kInputMissing;
    case CheckError::ZipUnreadable:
      std::fprintf(err, "ferrule-convert: %s: the ZIP file could not be read\n", zipName.c_str());
      return kInputUnreadable;
    case CheckError::ArchiveMissing:
      std::fprintf(err, "ferrule-convert: %s: the archive does not exist\n", mpqName.c_str());
      return kInputMissing;
    case CheckError::ArchiveNotAFile:
      std::fprintf(err, "ferrule-convert: %s: this is a folder, pipe, socket or device, not an MPQ archive\n",
                   mpqName.c_str());
      return kArchiveNotRead;
    case CheckError::ArchiveUnreadable:
      std::fprintf(err, "ferrule-convert: %s: the archive cannot be read: %s\n", mpqName.c_str(),
                   std::strerror(outcome.systemError));
      return kArchiveNotRead;
    case CheckError::NotAnMpq:
      std::fprintf(err, "ferrule-convert: %s: this is not an MPQ archive (no MPQ header was found)\n",
                   mpqName.c_str());
      return kArchiveNotRead;
    case CheckError::DamagedMpq:
      std::fprintf(err,
                   "ferrule-convert: %s: the MPQ archive is damaged: its header or tables cannot be read\n",
                   mpqName.c_str());
      return kArchiveNotRead;
    case CheckError::OutOfMemory:
      std::fprintf(err, "ferrule-convert: %s: there was not enough memory to check the archive\n",
                   mpqName.c_str());
      return kOutOfMemory;
  }
  std::size_t failing = 0;
  for (const FileCheck& file : outcome.files) {
    const bool fine = file.verdict == FileVerdict::Matches || file.verdict == FileVerdict::DuplicateName;
    if (!fine) ++failing;
    std::fprintf(out, "%s: %s\n", frontend::printableNarrowName(file.archivedName).c_str(),
                 verdictText(file).c_str());
  }
  if (failing == 0) {
    std::fprintf(out, "%s holds every file of %s\n", mpqName.c_str(), zipName.c_str());
    return kAllAdded;
  }
  std::fprintf(out, "%s does not hold the files of %s: %zu of %zu lines above are not ok\n", mpqName.c_str(),
               zipName.c_str(), failing, outcome.files.size());
  return kArchiveDiffers;
}

}  // namespace ferrule::cli
