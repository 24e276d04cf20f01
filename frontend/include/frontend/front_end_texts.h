#pragma once

#include <cstdint>
#include <string>

#include "frontend/zip_file_entries.h"

// The texts the window and the command line both show, and the settings both convert with.
namespace ferrule::frontend {

// The count line once a ZIP is opened: "Found (3) files inside this ZIP."
std::string foundFilesText(std::int32_t fileCount);

// What is said of a ZIP that cannot be read, or that holds no entries.
inline constexpr const char* kUnreadableZipText = "ERROR: Opened the ZIP but didn't found valid files on it.";

// Why a ZIP could not be opened, as the command line says it after the ZIP's name, the same whether it
// was to be listed or converted: "the ZIP file does not exist", "this is a folder, not a ZIP file", ...
// A regular file that is not a ZIP gets kUnreadableZipText. Null for Opened.
const char* zipNotOpenedText(ZipOpenStatus status);

// What the command line says when memory runs out.
inline constexpr const char* kOutOfMemoryText =
    "there was not enough memory to finish; any earlier archive there is unchanged";

// The zlib level every file of an archive is compressed at.
inline constexpr std::int32_t kCompressionLevel = 9;

}  // namespace ferrule::frontend
