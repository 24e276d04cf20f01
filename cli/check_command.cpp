/*
 * Carries out the --check command: it opens the ZIP's file entries, or lists a folder as a
 * conversion would, wraps them in a file source and hands that source, with the archive's path, to
 * convert::CheckMpqArchive. A failure of either input is reported on err with its exit status
 * before any file line is printed. Otherwise every FileCheck of the outcome becomes one line on
 * out, built by verdictText and, for damaged entries, by damageText. The number of lines that are
 * not fine decides between kAllAdded and kArchiveDiffers, and a missing (listfile) is noted in the
 * closing line either way.
 */
#include "check_command.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/check_archive.h"
#include "ferrule/narrow_text.h"
#include "folder_input.h"
#include "frontend/front_end_texts.h"
#include "frontend/printable_name.h"
#include "frontend/zip_file_entries.h"
#include "zip_not_opened.h"

namespace ferrule::cli {
namespace {

using convert::ArchiveDamage;
using convert::CheckError;
using convert::FileCheck;
using convert::FileVerdict;

// Formats a compression mask as "0x" followed by at least two upper-case hex digits: 8 gives
// "0x08", 0x12 gives "0x12".
std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Explains why an entry judged DamagedInArchive could not be read. Only DamagedSector uses the
// entry's sector number; None, or any value the switch lacks, falls through to the general
// wording.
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
      // Sector 3 gives "sector 3 is damaged".
      return "sector " + std::to_string(file.sector) + " is damaged";
    case ArchiveDamage::None:
      break;
  }
  return "it is damaged";
}

// Turns one entry's verdict into the text printed after its name. Besides verdict, it reads only
// the fields that verdict uses: offset and the two sizes, sector with method or codedLiterals,
// reason and systemError, or clashesWith.
std::string verdictText(const FileCheck& file) {
  switch (file.verdict) {
    case FileVerdict::Matches:
      return "ok";
    case FileVerdict::Missing:
      return "missing";
    case FileVerdict::Differs: {
      std::string text = "different at offset " + std::to_string(file.offset);
      // The sizes are added only when they differ: 100 bytes in the ZIP against 80 in the archive
      // appends "(100 bytes in the ZIP, 80 in the archive)" after the offset.
      if (file.zipSize != file.archiveSize) {
        text += " (" + std::to_string(file.zipSize) + " bytes in the ZIP, " +
                std::to_string(file.archiveSize) + " in the archive)";
      }
      return text;
    }
    case FileVerdict::NotInZip:
      return "in the archive but not in the ZIP";
    case FileVerdict::MethodNotDecoded:
      // With codedLiterals set, the mask is not shown; otherwise it goes through hexByte.
      if (file.codedLiterals)
        return "in a method the reader cannot decode: PKWARE DCL with coded literals (sector " +
               std::to_string(file.sector) + ")";
      return "in a method the reader cannot decode: compression mask " + hexByte(file.method) + " (sector " +
             std::to_string(file.sector) + ")";
    case FileVerdict::DamagedInArchive:
      return "cannot be read from the archive: " + damageText(file);
    // In the words of the conversion's "skipped:" lines, which leave the same entries out.
    case FileVerdict::LeftOut:
      return std::string("not compared: ") + convert::describe(file.reason) +
             frontend::systemReasonSuffix(file.systemError);
    case FileVerdict::DuplicateName:
      return std::string("not compared: ") + convert::describe(convert::SkipReason::DuplicateName) + ": " +
             frontend::printableNarrowName(file.clashesWith);
  }
  return "unknown";
}

}  // namespace

// Returns as soon as an input cannot be opened or checked, so per-file lines appear only for a
// check that ran to its end.
int checkArchive(const std::string& mpqPath, const std::string& zipPath,
                 const std::vector<std::string>& excludes, std::FILE* out, std::FILE* err) {
  const bool folder = isFolderInput(zipPath);
  std::vector<zip::ZipEntry> fileEntries;
  std::unique_ptr<convert::FileSource> source;
  if (folder) {
    // listFolderInput fills source with the folder's files, leaving out what excludes match. Any
    // status but kAllAdded has already been reported on err and is passed on unchanged.
    if (const int status = listFolderInput(zipPath, excludes, source, err); status != kAllAdded)
      return status;
  } else {
    std::u16string path = platform::fromNarrow(zipPath);
    const frontend::ZipOpenResult opened = frontend::openZipFileEntries(path, fileEntries);
    if (opened.status != frontend::ZipOpenStatus::Opened)
      return reportZipNotOpened(zipPath, opened.status, err);
    // Each branch that reaches the check leaves source set, which the dereference below needs.
    source = convert::zipFileSource(platform::fromNarrow(zipPath), fileEntries);
  }

  const convert::CheckOutcome outcome = convert::CheckMpqArchive(*source, platform::fromNarrow(mpqPath));
  const std::string mpqName = frontend::printableNarrowName(platform::fromNarrow(mpqPath));
  const std::string zipName = frontend::printableNarrowName(platform::fromNarrow(zipPath));
  // Input-side errors name zipName with the word "folder" or "ZIP file"; archive-side errors name
  // mpqName.
  const char* kind = folder ? "folder" : "ZIP file";
  switch (outcome.error) {
    case CheckError::None:
      break;
    case CheckError::ZipGone:
      std::fprintf(err, "ferrule-convert: %s: the %s does not exist\n", zipName.c_str(), kind);
      // A missing ZIP and a missing archive share kInputMissing; only the name on err tells them
      // apart.
      return kInputMissing;
    case CheckError::ZipUnreadable:
      std::fprintf(err, "ferrule-convert: %s: the %s could not be read\n", zipName.c_str(), kind);
      return kInputUnreadable;
    case CheckError::SourceChanged:
      std::fprintf(err, "ferrule-convert: %s: %s changed while it was read\n", zipName.c_str(),
                   frontend::printableNarrowName(outcome.changedFile).c_str());
      return kInputChanged;
    case CheckError::ArchiveMissing:
      std::fprintf(err, "ferrule-convert: %s: the archive does not exist\n", mpqName.c_str());
      return kInputMissing;
    case CheckError::ArchiveNotAFile:
      std::fprintf(err, "ferrule-convert: %s: this is a folder, pipe, socket or device, not an MPQ archive\n",
                   mpqName.c_str());
      return kArchiveNotRead;
    case CheckError::ArchiveUnreadable:
      // systemError holds the errno-style code of the failed read, which strerror turns into text.
      std::fprintf(err, "ferrule-convert: %s: the archive cannot be read: %s\n", mpqName.c_str(),
                   std::strerror(outcome.systemError));
      return kArchiveNotRead;
    case CheckError::ArchiveCutShort:
      std::fprintf(err,
                   "ferrule-convert: %s: the archive cannot be read: it became shorter while it was read\n",
                   mpqName.c_str());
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
    // A DuplicateName entry is printed as "not compared" yet does not count as failing, while a
    // LeftOut entry does count.
    const bool fine = file.verdict == FileVerdict::Matches || file.verdict == FileVerdict::DuplicateName;
    if (!fine) ++failing;
    std::fprintf(out, "%s: %s\n", frontend::printableNarrowName(file.archivedName).c_str(),
                 verdictText(file).c_str());
  }
  // Without a "(listfile)" the archive's names are not known: only the ZIP's were looked up.
  const char* unlisted =
      outcome.listFileMissing ? " (it has no \"(listfile)\": files the ZIP lacks were not looked for)" : "";
  // With no failing line the archive is reported as holding everything even when listFileMissing
  // is set; the unlisted note then says that files the ZIP lacks were not looked for.
  if (failing == 0) {
    std::fprintf(out, "%s holds every file of %s%s\n", mpqName.c_str(), zipName.c_str(), unlisted);
    return kAllAdded;
  }
  // For 5 lines of which 2 fail, this prints "2 of 5 lines above are not ok" and returns
  // kArchiveDiffers.
  std::fprintf(out, "%s does not hold the files of %s: %zu of %zu lines above are not ok%s\n",
               mpqName.c_str(), zipName.c_str(), failing, outcome.files.size(), unlisted);
  return kArchiveDiffers;
}

}  // namespace ferrule::cli
