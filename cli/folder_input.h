#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/file_source.h"

// A folder given where a ZIP may be: how ferrule-convert tells one, lists it and names its failures.
namespace ferrule::cli {

// Whether `path` (narrow encoding) names a folder, or a link to one.
bool isFolderInput(const std::string& path);

// kUsage, told on `err`, when `excludes` are given and one of `inputs` is not a folder: they leave out
// only a folder's files, and a ZIP converted whole after the user asked to leave files out would be a
// quiet surprise. kAllAdded otherwise.
int refuseExcludesOutsideFolders(const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& excludes, std::FILE* err);

// Lists the folder at `folderPath` (narrow encoding) into `source`, leaving out what `excludes` match.
// Returns kAllAdded, or the status of a folder that cannot be listed, told on `err` with the reason:
// kInputMissing, kInputUnreadable (a file, pipe or device, or no permission) or kOutOfMemory.
int listFolderInput(const std::string& folderPath, const std::vector<std::string>& excludes,
                    std::unique_ptr<convert::FileSource>& source, std::FILE* err);

}  // namespace ferrule::cli
