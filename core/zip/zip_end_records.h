#pragma once

#include <cstdint>
#include <optional>

#include "zip/zip_source.h"

namespace ferrule::zip {

// Where a ZIP's central directory lies, as its end records give it.
struct CatalogueLocation {
  std::uint64_t zipStart = 0;        // absolute offset that the ZIP's own offsets count from
  std::uint64_t directoryStart = 0;  // absolute offset of the first central directory record
  std::uint64_t directorySize = 0;
  std::uint64_t claimedCount = 0;  // the entry count the end records give, which may be wrong

  std::uint64_t directoryEnd() const { return directoryStart + directorySize; }
};

// Finds the end of central directory record (and its ZIP64 form when there is one) and works out where
// the directory lies; done once for each opening of a ZIP. The end record is the last of its signature in
// the file's last 64 KiB and 22 bytes that has room for a whole record. A ZIP64 locator right before
// it, naming the first of one disk, makes the ZIP64 end record right before the locator the one to read,
// when it stands there. Nothing, as for a file that is no ZIP, when there is no end record, when the record
// read counts disks (a disk number other than 0) or gives two entry counts that differ, or when it places the
// directory outside the file. Whatever precedes the offset the records give for the directory is a stub (a
// self-extractor's program, say) that the ZIP's own offsets do not count. Throws std::bad_alloc when there is
// no memory for the window.
std::optional<CatalogueLocation> locateCatalogue(ZipSource& source);

}  // namespace ferrule::zip
