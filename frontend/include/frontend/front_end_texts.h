#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ferrule/convert.h"
#include "frontend/zip_file_entries.h"

// The texts the window and the command line both show, and the settings both convert with.
namespace ferrule::frontend {

// The count line once a ZIP is opened: "Found (3) files inside this ZIP."
std::string foundFilesText(std::int32_t fileCount);

// What the window's count line says of a ZIP that could not be opened (but for want of memory).
inline constexpr const char* kUnreadableZipText = "ERROR: Opened the ZIP but didn't found valid files on it.";

// Why a ZIP could not be opened, one text for each cause, the same in both front ends: the command line
// says it after the ZIP's name, whether the ZIP was to be listed or converted, and the window in its
// status line. "the ZIP file does not exist", "this is a folder, not a ZIP file", "this is not a ZIP
// file, ...", "the ZIP holds no file entries", ... Null for Opened.
const char* zipNotOpenedText(ZipOpenStatus status);

// What an archive that took its name could not be given of the file it replaced, one warning each:
// "its owner could not be kept: Operation not permitted", "its permissions could not be kept, so only
// its owner may read it: Operation not permitted". Empty when there is nothing to say.
std::vector<std::string> placementWarnings(const convert::BuildOutcome& outcome);

// What the command line says when memory runs out.
inline constexpr const char* kOutOfMemoryText =
    "there was not enough memory to finish; any earlier archive there is unchanged";

// The zlib level every file of an archive is compressed at.
inline constexpr std::int32_t kCompressionLevel = 9;

}  // namespace ferrule::frontend
