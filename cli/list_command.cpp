#include "list_command.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "printable_name.h"

namespace ferrule::cli {
namespace {

std::string methodText(std::int32_t method) {
  switch (method) {
    case 0:
      return "stored";
    case 8:
      return "deflated";
    default:
      return "method " + std::to_string(method);
  }
}

}  // namespace

int listZip(const std::string& zipPath, std::FILE* out, std::FILE* err) {
  std::error_code error;
  if (std::filesystem::is_directory(zipPath, error)) {
    std::fprintf(err, "ferrule-convert: %s: is a folder, not a ZIP file\n", zipPath.c_str());
    return kInputUnreadable;
  }
  std::u16string path = platform::fromNarrow(zipPath);
  std::vector<zip::ZipEntry> allEntries;
  if (zip::ListZipEntries(path, allEntries) <= 0) {
    std::fprintf(err, "%s\n", kUnreadableZipText);
    return kInputUnreadable;
  }
  std::vector<zip::ZipEntry> fileEntries;
  const std::int32_t fileCount = zip::SelectFileEntries(allEntries, fileEntries);
  if (fileCount < 0) {
    std::fprintf(err, "ferrule-convert: %s: %s\n", zipPath.c_str(), kOutOfMemoryText);
    return kOutOfMemory;
  }
  for (const zip::ZipEntry& entry : fileEntries) {
    std::fprintf(out, "%12llu  %-9s %s\n", static_cast<unsigned long long>(entry.uncompressedSize),
                 methodText(entry.Info.compression_method).c_str(), printableName(entry.EntryName).c_str());
  }
  std::fprintf(out, "Found (%d) files inside this ZIP.\n", static_cast<int>(fileCount));
  return kAllAdded;
}

}  // namespace ferrule::cli
