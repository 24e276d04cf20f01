#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "ferrule/game_format.h"
#include "ferrule/zip_catalogue.h"

// The archive's destination, for a caller that puts it elsewhere than in a file (tests, fuzzing);
// declared by the MPQ writer, which takes it.
namespace ferrule::mpq {
class ArchiveSink;
struct SinkOptions;
}  // namespace ferrule::mpq

namespace ferrule::convert {

class FileSource;

// Why BuildMpqArchive ended without an archive (BuildOutcome::error). Each has a fixed negative value, as
// BuildOutcome::result() gives it in place of the count of files added.
enum class BuildError : std::int32_t {
  ZipGone = -1,            // the ZIP is no longer there as a regular file; nothing was created
  ZipUnreadable = -2,      // the ZIP cannot be read as a ZIP, or reading it failed on the way; any file at
                           // the target is unchanged
  ArchiveNotCreated = -3,  // no archive can be created at the target; nothing was created
  ArchiveNotWritten = -4,  // the archive could not be written completely or moved into place; any file
                           // at the target is unchanged
  ArchiveExists = -6,      // a file stood at the target, or appeared there while the archive was built,
                           // and replacing was not allowed; it is unchanged and nothing is left behind
  OutOfMemory = -5,        // there was not enough memory to carry on; any file at the target is unchanged
  TooManyFiles = -7,       // the ZIP holds more files than the format's games load in one archive
                           // (mostFilesFor); refused before anything was read or created
  NotVerified = -8,        // the archive, read back before it took the target's name, did not hold what
                           // was added (BuildOutcome::notVerified names the first part that differed);
                           // any file at the target is unchanged and nothing is left behind
  Cancelled = -9,          // the caller's BuildSettings::stop was requested while the build ran, or its
                           // mayTakeName said no; the archive was not written, any file at the target is
                           // unchanged and nothing is left behind
  Internal = -10,          // something the build did not foresee went wrong inside it
                           // (BuildOutcome::internalError tells what); any file at the target is unchanged
                           // and nothing is left behind
  SourceChanged = -11,     // a folder's file changed while it was read (BuildOutcome::changedFile names
                           // it): the archive would hold no one version of it; any file at the target is
                           // unchanged and nothing is left behind
};
constexpr bool isError(std::int32_t result) noexcept { return result < 0; }

// Why a file entry of the ZIP did not reach the archive.
enum class SkipReason {
  Unreadable,          // the catalogue could not give the entry's information, or has no name for it
  MethodNotSupported,  // compressed with a method other than stored or deflate
  Encrypted,           // encrypted inside the ZIP
  Damaged,             // its data cannot be inflated or ends short
  ChecksumMismatch,    // its data inflates in full but fails the ZIP's CRC-32
  NameCut,             // its name is longer than the 256 bytes the catalogue keeps
  DuplicateName,       // an earlier entry took the same archived name ("/" and "\" alike, case ignored)
  ReservedName,        // "(listfile)", "(attributes)" or "(signature)" belong to the archive itself
  LineBreakInName,     // a CR or LF in the name would split its line of the "(listfile)"
  TooLarge,            // 2 GiB or more, past what the archive format holds in one file
  ArchiveFull,         // the archive would pass the largest its format's games load (GameLimits)
  OverlapsAnother,     // its local header or data lies in bytes an earlier entry's data really uses (the
                       // mark of a ZIP bomb)
  FolderName,          // not a folder, but its name ends in "/" or "\" once cut and trimmed: no file name
  NulInName,           // its stored name holds a NUL byte, which no name in the archive can hold
  SymbolicLink,        // a folder's symbolic link, which is not followed
  SpecialFile,         // a folder's device, named pipe or socket: no regular file
  FolderNotRead,       // a subfolder that could not be read (SkippedEntry::systemError says why)
  FileNotRead,         // a folder's file that could not be opened (SkippedEntry::systemError says why)
};

// A plain English description of a skip reason, for messages and listings. ArchiveFull is told as the
// writer's own limit of 4 GiB; describe(const SkippedEntry&) tells it as the format's.
const char* describe(SkipReason reason);

struct SkippedEntry {
  std::int32_t index = 0;  // position in the file entries, from 0
  std::u16string entryName;
  SkipReason reason = SkipReason::Unreadable;
  std::u16string clashesWith;               // for DuplicateName, the name of the earlier entry that was added
  GameFormat format = GameFormat::Classic;  // for ArchiveFull, the format whose largest archive it passes
  int systemError = 0;  // for FolderNotRead and FileNotRead, the system's reason (an errno value), or 0
};

// Why `entry` was skipped, in plain English: describe(entry.reason), but for ArchiveFull the limit of the
// entry's format and the games that set it (GameLimits::archiveFullText).
const char* describe(const SkippedEntry& entry);

// A short word for `reason` that never changes, for a report a script reads: "damaged",
// "duplicate-name", ... (README lists them all).
const char* reasonCode(SkipReason reason);

// How a file's sectors are compressed in the archive.
enum class FileCompression : std::uint8_t {
  Stored,   // as they are
  Zlib,     // deflate, each compressed sector with its mask byte
  Pkware,   // PKWARE DCL implode, each compressed sector with its mask byte
  Implode,  // PKWARE DCL implode, each compressed sector a bare stream (the oldest games' kind)
};

// "stored", "zlib", "pkware" or "implode".
const char* compressionName(FileCompression compression);

// One bit of the block flags a file is written with, as the archive's block table holds them, and its
// name: "implode", "compress", "encrypted", "fix-key", "exists".
struct BlockFlagName {
  std::uint32_t bit;
  const char* name;
};
// Every bit the writer sets, lowest first.
std::span<const BlockFlagName> blockFlagNames();

// What became of one file entry of the ZIP. Its names, sizes in the ZIP and CRC-32 are the caller's
// zip::ZipEntry; the record holds only what the build made of it, so that it stays small.
struct EntryRecord {
  enum class Fate : std::uint8_t {
    NotReached,  // the build ended before the entry's turn came
    Added,       // added to the archive as it was built (whether the archive took its name is the
                 // build's result)
    Skipped,     // BuildOutcome::skipped[skippedIndex] tells why
  } fate = Fate::NotReached;
  FileCompression compression = FileCompression::Stored;  // with Added: how its sectors were written
  bool sizeInArchiveKnown = false;  // with Added, once the archive was complete: sizeInArchive is set
  std::uint32_t blockFlags = 0;     // with Added: its flags in the block table, kFileExists included
  std::uint32_t sizeInArchive = 0;  // its sector offset table and sectors, as the block table holds it
  std::int32_t skippedIndex = -1;   // with Skipped: its place in BuildOutcome::skipped
  std::uint32_t crc32 = 0;          // with Added: the CRC-32 of its data, as read and checked (or computed)
};

// What the build reports while it runs; the front ends turn it into their own words.
struct Progress {
  // Verifying: every file has been added and the complete archive is being read back (`total` files).
  enum class Stage { Adding, Verifying, Done } stage = Stage::Adding;
  std::int32_t index = 0;  // the entry's position in the file entries, from 0
  std::int32_t total = 0;  // the file count
  std::u16string archivedName;
  std::uint64_t bytesRead = 0;   // uncompressed bytes of the entries read so far, this one included
  std::uint64_t bytesTotal = 0;  // uncompressed bytes of every file entry, as the catalogue gives them
  // The work of the stage in bytes, for a bar that moves within a large file. Adding: the uncompressed
  // bytes handed to the compressors so far, sector by sector, and those of every entry skipped so far
  // (`bytesToDo` is `bytesTotal`); Verifying: the bytes of the files read back so far, of `bytesToDo`, the
  // bytes of every file added. Done: both are `bytesTotal`.
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesToDo = 0;
  // A report of bytesDone alone, made as often as every 256 KiB: the stage, the entry and its name are
  // those of the report before it (which `archivedName` repeats). Front ends that show one line per
  // entry pass these over.
  bool bytesOnly = false;
};
using ProgressSink = std::function<void(const Progress&)>;

struct BuildOutcome {
  // Why the build ended without an archive; none when the archive was written and took its name.
  std::optional<BuildError> error;
  std::int32_t filesAdded = 0;        // with no error: the files added, the "(listfile)" not counted; else 0
  std::vector<SkippedEntry> skipped;  // in entry order; with an error, those skipped before it
  // With ArchiveNotCreated and ArchiveNotWritten, why the system refused the archive: an errno value,
  // platform::kNotRegularFile, or 0 when it was not the system's doing (see system_reason.h). With
  // ZipUnreadable, the errno value of a folder's read that failed, where the source tells one; else 0.
  int systemError = 0;
  // With no error: 0, or why the archive could not take the owner and group of the file
  // it replaced (an errno value, EPERM when not running as root); it is then owned by the one who ran
  // the build. The front end may warn of it; the build itself shows nothing.
  int ownerNotKept = 0;
  // The same for its mode: 0, or why the archive could not be given the mode of the file it replaced (or
  // the mode a new file gets in its folder); it is then open to its owner alone (0600).
  int modeNotKept = 0;
  // With Internal, what went wrong, in plain English.
  std::string internalError;
  // With NotVerified, the archived name of the first file that did not read back as it was added (a
  // file of the ZIP, "(listfile)" or "(attributes)"), or the part of the archive that could not be read
  // back before any file: "(header)", "(hash table)" or "(block table)".
  std::u16string notVerified;
  // With SourceChanged, the name (as FileSource::name gives it) of the file that changed while it was read.
  std::u16string changedFile;
  // With the War3Map format and no error: empty when the archive starts with a map header
  // holding all that the ZIP's "war3map.w3i" gives; otherwise, in plain English, why it has no header
  // ("no map header: the ZIP holds no war3map.w3i") or what its header lacks ("the map's name stays
  // TRIGSTR_001: war3map.wts has no complete string 1"). The front ends show it as a warning.
  std::string mapHeaderNote;
  // One record per file entry, in entry order, once the build got as far as planning them (empty for a
  // build that ended before: an entry without a record was not reached).
  std::vector<EntryRecord> entries;
  // The slots of the archive's hash table, once it was opened; 0 when no archive was opened.
  std::int32_t hashTableSize = 0;
  // Whether the archive was read back, complete, and found to hold what was added (BuildSettings::verify).
  bool verified = false;

  // The files added, or the error's negative value (isError tells which): the one number a front end
  // shows or maps to an exit status.
  std::int32_t result() const noexcept { return error ? static_cast<std::int32_t>(*error) : filesAdded; }
};

// The name a ZIP entry gets inside the archive: its name with every "/" turned into "\".
std::u16string archivedNameFor(const std::u16string& entryName);

// The slots of the hash table an archive is written with when it may hold `count` files in all: the files
// a build may add (every file entry of the ZIP) and its own "(listfile)" and "(attributes)" where it has
// them. The smallest power of two, from 1 upward, not below `count`; 0 for counts past 2^26, the largest
// table the writer makes: no archive is written for that many files.
std::int32_t HashTableSizeFor(std::int32_t count);

// Where the archive goes and how it is written. The defaults write it to a file at the target.
struct BuildSettings {
  // Creates the archive's sink for the narrow-encoded target path, or returns null with errno telling
  // why (as mpq::createFileSink does). Empty: mpq::createFileSink.
  std::function<std::unique_ptr<mpq::ArchiveSink>(const char* path, const mpq::SinkOptions& options)>
      sinkFactory;
  unsigned workerThreads = 0;  // threads that compress and encrypt; 0: one per hardware thread
  ArchiveFormat format;        // the games the archive is for, and whether it has "(attributes)"
  // Reads every file of the complete archive back, before it takes the target's name, and compares it
  // with what was added; one that differs ends the build with NotVerified.
  bool verify = true;
  // The caller stops the build by requesting a stop of this token's source, from any thread: the build
  // then ends with BuildError::Cancelled within milliseconds of work (it is looked at between entries,
  // between the sectors handed to the compressors, between the pieces of a large entry read from the
  // ZIP, and between the stretches read back), its threads joined and its archive abandoned: any file at
  // the target is unchanged and nothing is left behind. With a token that can be stopped, a deflated
  // entry of 16 MiB or more is inflated piece by piece, somewhat slower than whole. Default (no source):
  // the build runs to its end.
  std::stop_token stop = {};
  // When set, asked on the build's thread once the complete archive is written (and, with `verify`, has
  // read back as added), just before it takes the target's name; it may block, for as long as the caller
  // needs to decide. False ends the build with BuildError::Cancelled: any file at the target is
  // unchanged and nothing is left behind. Never asked when the build ends before that point.
  std::function<bool()> mayTakeName = {};
};

// What BuildMpqArchive is asked to build.
struct BuildRequest {
  // Where the files come from; when null, the ZIP at `zipPath` with its `fileEntries`. Not copied: it
  // must outlive the build.
  const FileSource* source = nullptr;
  std::u16string zipPath;  // the ZIP the file entries were listed from
  // Its file entries, as SelectFileEntries picks them from the catalogue; the hash table is sized for
  // all of them. Not copied: they must outlive the build.
  std::span<const zip::ZipEntry> fileEntries;
  std::u16string mpqPath;   // where the archive goes
  bool mayReplace = false;  // a regular file at `mpqPath` may be replaced
  std::int32_t level = 9;   // the zlib level of the files the format compresses with zlib, 1 to 9
  ProgressSink progress = {};
  BuildSettings settings = {};
};

// Builds a new MPQ archive at `mpqPath` from the file entries listed from the ZIP at `zipPath` (the names
// in backquotes are those of the request's fields): every
// stored or deflated entry is read whole, checked against its CRC-32 and added as the game of
// `settings.format` reads it (compressed with zlib at `level` or with PKWARE implode, or stored,
// encrypted or not, by the file's extension), then a "(listfile)" names every file added, in adding
// order. Where the format has it, or `settings.format.attributes` asks, an "(attributes)" follows with
// the CRC32, MD5 and ZIP time (zip::modificationTimeOf, of the entry's local header) of every file.
// An entry whose local header starts in the bytes an earlier entry read whole really uses (from its
// local header to where its data ends) is skipped unread, and so is one whose data would run into them;
// an entry found damaged keeps only its local header, so that a size that lies costs no other entry
// its place.
// A regular file at `mpqPath` is replaced only when `mayReplace`, and only once the new archive is
// complete; without it, a file found there, or one that appears while the archive is built, ends the
// build with ArchiveExists. Anything else at `mpqPath` (a folder, a pipe, a device) is never replaced.
// It throws nothing: whatever unforeseen goes wrong inside it ends the build with Internal, its text in
// BuildOutcome::internalError, the target as it was and nothing left behind.
// A failure to read the ZIP (ZipUnreadable) or to find memory (OutOfMemory), wherever it happens, ends
// the build and leaves the target as it was and no temporary file behind: no file is ever left out for
// want of memory. `progress` hears of each entry after its data has been read in full and
// before it is added, and of the end; Progress::total is the count of `fileEntries`. A file the archive
// writer refuses is skipped with the writer's reason; a write that fails ends the build with
// ArchiveNotWritten and the system's reason. A file that would carry the archive past the largest its
// format's games load is skipped as ArchiveFull; more file entries than mostFilesFor(settings.format) end the
// build with TooManyFiles before anything is read or created. With `settings.verify`, the complete archive is
// read back from where it was written (a file from the disk, never mapped: a file cut short meanwhile is a
// difference, not a crash), on as many threads as compressed it, before it takes the target's name: every
// file by its archived name, every byte of it decoded, its size and CRC-32 against the ZIP's, the
// "(listfile)" text exactly and, where written, the whole "(attributes)" against the records (CRC-32, MD5,
// time) made of what was added; `progress` hears of it as Stage::Verifying. Between those reports, `progress`
// hears of the bytes done (Progress::bytesOnly) on the calling thread. `settings.stop`, once requested, ends
// the build with Cancelled (see BuildSettings), and so does `settings.mayTakeName` answering false. In the
// War3Map format the archive starts with a Warcraft III map header of 512 bytes, and the MPQ header follows
// at offset 512: its values are read, before the archive is opened, from the first file entries archived as
// "war3map.w3i" and "war3map.wts" (ASCII case ignored), as mapHeaderFor (in war3map_header.h) makes them. A
// ZIP without a readable "war3map.w3i" gives the archive without the header; BuildOutcome::mapHeaderNote
// tells why. The outcome tells, whatever the result, what became of every entry the build reached
// (BuildOutcome::entries: the compression and block flags each file was written with, and its size in
// the archive once the archive is complete), the hash table size and whether the read-back passed, for a
// report of the conversion.
// With a `source` (a folder's files, file_source.h), the files come from it and are judged, read, added
// and read back by the same rules, its entries in its order: what it leaves out before reading (a
// symbolic link, a pipe) is skipped with its reason, its CRC-32s are those computed as it read, its times
// those it gives, and a file that changed while it was read ends the build with SourceChanged.
BuildOutcome BuildMpqArchive(const BuildRequest& request) noexcept;

}  // namespace ferrule::convert
