#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "ferrule/zip_catalogue.h"
#include "platform/file_buffer.h"

namespace ferrule::zip {

// Why an entry's data could not be read, or Ok.
enum class EntryReadStatus {
  Ok,
  NotReachable,        // no local header of this entry stands where the catalogue places it
  Encrypted,           // the ZIP encrypts the entry; it has no password to give
  MethodNotSupported,  // neither stored nor deflated
  TooLarge,            // larger than the caller's limit
  Damaged,             // the data cannot be inflated, ends short, or lies past the file's end
  ChecksumMismatch,    // the data inflated in full but its CRC-32 differs from the ZIP's
  OutOfMemory,         // there was no memory to hold the entry
  RunsIntoLimit,       // the data would need bytes at or past the limit the caller set for it
  ReadError,           // reading the ZIP failed: the system reported an error, or the file shrank
  Stopped,             // the caller's stop token was set while a large entry was read or inflated
};

// Where one entry's bytes lie in the ZIP file and what they should give.
struct EntryLocation {
  std::uint64_t headerStart = 0;  // absolute offset of its local header
  std::uint64_t dataStart = 0;    // absolute offset of its (compressed) data
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  bool headerFound = false;  // a local header stands at headerStart; dataStart is where its data begins
  LocalHeaderTimes times;    // the times the local header gives, where one was found

  std::uint64_t dataEnd() const { return dataStart + compressedSize; }
};

// Reads whole entries of one ZIP, each at the local header that the catalogue gives for it, without
// searching. Stored and deflated entries are read; the CRC-32 is checked.
class ZipEntryReader {
 public:
  // Opens the ZIP at `narrowPath`; `isOpen()` tells whether it is a regular file whose end records
  // could be found.
  explicit ZipEntryReader(const std::string& narrowPath);
  ~ZipEntryReader();  // closes the ZIP
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  bool isOpen() const;

  // Reads the entry's local header and tells where its data lies, from the header to the data's end.
  // Ok, NotReachable (no local header there, or one with another method or name length), Damaged (the
  // data runs past the file's end) or ReadError. Where a local header was found, `where` tells where it
  // and its data lie, and the times it gives, whatever the result.
  EntryReadStatus locate(const ZipEntry& entry, EntryLocation& where);

  // Reads the entry at `where` whole into `data` (resized to its length), using none of the file's bytes
  // at `dataLimit` or past it: a stretch the caller knows to be another entry's, which this entry's data
  // cannot legitimately run into, so its reading costs no more than the bytes before it. Entries whose
  // size is `sizeLimit` or more are not read. On Ok, `usedEnd` is where the bytes the data really uses
  // end: where a deflate stream ends, which may be short of the catalogue's compressed size, or the
  // stored size, which the CRC-32 proves. RunsIntoLimit where the data would need bytes at `dataLimit`
  // or past it: a stored entry that reaches it, or a deflate stream that could not be inflated short of
  // it. On any status but Ok the content of `data` is unspecified.
  // With a `stop` that can be requested, a deflated entry of kStoppableFrom bytes or more is inflated
  // piece by piece, looking at `stop` between the pieces, and Stopped once it is requested: so that the
  // reading of a large entry ends within milliseconds when the caller stops. Inflating whole, as it is done
  // otherwise, is faster but cannot be stopped.
  EntryReadStatus readEntry(const EntryLocation& where, std::uint64_t sizeLimit, std::uint64_t dataLimit,
                            platform::FileBuffer& data, std::uint64_t& usedEnd, std::stop_token stop = {});

  // Takes an entry's content a piece at a time; false asks for no more.
  using Pieces = std::function<bool(std::span<const unsigned char> piece)>;

  // Reads the entry at `where` as readEntry() does, with the same limits, statuses and `usedEnd`, but
  // hands its content to `pieces` in order, a piece of at most kPieceSize bytes at a time, holding no more
  // of it, nor of its stored bytes, than a piece: for an entry too large to hold whole. A deflated entry is
  // inflated with zlib, a piece at a time. The verdict comes at the end: with any status but Ok, the
  // pieces handed over are not the entry's (its stream damaged or cut short, or a CRC-32 that fails), and
  // the caller gives them up. No piece ever takes the content past the size the catalogue gives. Stopped
  // when `pieces` returned false or `stop` was requested between two pieces.
  EntryReadStatus readEntryInPieces(const EntryLocation& where, std::uint64_t sizeLimit,
                                    std::uint64_t dataLimit, const Pieces& pieces, std::uint64_t& usedEnd,
                                    std::stop_token stop = {});

  static constexpr std::size_t kPieceSize = std::size_t{1} << 20;

  static constexpr std::uint64_t kStoppableFrom = std::uint64_t{16} << 20;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace ferrule::zip
