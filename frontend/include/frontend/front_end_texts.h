#pragma once

#include <cstdint>
#include <string>

// The texts the window and the command line both show, and the settings both convert with.
namespace ferrule::frontend {

// The count line once a ZIP is opened: "Found (3) files inside this ZIP."
std::string foundFilesText(std::int32_t fileCount);

// What is said of a ZIP that cannot be read, or that holds no entries.
inline constexpr const char* kUnreadableZipText = "ERROR: Opened the ZIP but didn't found valid files on it.";

// What the command line says when memory runs out.
inline constexpr const char* kOutOfMemoryText =
    "there was not enough memory to finish; any earlier archive there is unchanged";

// The zlib level every file of an archive is compressed at.
inline constexpr std::int32_t kCompressionLevel = 9;

}  // namespace ferrule::frontend
