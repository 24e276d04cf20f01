// The CPU time that converting a ZIP cannot do without: inflating every file entry and compressing each
// of its 4 KiB sectors as the writer stores them at level 9, on one thread, with nothing else around
// it (no archive, no threads, no progress). Divided by the cores, it is the shortest wall time a
// conversion could take; bench/convert_bench.py sets ferrule-convert's time beside it.
//
//   codec_floor ZIP
//
// Prints two numbers: the CPU seconds of the inflating and of the compressing.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "mpq/mpq_format.h"
#include "mpq/mpq_sectors.h"
#include "platform/file_buffer.h"
#include "zip/zip_entry_reader.h"

namespace {

constexpr std::size_t kSectorSize = ferrule::mpq::kSectorSize;
constexpr int kLevel = 9;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ZIP\n", argv[0]);
    return 2;
  }
  std::u16string path = ferrule::platform::fromNarrow(argv[1]);
  std::vector<ferrule::zip::ZipEntry> entries;
  if (ferrule::zip::ListZipEntries(path, entries) < 0) {
    std::fprintf(stderr, "%s: not a readable ZIP\n", argv[1]);
    return 1;
  }
  ferrule::zip::KeepFileEntries(entries);

  ferrule::zip::ZipEntryReader reader(argv[1]);
  ferrule::mpq::SectorCompressor compressor;
  ferrule::platform::FileBuffer data;
  std::vector<std::uint8_t> stored(kSectorSize);
  double inflating = 0;
  double compressing = 0;
  for (const ferrule::zip::ZipEntry& entry : entries) {
    const double start = threadSeconds();
    ferrule::zip::EntryLocation where;
    std::uint64_t usedEnd = 0;
    if (reader.locate(entry, where) != ferrule::zip::EntryReadStatus::Ok ||
        reader.readEntry(where, UINT64_MAX, UINT64_MAX, data, usedEnd) != ferrule::zip::EntryReadStatus::Ok) {
      continue;
    }
    const double read = threadSeconds();
    for (std::size_t at = 0; at < data.size(); at += kSectorSize) {
      const std::span<const std::uint8_t> raw(data.data() + at, std::min(kSectorSize, data.size() - at));
      compressor.storeSector(raw, kLevel, stored);
    }
    inflating += read - start;
    compressing += threadSeconds() - read;
  }
  std::printf("%.3f %.3f\n", inflating, compressing);
  return 0;
}
