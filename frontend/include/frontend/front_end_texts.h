#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "frontend/dropped_input.h"
#include "frontend/zip_file_entries.h"

// The texts the window and the command line both show, and the settings both convert with.
namespace ferrule::frontend {

// The count line once a ZIP is opened: "Found (3) files inside this ZIP.", or a folder: "Found (3) files
// inside this folder."
std::string foundFilesText(std::int32_t fileCount, InputKind kind = InputKind::Zip);

// The count a front end gives of a folder's files: every file listed (FileSource::count), the ones a
// conversion will skip included, as a ZIP's count includes its entries that will be skipped; at most
// INT32_MAX.
std::int32_t listedFileCount(const convert::FileSource& source);

// The window's status line after an open that failed for `reason`: "Not opened: " and the reason.
std::string notOpenedText(std::string_view reason);

// What the window's count line says of a ZIP that could not be opened (but for want of memory).
inline constexpr const char* kUnreadableZipText = "ERROR: Opened the ZIP but didn't found valid files on it.";

// Why a ZIP could not be opened, one text for each cause, the same in both front ends: the command line
// says it after the ZIP's name, whether the ZIP was to be listed or converted, and the window in its
// status line. "the ZIP file does not exist", "this is a folder, not a ZIP file", "this is not a ZIP
// file, ...", "the ZIP holds no file entries", ... Null for Opened.
const char* zipNotOpenedText(ZipOpenStatus status);

// ": " and the system's reason for `systemError`, or nothing when it is 0: what follows a reason both
// front ends give ("the folder cannot be read: Permission denied", a skipped file's reason).
std::string systemReasonSuffix(int systemError);

// Why a folder could not be listed, the same in both front ends: "the folder does not exist", "this is no
// longer a folder", "the folder cannot be read: Permission denied" (the system's reason after it, where
// there is one), "there was not enough memory to list the folder". Empty for None.
std::string folderNotOpenedText(convert::FolderListError error, int systemError);

// Why a drop opens nothing: "the dropped file no longer exists", "this is a pipe, socket or device, not a
// ZIP file or a folder", "files and folders were dropped together: drop one ZIP file or one folder".
const char* dropRefusedText(DropRefusal refusal);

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
