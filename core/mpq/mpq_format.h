#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Numbers of the MPQ archive format, version 1, with the meaning the format gives them. All on-disk
// integers are little-endian; offsets are relative to the start of the archive header.
namespace ferrule::mpq {

// Archive header (32 bytes at archive start).
inline constexpr std::uint32_t kArchiveSignature = 0x1A51504D;  // "MPQ\x1A"
inline constexpr std::uint32_t kHeaderSize = 0x20;
inline constexpr std::uint16_t kFormatVersion1 = 0;   // 0 means "version 1"
inline constexpr std::uint16_t kSectorSizeShift = 3;  // sector size = 512 << shift
inline constexpr std::uint32_t kSectorSize = 512u << kSectorSizeShift;

// Hash-table and block-table entries are 16 bytes each.
inline constexpr std::uint32_t kTableEntrySize = 16;
inline constexpr std::uint32_t kHashSlotEmpty = 0xFFFFFFFF;  // block index of a never-used slot
inline constexpr std::uint16_t kLocaleNeutral = 0;
inline constexpr std::uint8_t kPlatformDefault = 0;

// Keys of the two tables: the file-key hash of "(hash table)" and of "(block table)".
inline constexpr std::uint32_t kHashTableKey = 0xC3AF3770;
inline constexpr std::uint32_t kBlockTableKey = 0xEC83B3A3;

// A file's sector offset table has one 32-bit entry per sector and one more for the end of its data.
inline constexpr std::uint32_t kSectorOffsetSize = 4;

// Block-table flag bits. A file has at most one of kFileImplode and kFileCompress; with either, its
// data starts with a sector offset table, without both, its sectors are stored as they are.
inline constexpr std::uint32_t kFileImplode = 0x00000100;    // compressed sectors are bare DCL streams
inline constexpr std::uint32_t kFileCompress = 0x00000200;   // sectors carry a compression-mask byte
inline constexpr std::uint32_t kFileEncrypted = 0x00010000;  // sectors and sector table encrypted
inline constexpr std::uint32_t kFileAdjustKey = 0x00020000;  // key mixed with block offset and file size
inline constexpr std::uint32_t kFileExists = 0x80000000;     // without it the block is invisible

// First byte of a compressed sector: which methods were applied.
inline constexpr std::uint8_t kCompressionZlib = 0x02;
inline constexpr std::uint8_t kCompressionPkware = 0x08;  // PKWARE DCL implode

// The archive's own files, whose names no other file may take (compared with ASCII case ignored, as
// readers look names up): the names of every file, one a line; what "(attributes)" below describes; and
// a signature, which readers check where they find one.
inline constexpr char kListFileName[] = "(listfile)";
inline constexpr char kAttributesName[] = "(attributes)";
inline constexpr char kSignatureName[] = "(signature)";
inline constexpr std::string_view kReservedNames[] = {kListFileName, kAttributesName, kSignatureName};

// "(attributes)": a version, the flags of the arrays that follow, then one array per flag, each with
// one element per block: CRC32 (u32), FILETIME (u64), MD5 (16 bytes), all of the uncompressed data.
inline constexpr std::uint32_t kAttributesVersion = 100;
inline constexpr std::uint32_t kAttributeCrc32 = 0x1;
inline constexpr std::uint32_t kAttributeFileTime = 0x2;
inline constexpr std::uint32_t kAttributeMd5 = 0x4;
inline constexpr std::uint32_t kAttributesAll = kAttributeCrc32 | kAttributeFileTime | kAttributeMd5;

// Limits of version 1: 32-bit offsets, and readers that ignore files with bit 31 of the size set.
inline constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFFull;  // header start to end of block table
inline constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFFull;
inline constexpr std::size_t kMaxNameLength = 259;  // MAX_PATH of 260, with its NUL

}  // namespace ferrule::mpq
