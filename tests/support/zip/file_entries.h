#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"

namespace ferrule::testing {

// The file entries of the ZIP at `path`, as the front ends keep them after opening it: ListZipEntries,
// then SelectFileEntries. Empty when the ZIP cannot be listed or holds no entries.
inline std::vector<zip::ZipEntry> fileEntriesOf(const std::filesystem::path& path) {
  std::u16string listed = platform::fromNarrow(path.string());
  std::vector<zip::ZipEntry> all;
  std::vector<zip::ZipEntry> files;
  if (zip::ListZipEntries(listed, all) <= 0) return {};
  zip::SelectFileEntries(all, files);
  return files;
}

}  // namespace ferrule::testing
