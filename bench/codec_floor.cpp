// The CPU time that converting a ZIP cannot do without: inflating every file entry and compressing each
// of its 4 KiB sectors as the writer stores them at level 9, on one thread, with nothing else around
// it (no archive, no threads, no progress). Divided by the cores, it is the shortest wall time a
// conversion could take; bench/convert_bench.py sets ferrule-convert's time beside it.
//
//   codec_floor ZIP
//
// Prints three numbers: the CPU seconds of the inflating and of the compressing, and then of inflating
// the compressed sectors again, each on its own as the archive's read-back must: the least that reading
// every file back can cost, whatever else it does.

#include <libdeflate.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "mpq/mpq_format.h"
#include "mpq/mpq_sectors.h"
#include "platform/file_buffer.h"
#include "platform/libdeflate_memory.h"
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
  ferrule::platform::takeLibdeflateMemoryFromOperatorNew();  // as the core's own inflaters and compressors
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::vector<std::uint8_t> streams;  // every compressed sector, each a zlib stream, one after another
  std::vector<std::pair<std::size_t, std::size_t>> sectors;  // where each stream ends, and its raw length
  std::vector<std::uint8_t> back(kSectorSize);
  double inflating = 0;
  double compressing = 0;
  double inflatingBack = 0;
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
      const std::size_t length = compressor.storeSector(raw, kLevel, stored).value_or(raw.size());
      if (length < raw.size()) {  // past the mask byte, a zlib stream
        streams.insert(streams.end(), stored.begin() + 1,
                       stored.begin() + static_cast<std::ptrdiff_t>(length));
        sectors.emplace_back(streams.size(), raw.size());
      }
    }
    inflating += read - start;
    compressing += threadSeconds() - read;
  }
  // After all the compressing, as the read-back comes after the conversion.
  const double compressed = threadSeconds();
  std::size_t from = 0;
  for (const auto& [end, rawLength] : sectors) {
    if (libdeflate_zlib_decompress(inflater, streams.data() + from, end - from, back.data(), rawLength,
                                   nullptr) != LIBDEFLATE_SUCCESS) {
      std::fprintf(stderr, "a sector did not inflate to its bytes\n");
      return 1;
    }
    from = end;
  }
  inflatingBack = threadSeconds() - compressed;
  libdeflate_free_decompressor(inflater);
  std::printf("%.3f %.3f %.3f\n", inflating, compressing, inflatingBack);
  return 0;
}
