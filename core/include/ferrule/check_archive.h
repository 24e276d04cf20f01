#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrule/zip_catalogue.h"

// Checking an MPQ archive written elsewhere against the ZIP it should hold: file by file, under the
// name a conversion gives each entry (archivedNameFor), byte for byte.
namespace ferrule::convert {

// Why the check could not be made at all.
enum class CheckError {
  None,
  ZipGone,            // the ZIP is no longer there as a regular file
  ZipUnreadable,      // the ZIP cannot be read as a ZIP
  ArchiveMissing,     // nothing at the archive's path
  ArchiveNotAFile,    // a folder, pipe or device at the archive's path
  ArchiveUnreadable,  // the archive could not be read (`systemError` says why)
  NotAnMpq,           // no MPQ header at offset 0 or at any 512-byte step
  DamagedMpq,         // an MPQ header cut short or impossible, or tables past the archive's end
  OutOfMemory,        // there was no memory to hold the archive or an entry
};

// What the check found for one file.
enum class FileVerdict {
  Matches,             // the archive holds the entry's bytes under its archived name
  Missing,             // the archive has no file of that name
  Differs,             // the bytes differ: `offset` is the first that differs (or the shorter's size)
  NotInZip,            // named by the archive's "(listfile)", but no ZIP entry gives that name
  MethodNotDecoded,    // compressed in a method the reader cannot decode (`method` holds the mask byte;
                       // `codedLiterals` for a PKWARE DCL stream with coded literals)
  DamagedInArchive,    // the archive's copy cannot be read: `damage` says why, `sector` which sector
  ZipEntryUnreadable,  // the ZIP's own entry cannot be read (`zipProblem` says why)
  DuplicateName,       // an earlier entry has the same archived name, which a conversion keeps instead
};

// Why the archive's copy of a file cannot be read, with FileVerdict::DamagedInArchive.
enum class ArchiveDamage {
  None,
  BlockIndexOutOfTable,  // its hash-table slot points past the block table
  FileOutOfArchive,      // its block reaches past the archive's end
  TooLarge,              // its stated size is past the largest file an archive holds
  UnsupportedFlags,      // single-unit, patch or deletion-marker files, or both implode and compress
  DamagedSectorTable,    // its sector offsets are impossible
  DamagedSector,         // a sector does not decode to its size (`sector` says which)
};

// Why a ZIP entry could not be read, with FileVerdict::ZipEntryUnreadable.
enum class ZipEntryProblem {
  None,
  NotReachable,        // no local header where the catalogue places it
  Encrypted,           // encrypted in the ZIP
  MethodNotSupported,  // neither stored nor deflated
  TooLarge,            // 2 GiB or more, past what an archive holds in one file
  Damaged,             // its data cannot be inflated or ends short
  ChecksumMismatch,    // its data fails the ZIP's CRC-32
  NameUnusable,        // a cut name, a NUL in it, or a name no file can have in the archive
};

struct FileCheck {
  std::u16string archivedName;  // the name looked up in the archive ("\"-separated)
  FileVerdict verdict = FileVerdict::Matches;
  std::uint64_t offset = 0;       // with Differs
  std::uint64_t zipSize = 0;      // with Differs: the entry's size
  std::uint64_t archiveSize = 0;  // with Differs: the archive's copy's size
  std::uint8_t method = 0;        // with MethodNotDecoded
  bool codedLiterals = false;     // with MethodNotDecoded
  std::uint32_t sector = 0;       // with DamagedInArchive and DamagedSector
  ArchiveDamage damage = ArchiveDamage::None;
  ZipEntryProblem zipProblem = ZipEntryProblem::None;
};

struct CheckOutcome {
  CheckError error = CheckError::None;
  int systemError = 0;  // with ArchiveUnreadable: an errno value
  // One per file entry in entry order, then one per name of the archive's "(listfile)" that no entry
  // gives (its own "(listfile)", "(attributes)" and "(signature)" left out), in listfile order.
  std::vector<FileCheck> files;

  // Whether every file entry is in the archive byte for byte and the archive lists nothing else (an
  // entry whose name an earlier one took is not counted against it).
  bool allMatch() const;
};

// Reads the MPQ archive at `mpqPath` whole and checks it against the file entries of the ZIP at
// `zipPath` (the catalogue's entries that are not folders, as SelectFileEntries gives them). Each entry
// is read whole, one at a time, and compared with the archive's file of its archived name. Memory holds
// the archive and one entry at a time. Never changes either file.
CheckOutcome CheckMpqArchive(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                             const std::u16string& mpqPath);

}  // namespace ferrule::convert
