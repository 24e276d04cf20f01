// Feeds arbitrary bytes to the whole conversion as a ZIP file: the catalogue is listed, every file entry
// is read, checked and added to an archive that is written nowhere.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/mpq_sink.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"

namespace {

// Takes the archive's bytes and forgets them.
class DiscardingSink final : public ferrule::mpq::ArchiveSink {
 public:
  bool writeAt(std::uint64_t, std::span<const std::uint8_t>) override { return true; }
  bool commit() override { return true; }
};

int archiveFile() {
  static const int fd = [] {
    ferrule::mpq::setWorkerThreadCount(1);
    ferrule::mpq::setArchiveSinkFactory([](const char*) { return std::make_unique<DiscardingSink>(); });
    return memfd_create("fuzz.zip", 0);
  }();
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = archiveFile();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  std::u16string path = ferrule::platform::fromNarrow("/proc/self/fd/" + std::to_string(fd));
  std::vector<ferrule::zip::ZipEntry> entries;
  if (ferrule::zip::ListZipEntries(path, entries) <= 0) return 0;
  std::vector<ferrule::zip::ZipEntry> files;
  const std::int32_t fileCount = ferrule::zip::SelectFileEntries(entries, files);

  const auto outcome = ferrule::convert::BuildMpqArchive(path, files, fileCount, u"/fuzz.mpq", 1);
  // Every file entry is either added or reported, never both and never neither.
  if (outcome.result < 0 || outcome.result + static_cast<std::int64_t>(outcome.skipped.size()) != fileCount) {
    std::abort();
  }
  return 0;
}
