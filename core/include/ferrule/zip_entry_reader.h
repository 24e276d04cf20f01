#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/file_buffer.h"
#include "ferrule/zip_catalogue.h"

namespace ferrule::zip {

// Why an entry's data could not be read, or Ok.
enum class EntryReadStatus {
  Ok,
  NotReachable,        // the entry's catalogue position is unknown or no longer leads to an entry
  Encrypted,           // the ZIP encrypts the entry; it has no password to give
  MethodNotSupported,  // neither stored nor deflated
  TooLarge,            // larger than the caller's limit
  Damaged,             // the data cannot be inflated, or ends short
  ChecksumMismatch,    // the data inflated in full but its CRC-32 differs from the ZIP's
  OutOfMemory,         // there was no memory to hold the entry
};

// Reads whole entries of one ZIP, reaching each one directly by the catalogue position recorded when the
// catalogue was listed. Stored and deflated entries are read; the CRC-32 is checked.
class ZipEntryReader {
 public:
  // Opens the ZIP at `narrowPath`; `isOpen()` tells whether minizip could read it as a ZIP.
  explicit ZipEntryReader(const std::string& narrowPath);
  ~ZipEntryReader();  // closes the ZIP
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  bool isOpen() const;

  // Reads the entry at `position` whole into `data` (resized to its length). Entries whose size is
  // `sizeLimit` or more are not read. On any status but Ok the content of `data` is unspecified.
  EntryReadStatus readEntry(const ZipEntryPosition& position, std::uint64_t sizeLimit,
                            platform::FileBuffer& data);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace ferrule::zip
