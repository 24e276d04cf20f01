#pragma once

#include <cstdint>

// The compression methods a ZIP entry's records name (ZipFileInfo::compression_method, and the method
// field of its local header) that Ferrule reads; any other is refused as not supported.
namespace ferrule::zip {

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;

}  // namespace ferrule::zip
