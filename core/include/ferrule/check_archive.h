#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "ferrule/zip_catalogue.h"

// Checking an MPQ archive written elsewhere against the ZIP it should hold: file by file, under the
// name a conversion gives each entry (archivedNameFor), byte for byte. Which entry a name belongs to, and
// which entries are left out, is decided by the rules the conversion follows, in the same words.
namespace ferrule::convert {

// Why the check could not be made at all.
enum class CheckError {
  None,
  ZipGone,            // the ZIP is no longer there as a regular file
  ZipUnreadable,      // the ZIP cannot be read as a ZIP
  ArchiveMissing,     // nothing at the archive's path
  ArchiveNotAFile,    // a folder, pipe or device at the archive's path
  ArchiveUnreadable,  // the archive could not be read (`systemError` says why)
  ArchiveCutShort,    // the archive ended before bytes it held when the check began: cut short meanwhile
  NotAnMpq,           // no MPQ header at offset 0 or at any 512-byte step
  DamagedMpq,         // an MPQ header cut short or impossible, or tables past the archive's end
  OutOfMemory,        // there was no memory to hold the archive or an entry
  SourceChanged,      // a folder's file changed while it was read (`changedFile` names it)
};

// What the check found for one file.
enum class FileVerdict {
  Matches,           // the archive holds the entry's bytes under its archived name
  Missing,           // the archive has no file of that name
  Differs,           // the bytes differ: `offset` is the first that differs (or the shorter's size)
  NotInZip,          // named by the archive's "(listfile)", but no ZIP entry gives that name
  MethodNotDecoded,  // compressed in a method the reader cannot decode (`method` holds the mask byte;
                     // `codedLiterals` for a PKWARE DCL stream with coded literals)
  DamagedInArchive,  // the archive's copy cannot be read: `damage` says why, `sector` which sector
                     // (also for the archive's own "(listfile)", when it cannot be read whole)
  LeftOut,           // a conversion leaves the entry out, for `reason`: not compared
  DuplicateName,     // an earlier entry, named in `clashesWith`, took the same archived name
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
  SkipReason reason = SkipReason::Unreadable;  // with LeftOut
  std::u16string clashesWith;                  // with DuplicateName: the entry name of the earlier entry
  int systemError = 0;  // with LeftOut for FolderNotRead or FileNotRead: the system's reason, or 0
};

struct CheckOutcome {
  CheckError error = CheckError::None;
  int systemError = 0;         // with ArchiveUnreadable: an errno value
  std::u16string changedFile;  // with SourceChanged: the name of the file, as its source gives it
  // One per file entry in entry order; then, when the archive's "(listfile)" cannot be read whole, one
  // for it (DamagedInArchive or MethodNotDecoded, named "(listfile)"); then one per name of the
  // "(listfile)" that no entry gives (its own "(listfile)", "(attributes)" and "(signature)" left out),
  // in listfile order, as far as it could be read.
  std::vector<FileCheck> files;
  // The archive has no "(listfile)": files it holds that the ZIP lacks could not be looked for.
  bool listFileMissing = false;

  // Whether every file entry is in the archive byte for byte and the archive lists nothing else (an
  // entry whose name an earlier one took is not counted against it).
  bool allMatch() const;
};

// Reads the MPQ archive at `mpqPath` as each part of it is needed and checks it against the file entries of
// the ZIP at `zipPath` (the catalogue's entries that are not folders, as SelectFileEntries gives them). Each
// entry is read as the conversion reads it (entries overlapping others refused unread), and compared with the
// archive's file of its archived name a stretch at a time. Memory holds the entries read ahead, the
// archive's tables (bounded by the bytes the archive really holds) and the names of the entries. Never
// changes either file.
CheckOutcome CheckMpqArchive(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                             const std::u16string& mpqPath);

// The same check against the files of `source` (a ZIP's, a folder's), judged and read as a conversion
// of that source judges and reads them; ZipGone and ZipUnreadable then tell of the source.
CheckOutcome CheckMpqArchive(const FileSource& source, const std::u16string& mpqPath);

}  // namespace ferrule::convert
