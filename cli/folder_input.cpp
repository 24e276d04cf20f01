/*
 * Decides whether an input path is a folder, refuses --exclude when any input is not one, and
 * turns a folder listing into a FileSource or into a reason and an exit status. main runs the
 * refusal before any input is read, so a run that mixes ZIPs with --exclude does nothing. Each
 * failed listing is told on err after the folder's path as the user gave it.
 */
#include "folder_input.h"

#include "exit_status.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "frontend/front_end_texts.h"

namespace ferrule::cli {

bool isFolderInput(const std::string& path) {
  return platform::pathKind(platform::fromNarrow(path)) == platform::PathKind::Folder;
}

int refuseExcludesOutsideFolders(const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& excludes, std::FILE* err) {
  // Without excludes every input is allowed, folder or ZIP, and no path is looked at.
  if (excludes.empty()) return kAllAdded;
  for (const std::string& input : inputs) {
    // The first input that is not a folder ends the check, so only that one is named even when
    // several are ZIPs.
    if (isFolderInput(input)) continue;
    std::fprintf(err,
                 "ferrule-convert: %s: not a folder; --exclude leaves out files of a folder only, so nothing "
                 "was done\n",
                 input.c_str());
    return kUsage;
  }
  return kAllAdded;
}

int listFolderInput(const std::string& folderPath, const std::vector<std::string>& excludes,
                    std::unique_ptr<convert::FileSource>& source, std::FILE* err) {
  convert::FolderListing listing = convert::listFolder(platform::fromNarrow(folderPath), excludes);
  switch (listing.error) {
    case convert::FolderListError::None:
      // Only success replaces `source`; on each failure the caller's pointer is left as it was.
      source = std::move(listing.source);
      return kAllAdded;
    case convert::FolderListError::Missing:
      std::fprintf(err, "ferrule-convert: %s: %s\n", folderPath.c_str(),
                   frontend::folderNotOpenedText(listing.error, listing.systemError).c_str());
      return kInputMissing;
    case convert::FolderListError::NotAFolder:
    case convert::FolderListError::Unreadable:
      std::fprintf(err, "ferrule-convert: %s: %s\n", folderPath.c_str(),
                   frontend::folderNotOpenedText(listing.error, listing.systemError).c_str());
      return kInputUnreadable;
    case convert::FolderListError::OutOfMemory:
      std::fprintf(err, "ferrule-convert: %s: %s\n", folderPath.c_str(), frontend::kOutOfMemoryText);
      return kOutOfMemory;
  }
  // Reached only with a FolderListError outside the cases above; it is counted as unreadable and
  // nothing is printed.
  return kInputUnreadable;
}

}  // namespace ferrule::cli
