// Feeds arbitrary bytes to the whole conversion as a ZIP file: the catalogue is listed, every file entry
// is read, checked and added to an archive that is written nowhere, in one of the game formats (picked by
// the input's length, so that the bytes stay the ZIP's and every format, each with its own compression,
// is reached).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/game_format.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "fuzz_zip_file.h"
#include "mpq/mpq_sink.h"
#include "mpq/mpq_test_sinks.h"

namespace {

// Every archive of the run is kept in memory, so that it is read back before it would take its name,
// written by one worker thread in the format that the input's length picks, with or without
// "(attributes)".
ferrule::convert::BuildSettings inMemory(std::size_t inputSize) {
  const auto formats = ferrule::convert::gameFormatNames();
  const ferrule::convert::ArchiveFormat format{formats[inputSize % formats.size()].format,
                                               inputSize / formats.size() % 2 == 1};
  return {[](const char*, const ferrule::mpq::SinkOptions&) -> std::unique_ptr<ferrule::mpq::ArchiveSink> {
            return std::make_unique<ferrule::testing::MemorySink>(
                std::make_shared<ferrule::testing::MemoryArchive>());
          },
          1, format};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string path = ferrule::fuzz::zipFileHolding(data, size);
  std::vector<ferrule::zip::ZipEntry> entries;
  if (ferrule::zip::ListZipEntries(path, entries) <= 0) return 0;
  std::vector<ferrule::zip::ZipEntry> files;
  const std::int32_t fileCount = ferrule::zip::SelectFileEntries(entries, files);

  const auto outcome = ferrule::convert::BuildMpqArchive({.zipPath = path,
                                                          .fileEntries = files,
                                                          .mpqPath = u"/fuzz.mpq",
                                                          .mayReplace = true,
                                                          .level = 1,
                                                          .settings = inMemory(size)});
  // Every file entry is either added or reported, never both and never neither.
  if (outcome.error || outcome.filesAdded + static_cast<std::int64_t>(outcome.skipped.size()) != fileCount) {
    std::abort();
  }
  return 0;
}
