#pragma once

#include <cstdint>

#include "ferrule/mpq_archive.h"
#include "mpq/mpq_writer.h"

// The archive operations of ferrule/mpq_archive.h with every kind of file the writer stores, and
// "(attributes)", for the conversion.
namespace ferrule::mpq {

// As MpqOpenArchiveForUpdate; when `attributes` (kAttribute* bits) is not 0, the archive ends with an
// "(attributes)" holding those arrays, stored as `attributesFile` says, and the last free slot of the
// hash table is kept for it. Returns 0, with errno 0, for attributes the writer cannot write.
MPQHANDLE MpqOpenArchiveWithAttributes(const char* path, std::uint32_t flags, std::uint32_t hashTableSize,
                                       std::uint32_t attributes, const FileOptions& attributesFile);

// As MpqAddFileFromBufferEx, stored as `options` say (ArchiveWriter::addFile).
std::int32_t MpqAddFileWithOptions(MPQHANDLE archive, const void* buffer, std::uint32_t length,
                                   const char* name, const FileOptions& options);

}  // namespace ferrule::mpq
