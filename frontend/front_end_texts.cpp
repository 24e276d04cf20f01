#include "frontend/front_end_texts.h"

namespace ferrule::frontend {

std::string foundFilesText(std::int32_t fileCount) {
  return "Found (" + std::to_string(fileCount) + ") files inside this ZIP.";
}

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
      return kUnreadableZipText;
    case ZipOpenStatus::OutOfMemory:
      return "there was not enough memory to read the ZIP's catalogue";
  }
  return kUnreadableZipText;
}

}  // namespace ferrule::frontend
