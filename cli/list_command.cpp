#include "list_command.h"

#include <cstdint>
#include <string>
#include <vector>

#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"

namespace ferrule::cli {
namespace {

constexpr const char* kUnreadableText = "ERROR: Opened the ZIP but didn't found valid files on it.";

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

// The stored bytes, except that control characters become '?': a name is untrusted input, and a line
// break or a terminal escape sequence in it would break the one-line-per-file listing or drive the
// terminal.
std::string printableName(const std::u16string& name) {
  std::string bytes = platform::toNarrow(name);
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return bytes;
}

}  // namespace

int listZip(const std::string& zipPath, std::FILE* out, std::FILE* err) {
  std::u16string path = platform::fromNarrow(zipPath);
  std::vector<zip::ZipEntry> allEntries;
  if (zip::ListZipEntries(path, allEntries) <= 0) {
    std::fprintf(err, "%s\n", kUnreadableText);
    return 1;
  }
  std::vector<zip::ZipEntry> fileEntries;
  const std::int32_t fileCount = zip::SelectFileEntries(allEntries, fileEntries);
  for (const zip::ZipEntry& entry : fileEntries) {
    std::fprintf(out, "%12u  %-9s %s\n", static_cast<std::uint32_t>(entry.Info.uncompressed_size),
                 methodText(entry.Info.compression_method).c_str(), printableName(entry.EntryName).c_str());
  }
  std::fprintf(out, "Found (%d) files inside this ZIP.\n", static_cast<int>(fileCount));
  return 0;
}

}  // namespace ferrule::cli
