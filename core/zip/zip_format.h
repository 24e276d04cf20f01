#pragma once

#include <cstddef>
#include <cstdint>

#include "ferrule/zip_methods.h"

// Numbers of the ZIP format with the meaning the format gives them: record signatures, the fixed sizes
// of the records, compression methods (those read, from ferrule/zip_methods.h), flag bits and extra-field
// ids. All on-disk integers are
// little-endian.
namespace ferrule::zip {

// Records and their fixed parts, without names, extra fields and comments.
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::uint64_t kLongestComment = 0xFFFF;  // the end record's comment length is 16-bit

// General-purpose flag bits; the compression methods are in ferrule/zip_methods.h.
inline constexpr std::uint16_t kEncryptedFlag = 0x1;

// Extra fields.
inline constexpr std::uint64_t kUnsetField = 0xFFFFFFFF;  // a 32-bit field whose value is in the ZIP64 extra
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kExtendedTimestampId = 0x5455;
inline constexpr unsigned kHasModificationTime = 0x01;  // flag bit of an extended timestamp

}  // namespace ferrule::zip
