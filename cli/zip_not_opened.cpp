/*
 * Maps each ZIP opening status to an exit status and prints the reason on err, so --list and a
 * conversion report a ZIP that could not be opened in the same way.
 */
#include "zip_not_opened.h"

#include "exit_status.h"
#include "frontend/front_end_texts.h"

namespace ferrule::cli {

int exitStatusFor(frontend::ZipOpenStatus status) {
  switch (status) {
    case frontend::ZipOpenStatus::Opened:
      return kAllAdded;
    case frontend::ZipOpenStatus::Missing:
      return kInputMissing;
    case frontend::ZipOpenStatus::Folder:
    case frontend::ZipOpenStatus::NotAFile:
    case frontend::ZipOpenStatus::Unreadable:
    case frontend::ZipOpenStatus::NoEntries:
      return kInputUnreadable;
    case frontend::ZipOpenStatus::OutOfMemory:
      return kOutOfMemory;
  }
  // A status outside the cases above falls back to kInputUnreadable.
  return kInputUnreadable;
}

int reportZipNotOpened(const std::string& zipPath, frontend::ZipOpenStatus status, std::FILE* err) {
  const char* text = frontend::zipNotOpenedText(status);
  // When zipNotOpenedText gives no text, the line still names the ZIP, with an empty reason after
  // the colon.
  std::fprintf(err, "ferrule-convert: %s: %s\n", zipPath.c_str(), text != nullptr ? text : "");
  return exitStatusFor(status);
}

}  // namespace ferrule::cli
