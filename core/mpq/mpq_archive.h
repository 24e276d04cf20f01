#pragma once

#include <cstdint>

#include "mpq/mpq_format.h"

// The archive operations in the shape of a classic C MPQ library: an opaque handle, 0 meaning failure,
// and narrow-encoded paths and names. A shell over ArchiveBuilder (mpq_archive_builder.h), which the
// conversion uses directly; archives opened here go to a file (createFileSink) and are compressed and
// encrypted with one worker thread per hardware thread. Only the calling thread uses them.
namespace ferrule::mpq {

using MPQHANDLE = std::uintptr_t;  // 0: no archive

// Flag words of an added file: the block-table flags of mpq_format.h under the classic names.
inline constexpr std::uint32_t MAFA_COMPRESS = kFileCompress;
inline constexpr std::uint32_t MAFA_ENCRYPT = kFileEncrypted;
inline constexpr std::uint32_t MAFA_MODCRYPTKEY = kFileAdjustKey;
inline constexpr std::int32_t MAFA_COMPRESS_DEFLATE = kCompressionZlib;
inline constexpr std::uint32_t MOAU_CREATE_NEW = 0x00;     // create a new archive where no file is
inline constexpr std::uint32_t MOAU_CREATE_ALWAYS = 0x08;  // create a new archive, replacing any file

// Creates a new, empty archive at `path` with room for `hashTableSize` files (a power of two, 1 to
// 2^26). `flags` is MOAU_CREATE_ALWAYS, which may replace a regular file at `path`, or MOAU_CREATE_NEW,
// which never replaces anything: a file found at `path` now, or one that appears there before the
// archive is complete, makes the open or the close fail with EEXIST. A folder, a pipe, a socket or a
// device at `path` is never replaced. Returns a non-zero handle, or 0 when the archive cannot be
// created; then nothing is left behind. The file at `path` is replaced only when
// MpqCloseUpdatedArchive completes the archive.
//
// Every call that fails sets errno to why: the system's error number, platform::kNotRegularFile for a
// path held by a pipe, a socket or a device, or 0 when the failure was not the
// system's (a refused file, an invalid argument).
MPQHANDLE MpqOpenArchiveForUpdate(const char* path, std::uint32_t flags, std::uint32_t hashTableSize);

// Stores `length` bytes from `buffer` under `name`, compressed with `compressionType`
// (MAFA_COMPRESS_DEFLATE) at `level` (0-9) and encrypted as `flags` asks: MAFA_COMPRESS, with
// MAFA_ENCRYPT and MAFA_MODCRYPTKEY optional, the latter only with the former. The bytes are copied
// before it returns. Returns 1 when the file was added, 0 when it was refused and the archive stays
// valid: a name already present (ASCII case ignored), an empty name or one of 260 bytes or more, a
// full hash table, 2 GiB or more, an archive that would pass 4 GiB. Sectors are written while later
// ones are compressed, so a write failure may show only in a later call; MpqCloseUpdatedArchive then
// returns 0.
std::int32_t MpqAddFileFromBufferEx(MPQHANDLE archive, const void* buffer, std::uint32_t length,
                                    const char* name, std::uint32_t flags, std::uint32_t compressionType,
                                    std::int32_t level);

// Writes the tables and the header, flushes, and releases the handle. Returns 1 when the archive is
// complete on disk, 0 when anything failed.
std::int32_t MpqCloseUpdatedArchive(MPQHANDLE archive, std::uint32_t reserved);

// Releases the handle without completing the archive: whatever is at the archive's path stays as it
// was. For a build that cannot finish as it should.
void MpqAbandonUpdatedArchive(MPQHANDLE archive);

}  // namespace ferrule::mpq
