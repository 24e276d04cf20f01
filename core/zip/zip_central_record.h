#pragma once

#include <cstdint>

#include "ferrule/zip_catalogue.h"
#include "zip/zip_end_records.h"
#include "zip/zip_source.h"

namespace ferrule::zip {

// What stands at an offset inside the central directory.
enum class RecordRead {
  Read,       // a whole record
  Broken,     // a record's signature (or bytes that cannot be read), but no whole record
  NotRecord,  // bytes that are not a record: the directory ends before them
};

// Decodes the central directory record at absolute `offset`, the catalogue's entry number `number`, into
// `entry`, every field of it, reading its bytes once through the source's window. A record is only what
// starts with its signature; one that does but runs past the directory's end, or whose bytes cannot be
// read, is Broken. On Read, `size` is the record's length on disk; on any other result `entry` is
// untouched. Throws std::bad_alloc when there is no memory for the window or the texts.
RecordRead readRecord(ZipSource& source, const CatalogueLocation& catalogue, std::uint64_t offset,
                      std::uint64_t number, ZipEntry& entry, std::uint64_t& size);

}  // namespace ferrule::zip
