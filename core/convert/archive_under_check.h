#pragma once

#include <string>
#include <vector>

#include "build_limits.h"
#include "ferrule/check_archive.h"
#include "mpq/mpq_archive_bytes.h"

// The check of CheckMpqArchive over any source of the archive's bytes, for the tests to hand it bytes
// that fail to read.
namespace ferrule::convert {

// An archive's bytes as the check reads them, telling why a read failed.
class ArchiveUnderCheck : public mpq::ArchiveBytes {
 public:
  // Why the last read of bytes within size() failed: an errno value, or 0 when the file ended before
  // them (it was cut short since the check began).
  virtual int readFailure() const = 0;
};

// CheckMpqArchive with the archive read from `archive`.
CheckOutcome checkArchiveBytes(const std::u16string& zipPath, const std::vector<zip::ZipEntry>& fileEntries,
                               const ArchiveUnderCheck& archive);
// `streamedFrom`: entries of this size or more are compared a piece at a time, never held whole
// (kStreamedFrom); 0 streams every entry, which must give the same outcome.
CheckOutcome checkArchiveBytes(const FileSource& source, const ArchiveUnderCheck& archive,
                               std::uint64_t streamedFrom = kStreamedFrom);

}  // namespace ferrule::convert
