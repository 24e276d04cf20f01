/*
 * Turns build outcomes, folder listing errors, drop refusals and ZIP open statuses into the
 * messages the front end shows.
 */
#include "frontend/front_end_texts.h"

#include <algorithm>
#include <cstdint>

#include "ferrule/system_reason.h"

namespace ferrule::frontend {
namespace {

// A regular file that could not be read as a ZIP: the reader cannot tell a file of another kind from a
// damaged ZIP, nor, once it has been refused, one it may not read.
constexpr const char* kNotAZipText = "this is not a ZIP file, or it is damaged or cannot be read";

}  // namespace

// Each warning is added only for a nonzero system error code, owner first and then permissions, so
// an empty vector means nothing to warn about.
std::vector<std::string> placementWarnings(const convert::BuildOutcome& outcome) {
  std::vector<std::string> warnings;
  if (outcome.ownerNotKept != 0) {
    warnings.push_back("its owner could not be kept: " + platform::systemReason(outcome.ownerNotKept));
  }
  if (outcome.modeNotKept != 0) {
    warnings.push_back("its permissions could not be kept, so only its owner may read it: " +
                       platform::systemReason(outcome.modeNotKept));
  }
  return warnings;
}

std::string foundFilesText(std::int32_t fileCount, InputKind kind) {
  return "Found (" + std::to_string(fileCount) + ") files inside this " +
         (kind == InputKind::Folder ? "folder." : "ZIP.");
}

// Clamped to INT32_MAX so that a count above 2^31-1 does not wrap to a negative value.
std::int32_t listedFileCount(const convert::FileSource& source) {
  return static_cast<std::int32_t>(std::min<std::size_t>(source.count(), INT32_MAX));
}

std::string notOpenedText(std::string_view reason) { return "Not opened: " + std::string(reason); }

// None gives an empty text. Unreadable falls through to the shared tail, where a systemError of 0
// gives just "the folder cannot be read" with no reason after it.
std::string folderNotOpenedText(convert::FolderListError error, int systemError) {
  switch (error) {
    case convert::FolderListError::None:
      return {};
    case convert::FolderListError::Missing:
      return "the folder does not exist";
    case convert::FolderListError::NotAFolder:
      return "this is no longer a folder";
    case convert::FolderListError::Unreadable:
      break;
    case convert::FolderListError::OutOfMemory:
      return "there was not enough memory to list the folder";
  }
  return "the folder cannot be read" + systemReasonSuffix(systemError);
}

std::string systemReasonSuffix(int systemError) {
  if (systemError == 0) return {};
  return ": " + platform::systemReason(systemError);
}

// The return after the switch covers a value outside the listed refusals.
const char* dropRefusedText(DropRefusal refusal) {
  switch (refusal) {
    case DropRefusal::Missing:
      return "the dropped file no longer exists";
    case DropRefusal::NotAFile:
      return "this is a pipe, socket or device, not a ZIP file or a folder";
    case DropRefusal::ZipsAndFolders:
      return "files and folders were dropped together: drop one ZIP file or one folder";
  }
  return "the dropped file no longer exists";
}

// Null only for Opened; a value outside the enumerators gets the not-a-ZIP text.
const char* zipNotOpenedText(ZipOpenStatus status) {
  switch (status) {
    case ZipOpenStatus::Opened:
      return nullptr;
    case ZipOpenStatus::Missing:
      return "the ZIP file does not exist";
    case ZipOpenStatus::Folder:
      return "this is a folder, not a ZIP file";
    case ZipOpenStatus::NotAFile:
      return "this is a pipe, socket or device, not a ZIP file";
    case ZipOpenStatus::Unreadable:
      return kNotAZipText;
    case ZipOpenStatus::NoEntries:
      return "the ZIP holds no file entries";
    case ZipOpenStatus::OutOfMemory:
      return "there was not enough memory to read the ZIP's catalogue";
  }
  return kNotAZipText;
}

}  // namespace ferrule::frontend
