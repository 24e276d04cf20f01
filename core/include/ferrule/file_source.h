#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/zip_catalogue.h"

// Where the files of a conversion come from: a ZIP's file entries or a folder's files. The conversion,
// --check and the map header read every source through this one interface and never ask its kind.
namespace ferrule::convert {

// How the reading of one entry ended.
enum class EntryReadEnd : std::uint8_t {
  Read,              // every byte was handed over, and they are the entry's as listed
  Skipped,           // the entry is left out for `skip` (damaged, too large, not a regular file, ...)
  SourceUnreadable,  // the source failed to read (a read error, the ZIP cut short): no verdict on the
                     // entry, but the end of the caller's work
  Changed,           // a folder's file changed while it was read (its size or time, or it read short or
                     // long): the bytes handed over are no one version of it; the caller's work ends
  OutOfMemory,       // no memory to read it: the end of the caller's work, never a reason to skip
  Stopped,           // the stop token was requested while a large entry was read
};

struct EntryReadResult {
  EntryReadEnd end = EntryReadEnd::Read;
  SkipReason skip = SkipReason::Unreadable;  // with Skipped
  int systemError = 0;                       // with Skipped or SourceUnreadable: an errno value, or 0
  std::uint32_t crc32 = 0;                   // with Read: the CRC-32 of the bytes, checked or computed
  // With Read, when the reading was asked for times: when the file was last changed, in seconds since
  // 1970-01-01 UTC; nothing when the source does not tell.
  std::optional<std::int64_t> modificationTime;
};

// Takes an entry's bytes as they are read, a piece at a time, in order; false asks for no more (the
// reading then ends Stopped).
using EntryPieces = std::function<bool(std::span<const std::uint8_t> piece)>;

// One pass over a source's entries, in increasing index order, each asked once, on one thread at a
// time. A source may keep state across the pass (which bytes of a ZIP earlier entries used).
class EntryReading {
 public:
  virtual ~EntryReading() = default;
  // Reads entry `index`, handing its bytes to `pieces`. An entry of `sizeLimit` bytes or more is
  // skipped as TooLarge unread. With a stop that can be requested, a large entry's reading looks at
  // `stop` between its pieces.
  virtual EntryReadResult read(std::size_t index, std::uint64_t sizeLimit, const EntryPieces& pieces,
                               std::stop_token stop) = 0;
};

// The files of a conversion, as a list of entries by index, from 0.
class FileSource {
 public:
  virtual ~FileSource() = default;

  // How many entries the source lists; the hash table is sized for all of them.
  virtual std::size_t count() const = 0;
  // Entry `index`'s name as the source gives it, "/" between its parts, in the narrow encoding's UTF-16
  // (narrow_text.h): its bytes are kept. The name in the archive is archivedNameFor of it.
  virtual std::u16string name(std::size_t index) const = 0;
  // Its size as listed, in bytes.
  virtual std::uint64_t size(std::size_t index) const = 0;
  // Its size as stored in the source where that differs (a ZIP's compressed size), else its size.
  virtual std::uint64_t storedSize(std::size_t index) const { return size(index); }
  // Its CRC-32 when the listing gives one (a ZIP's); a folder's is known once the file is read.
  virtual std::optional<std::uint32_t> listedCrc32(std::size_t index) const = 0;
  // Why the source alone leaves entry `index` out before reading it (a ZIP's unreadable record, a
  // folder's symbolic link), with the system's reason where it has one; nothing otherwise. The rules
  // every archive applies to names come on top (verdictBeforeReading).
  virtual std::optional<SkipReason> listingVerdict(std::size_t index, int& systemError) const = 0;
  // How messages name the source: "the ZIP", "the folder".
  virtual std::string_view describedAs() const = 0;
  // Whether the source is still there to be read: false when a ZIP is gone.
  virtual bool stillThere() const = 0;
  // Starts a pass over the entries. `wantTimes`: each entry read tells its time. `stoppable`: a large
  // entry is read so that a stop ends it within milliseconds, at some cost in speed. Null when the
  // source cannot be read at all (a ZIP no longer readable as one). May throw std::bad_alloc.
  virtual std::unique_ptr<EntryReading> startReading(bool wantTimes, bool stoppable) const = 0;
};

// What a conversion makes of one entry before reading any data: left out for `skip` (with the system's
// reason where the source has one), or, for DuplicateName, because the earlier entry `takenBy` gives the
// same archived name; to be read when `skip` is empty.
struct ListedVerdict {
  std::optional<SkipReason> skip;
  int systemError = 0;
  std::optional<std::size_t> takenBy;
};

// The verdict on every entry of `source`, in entry order, by the rules a conversion follows before it
// reads (its listing, the rules on names, the first entry of a name takes it), as a listing shows what a
// conversion would add. An entry found damaged when read would leave its name to a later one: only a
// conversion tells that. May throw std::bad_alloc.
std::vector<ListedVerdict> verdictsBeforeReading(const FileSource& source);

// The source of the file entries of the ZIP at `zipPath` (SelectFileEntries' entries); `fileEntries`
// are not copied and must outlive it.
std::unique_ptr<FileSource> zipFileSource(const std::u16string& zipPath,
                                          std::span<const zip::ZipEntry> fileEntries);

// Why a folder could not be listed.
enum class FolderListError {
  None,
  Missing,      // nothing at the path
  NotAFolder,   // a file, pipe or device at the path
  Unreadable,   // the folder itself cannot be opened or read (`systemError` says why)
  OutOfMemory,  // no memory for the list
};

struct FolderListing {
  FolderListError error = FolderListError::None;
  int systemError = 0;
  std::unique_ptr<FileSource> source;  // with None
};

// Lists every regular file under the folder at `folderPath` (a trailing "/" changes nothing), at any
// depth, each named by its path relative to the folder with "/" between the parts, the names' bytes as
// the file system holds them, ordered by the bytes of their archived names. Symbolic links, devices,
// pipes and sockets are listed to be skipped, unfollowed; so is a subfolder that cannot be read, with
// the system's reason. A name that matches one of `excludes` (globs over the "/"-separated relative
// name: "*" within a part, "**" across parts), or lies in a folder that matches one, is not listed at
// all. Every folder is opened relative to its parent's descriptor, never following a link; every file
// at reading relative to its folder's, without following a link or waiting on a pipe, and checked to be
// a regular file. Its CRC-32 is computed as it is read; a file whose size or modification time after
// reading differs from what was listed, or that reads short or long, ends the reading as Changed.
FolderListing listFolder(const std::u16string& folderPath, const std::vector<std::string>& excludes = {});

// Whether `relativeName` ("/" between its parts) matches `glob`, as listFolder's `excludes`: the glob's
// parts separated by "/", each matching one part with "*" for any run of bytes within it; a part "**"
// matches any number of parts, none included.
bool globMatches(std::string_view glob, std::string_view relativeName);

}  // namespace ferrule::convert
