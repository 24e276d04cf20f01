// Our DCL implode against StormLib's SCompImplode on the 4 KiB sectors of the benchmark corpora: total
// stream size and speed, on one thread and on every core. Then, on an even sample of each corpus,
// one thread, the alternatives of the encoder: how far the match search looks, where it stops looking
// inside long matches, and the dictionary chosen per sector against StormLib's choice by size.
//
//   implode_bench [--sample MIB] [--sample-only] CORPUS_FOLDER...

#include <StormLib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench_corpus.h"
#include "mpq/pkware_implode.h"

namespace {

using ferrule::mpq::ImplodeDictionary;
using ferrule::mpq::Imploder;
using ferrule::mpq::ImplodeSearch;
using Sector = std::span<const std::uint8_t>;
constexpr std::size_t kSectorSize = 4096;

// Compresses one sector into `out` (room for twice the sector) and returns the stream's length, 0 on
// failure. Each thread makes its own.
using Engine = std::function<std::size_t(Sector raw, std::span<std::uint8_t> out)>;
using EngineFactory = std::function<Engine()>;

// Which dictionaries a sector is tried with: all three (the shortest stream wins), the one StormLib
// picks by the sector's size, or 4 KiB alone for a full sector and all three for a shorter one.
enum class Dictionaries { All, BySize, FullSector4K };

EngineFactory ours(ImplodeSearch search = {}, Dictionaries dictionaries = Dictionaries::All) {
  return [search, dictionaries] {
    auto imploder = std::make_shared<Imploder>(search);
    return [imploder, dictionaries](Sector raw, std::span<std::uint8_t> out) {
      ImplodeDictionary dictionary = ImplodeDictionary::Auto;
      if (dictionaries == Dictionaries::BySize) {
        dictionary = raw.size() < 0x600   ? ImplodeDictionary::Size1K
                     : raw.size() < 0xC00 ? ImplodeDictionary::Size2K
                                          : ImplodeDictionary::Size4K;
      } else if (dictionaries == Dictionaries::FullSector4K && raw.size() == kSectorSize) {
        dictionary = ImplodeDictionary::Size4K;
      }
      return imploder->implode(raw, out, dictionary);
    };
  };
}

EngineFactory stormLib() {
  return [] {
    return [](Sector raw, std::span<std::uint8_t> out) -> std::size_t {
      int outSize = static_cast<int>(out.size());
      return SCompImplode(out.data(), &outSize, const_cast<std::uint8_t*>(raw.data()),
                          static_cast<int>(raw.size())) != 0
                 ? static_cast<std::size_t>(outSize)
                 : 0;
    };
  };
}

struct Result {
  std::uint64_t streams = 0;  // every sector's stream
  std::uint64_t stored = 0;   // as a COMPRESS file stores them: mask byte and stream, or raw when not smaller
  std::uint64_t failures = 0;
  double seconds = 0;     // wall clock
  double cpuSeconds = 0;  // every thread's, which a loaded machine disturbs less
  std::vector<std::uint32_t> sizes;
};

Result run(const std::vector<Sector>& sectors, const EngineFactory& factory, unsigned threads) {
  Result result;
  result.sizes.assign(sectors.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      Engine engine = factory();
      std::vector<std::uint8_t> out(2 * kSectorSize + 64);
      constexpr std::size_t kBatch = 64;
      for (std::size_t first = next.fetch_add(kBatch); first < sectors.size();
           first = next.fetch_add(kBatch)) {
        for (std::size_t s = first; s < std::min(sectors.size(), first + kBatch); ++s) {
          result.sizes[s] = static_cast<std::uint32_t>(engine(sectors[s], out));
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    const std::size_t raw = sectors[s].size();
    if (result.sizes[s] == 0) {
      ++result.failures;
    }
    result.streams += result.sizes[s];
    result.stored += result.sizes[s] != 0 && result.sizes[s] + 1 < raw ? result.sizes[s] + 1 : raw;
  }
  return result;
}

void print(const char* name, const Result& result, double megabytes, const Result* reference) {
  std::printf("  %-34s %7.1f MiB/s (%5.1f per CPU second)  streams %10llu  stored %10llu", name,
              megabytes / result.seconds, megabytes / result.cpuSeconds,
              static_cast<unsigned long long>(result.streams),
              static_cast<unsigned long long>(result.stored));
  if (reference != nullptr) {
    std::uint64_t larger = 0;
    for (std::size_t s = 0; s < result.sizes.size(); ++s) {
      larger += result.sizes[s] > reference->sizes[s] ? 1 : 0;
    }
    std::printf("  %+.2f%% vs StormLib, sectors larger: %llu",
                100.0 * (static_cast<double>(result.streams) / static_cast<double>(reference->streams) - 1),
                static_cast<unsigned long long>(larger));
  }
  if (result.failures != 0) {
    std::printf("  FAILED on %llu sectors", static_cast<unsigned long long>(result.failures));
  }
  std::printf("\n");
}

double megabytesOf(const std::vector<Sector>& sectors) {
  std::uint64_t bytes = 0;
  for (const Sector& sector : sectors) {
    bytes += sector.size();
  }
  return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured, also into a file
  double sampleMiB = 24;
  bool sampleOnly = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sample") == 0 && i + 1 < argc) {
      sampleMiB = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--sample-only") == 0) {
      sampleOnly = true;
    } else {
      folders.emplace_back(argv[i]);
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "usage: %s [--sample MIB] [--sample-only] CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::vector<std::pair<std::string, EngineFactory>> alternatives = {
      {"ours, chain 4, nice 32", ours({4, 32})},
      {"ours, chain 8, nice 32", ours({8, 32})},
      {"ours, chain 16, nice 64 (default)", ours()},
      {"ours, chain 48, nice 96", ours({48, 96})},
      {"ours, chain 4096, nice 518", ours({4096, 518})},
      {"ours, default, dictionary by size", ours({}, Dictionaries::BySize)},
      {"ours, default, 4 KiB for full sectors", ours({}, Dictionaries::FullSector4K)},
      {"ours, chain 8, 4 KiB for full sectors", ours({8, 32}, Dictionaries::FullSector4K)},
      {"ours, chain 4, 4 KiB for full sectors", ours({4, 32}, Dictionaries::FullSector4K)},
      {"ours, chain 8, dictionary by size", ours({8, 32}, Dictionaries::BySize)},
  };

  for (const std::string& folder : folders) {
    const auto files = ferrule::bench::loadCorpus(folder);
    std::vector<Sector> sectors;
    for (const auto& file : files) {
      for (std::size_t at = 0; at < file.bytes.size(); at += kSectorSize) {
        sectors.emplace_back(file.bytes.data() + at, std::min(kSectorSize, file.bytes.size() - at));
      }
    }
    const double megabytes = megabytesOf(sectors);
    std::printf("%s: %zu files, %.1f MiB, %zu sectors\n", folder.c_str(), files.size(), megabytes,
                sectors.size());
    if (!sampleOnly) {
      const Result storm = run(sectors, stormLib(), 1);
      print("StormLib SCompImplode, 1 thread", storm, megabytes, nullptr);
      print("ours, 1 thread", run(sectors, ours(), 1), megabytes, &storm);
      const std::string allCores = std::to_string(cores) + " threads";
      print(("StormLib SCompImplode, " + allCores).c_str(), run(sectors, stormLib(), cores), megabytes,
            nullptr);
      print(("ours, " + allCores).c_str(), run(sectors, ours(), cores), megabytes, &storm);
    }

    // Every k-th sector, for about sampleMiB.
    const std::size_t every =
        std::max<std::size_t>(1, static_cast<std::size_t>(megabytes / std::max(sampleMiB, 0.1)));
    std::vector<Sector> sample;
    for (std::size_t s = 0; s < sectors.size(); s += every) {
      sample.push_back(sectors[s]);
    }
    const double sampleMegabytes = megabytesOf(sample);
    std::printf(" sample: every %zu. sector, %.1f MiB, 1 thread\n", every, sampleMegabytes);
    const Result sampleStorm = run(sample, stormLib(), 1);
    print("StormLib SCompImplode", sampleStorm, sampleMegabytes, nullptr);
    for (const auto& [name, factory] : alternatives) {
      print(name.c_str(), run(sample, factory, 1), sampleMegabytes, &sampleStorm);
    }
  }
  return 0;
}
