// Feeds arbitrary bytes to ListZipEntries as a ZIP file, and the result to SelectFileEntries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "fuzz_zip_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string path = ferrule::fuzz::zipFileHolding(data, size);
  std::vector<ferrule::zip::ZipEntry> entries(1);
  const std::int32_t count = ferrule::zip::ListZipEntries(path, entries);
  if (count < 0) {
    if (entries.size() != 1) std::abort();  // a failure leaves the array alone
    return 0;
  }
  if (entries.size() != static_cast<std::size_t>(count)) std::abort();
  std::vector<ferrule::zip::ZipEntry> files;
  const std::int32_t fileCount = ferrule::zip::SelectFileEntries(entries, files);
  if (fileCount > count) std::abort();
  for (const auto& entry : files) {
    // Every cleaned name is at most 256 bytes and survives the trip back to its bytes.
    const std::string bytes = ferrule::platform::toNarrow(entry.EntryName);
    if (bytes.size() > 256 || ferrule::platform::fromNarrow(bytes) != entry.EntryName) std::abort();
  }
  return 0;
}
