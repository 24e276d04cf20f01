#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ferrule/file_source.h"

namespace ferrule::convert {

// What a test puts between the reading of a folder's file and the check that it did not change.
struct FolderSourceHooks {
  // Called with the entry's index once its bytes were read, before its state is looked at again.
  std::function<void(std::size_t index)> afterRead;
};

// listFolder, with `hooks` called as the files are read.
FolderListing listFolderWithHooks(const std::u16string& folderPath, const std::vector<std::string>& excludes,
                                  FolderSourceHooks hooks);

}  // namespace ferrule::convert
