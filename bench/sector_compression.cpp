// Compares deflate engines on the 4 KiB sectors of the benchmark corpora, one thread, as the MPQ
// writer stores them: a sector is kept compressed only when mask byte plus zlib stream is shorter.
// "a | b" compresses with both and keeps the shorter ("<4K": both only on sectors below 4 KiB);
// "writer" is the writer's own sector compressor.
//
//   sector_compression CORPUS_FOLDER...

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "mpq/mpq_sectors.h"
#include "platform/libdeflate_memory.h"

namespace {

using ferrule::bench::CorpusFile;
constexpr std::size_t kSectorSize = 4096;

// Returns the zlib stream's length, or 0 when it would not fit in `out`.
using Engine = std::function<std::size_t(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out)>;

struct DeflateEnd {
  void operator()(z_stream* stream) const {
    deflateEnd(stream);
    delete stream;
  }
};

Engine zlibEngine(int level) {
  auto stream = std::shared_ptr<z_stream>(new z_stream{}, DeflateEnd{});
  deflateInit(stream.get(), level);
  return [stream](std::span<const std::uint8_t> raw, std::span<std::uint8_t> out) -> std::size_t {
    deflateReset(stream.get());
    stream->next_in = const_cast<Bytef*>(raw.data());
    stream->avail_in = static_cast<uInt>(raw.size());
    stream->next_out = out.data();
    stream->avail_out = static_cast<uInt>(out.size());
    return deflate(stream.get(), Z_FINISH) == Z_STREAM_END ? out.size() - stream->avail_out : 0;
  };
}

Engine libdeflateEngine(int level) {
  ferrule::platform::takeLibdeflateMemoryFromOperatorNew();  // as the core's own compressors
  auto compressor =
      std::shared_ptr<libdeflate_compressor>(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  return [compressor](std::span<const std::uint8_t> raw, std::span<std::uint8_t> out) {
    return libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), out.data(), out.size());
  };
}

// `first` alone on sectors of `limit` bytes or more; on shorter ones both, keeping the shorter stream.
Engine smallerBelow(Engine first, Engine second, std::size_t limit) {
  return
      [first, second, limit](std::span<const std::uint8_t> raw, std::span<std::uint8_t> out) -> std::size_t {
        const std::size_t a = first(raw, out);
        if (raw.size() >= limit) {
          return a;
        }
        std::vector<std::uint8_t> other(out.size());
        const std::size_t b = second(raw, other);
        if (b != 0 && (a == 0 || b < a)) {
          std::copy(other.begin(), other.begin() + static_cast<std::ptrdiff_t>(b), out.begin());
          return b;
        }
        return a;
      };
}

// The writer's own sector compressor, as it stores a sector at `level`.
Engine writerEngine(int level) {
  auto compressor = std::make_shared<ferrule::mpq::SectorCompressor>();
  return [compressor, level](std::span<const std::uint8_t> raw, std::span<std::uint8_t> out) -> std::size_t {
    std::vector<std::uint8_t> stored(raw.size());
    const std::size_t length = compressor->storeSector(raw, level, stored).value_or(raw.size());
    if (length >= raw.size()) {
      return 0;
    }
    std::copy(stored.begin() + 1, stored.begin() + static_cast<std::ptrdiff_t>(length), out.begin());
    return length - 1;
  };
}

struct Result {
  std::uint64_t stored = 0;               // bytes as the sectors would be stored
  std::uint64_t largerThanReference = 0;  // sectors stored larger than with the reference engine
  std::uint64_t worstExcess = 0;          // most bytes one sector is larger than the reference's
  double seconds = 0;
};

std::vector<std::size_t> storedSizes(const std::vector<CorpusFile>& files, const Engine& engine,
                                     double& seconds) {
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> out(kSectorSize);
  const auto start = std::chrono::steady_clock::now();
  for (const CorpusFile& file : files) {
    for (std::size_t at = 0; at < file.bytes.size(); at += kSectorSize) {
      const std::span<const std::uint8_t> raw(file.bytes.data() + at,
                                              std::min(kSectorSize, file.bytes.size() - at));
      // Room for the mask byte and one byte less than raw: anything longer is stored raw.
      const std::size_t compressed = raw.size() < 2 ? 0 : engine(raw, std::span(out.data(), raw.size() - 2));
      sizes.push_back(compressed == 0 ? raw.size() : compressed + 1);
    }
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  const std::vector<std::pair<std::string, std::function<Engine()>>> engines = {
      {"zlib 6", [] { return zlibEngine(6); }},
      {"libdeflate 6", [] { return libdeflateEngine(6); }},
      {"libdeflate 9", [] { return libdeflateEngine(9); }},
      {"libdeflate 10", [] { return libdeflateEngine(10); }},
      {"libdeflate 12", [] { return libdeflateEngine(12); }},
      {"ld 9 | z 9 <4K", [] { return smallerBelow(libdeflateEngine(9), zlibEngine(9), 4096); }},
      {"ld 9 | z 9", [] { return smallerBelow(libdeflateEngine(9), zlibEngine(9), 4097); }},
      {"writer, 9", [] { return writerEngine(9); }},
  };
  for (int i = 1; i < argc; ++i) {
    const auto files = ferrule::bench::loadCorpus(argv[i]);
    const double megabytes = static_cast<double>(ferrule::bench::totalBytes(files)) / (1 << 20);
    double referenceSeconds = 0;
    const auto reference = storedSizes(files, zlibEngine(9), referenceSeconds);
    std::uint64_t referenceStored = 0;
    for (std::size_t size : reference) referenceStored += size;
    std::printf("%s: %zu files, %.1f MiB, %zu sectors\n", argv[i], files.size(), megabytes, reference.size());
    std::printf("  %-14s %8.1f MiB/s  stored %12llu (ratio %.4f)\n", "zlib 9", megabytes / referenceSeconds,
                static_cast<unsigned long long>(referenceStored), 1.0);
    for (const auto& [name, make] : engines) {
      Result result;
      const auto sizes = storedSizes(files, make(), result.seconds);
      for (std::size_t s = 0; s < sizes.size(); ++s) {
        result.stored += sizes[s];
        if (sizes[s] > reference[s]) {
          ++result.largerThanReference;
          result.worstExcess = std::max<std::uint64_t>(result.worstExcess, sizes[s] - reference[s]);
        }
      }
      std::printf(
          "  %-14s %8.1f MiB/s  stored %12llu (ratio %.4f)  %.2fx zlib 9 speed  "
          "sectors larger than zlib 9: %llu (%.2f%%, worst +%llu bytes)\n",
          name.c_str(), megabytes / result.seconds, static_cast<unsigned long long>(result.stored),
          static_cast<double>(result.stored) / static_cast<double>(referenceStored),
          referenceSeconds / result.seconds, static_cast<unsigned long long>(result.largerThanReference),
          100.0 * static_cast<double>(result.largerThanReference) / static_cast<double>(sizes.size()),
          static_cast<unsigned long long>(result.worstExcess));
    }
  }
  return 0;
}
