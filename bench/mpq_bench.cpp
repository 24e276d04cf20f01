// Writes each corpus as an MPQ archive through our writer and through StormLib, alternating runs, and
// prints per corpus how many times faster ours is and how its size compares. Every archive of ours
// is then read back by StormLib and compared with the corpus, outside the timed runs.
//
//   mpq_bench [--runs N] [--threads N] [--ours-only] OUT_FOLDER CORPUS_FOLDER...
//
// --ours-only skips StormLib, to profile our writer alone.

#include <StormLib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_sink.h"
#include "storm/read_back.h"

namespace {

using ferrule::bench::CorpusFile;
namespace fs = std::filesystem;

// Both writers store every file compressed with zlib, encrypted, with the adjusted key.
constexpr std::uint32_t kFlags = 0x00030200;

// Every file and the "(listfile)" as the conversion writes them, with `threads` workers (0: one per
// hardware thread).
bool writeOurs(const fs::path& path, const std::vector<CorpusFile>& files, unsigned threads) {
  using namespace ferrule::mpq;
  // One set of options serves every file and the listfile, so both are written with kFlags and
  // zlib.
  const FileOptions options{kFlags, Compression::Zlib, 9, 0};
  ArchiveSettings settings;
  settings.expectedFiles = files.size();  // the builder adds the listfile's slot
  settings.workerThreads = threads;
  settings.listFile = options;
  ArchiveBuilder archive;
  if (archive.open(createFileSink(path.c_str(), SinkOptions{true}), settings).result !=
      OpenOutcome::Result::Opened) {
    return false;
  }
  bool ok = true;
  for (const CorpusFile& file : files) {
    // The call comes before "&& ok", so every file is still added after a failure; ok ends false
    // if any add failed.
    ok = archive.add(file.archivedName, file.bytes, options).result == AddResult::Added && ok;
  }
  // close runs whatever the adds returned, so the archive is completed or abandoned either way.
  return archive.close().result == CloseOutcome::Result::Completed && ok;
}

bool writeStorm(const fs::path& path, const std::vector<CorpusFile>& files) {
  HANDLE archive = nullptr;
  // The file count goes to StormLib as the archive's file count, alongside a listfile.
  if (!SFileCreateArchive(path.c_str(), MPQ_CREATE_LISTFILE | MPQ_CREATE_ARCHIVE_V1,
                          static_cast<DWORD>(files.size()), &archive)) {
    return false;
  }
  bool ok = true;
  for (const CorpusFile& file : files) {
    HANDLE handle = nullptr;
    const auto size = static_cast<DWORD>(file.bytes.size());
    if (!SFileCreateFile(archive, file.archivedName.c_str(), 0, size, 0,
                         MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY, &handle)) {
      ok = false;
      continue;
    }
    // A zero-length file gets no write call, but is still created and finished, so it appears in
    // the archive empty.
    if (size != 0 && !SFileWriteFile(handle, file.bytes.data(), size, MPQ_COMPRESSION_ZLIB)) {
      ok = false;
    }
    // Finish runs even after a failed write, so every handle is closed; ok keeps any earlier
    // failure.
    ok = SFileFinishFile(handle) && ok;
  }
  return SFileCloseArchive(archive) && ok;
}

// StormLib lists and reads back every file of our archive exactly.
bool stormReadsBack(const fs::path& path, const std::vector<CorpusFile>& files) {
  HANDLE archive = nullptr;
  if (!SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &archive)) {
    return false;
  }
  bool ok = true;
  for (const CorpusFile& file : files) {
    const auto content = ferrule::testing::stormReadBack(archive, file.archivedName);
    // Once one file fails, short-circuiting skips reading the rest; the four-iterator std::equal
    // also rejects a different length.
    ok = ok && content && std::equal(content->begin(), content->end(), file.bytes.begin(), file.bytes.end());
  }
  SFileCloseArchive(archive);
  return ok;
}

// The old archive is removed first, so neither writer finds an existing file, and the removal
// stays outside the timing. A failed write ends the program rather than printing a time.
template <typename Write>
double timeRun(Write write, const fs::path& path, const std::vector<CorpusFile>& files) {
  fs::remove(path);
  const auto start = std::chrono::steady_clock::now();
  if (!write(path, files)) {
    std::fprintf(stderr, "writing %s failed\n", path.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// values is never empty here, because runs is at least 1.
double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // Example: {3, 1, 2} gives 2; {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  unsigned threads = 0;
  bool oursOnly = false;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Every option except --ours-only takes two arguments, including unknown ones. The loop needs
  // two left, so parsing stops at the first argument not starting with "--".
  while (arguments.size() >= 2 && arguments[0].starts_with("--")) {
    if (arguments[0] == "--ours-only") {
      oursOnly = true;
      arguments.erase(arguments.begin());
      continue;
    }
    if (arguments[0] == "--runs") {
      // A missing or non-numeric count reads as 0 and becomes 1.
      runs = std::max(1, std::atoi(arguments[1].c_str()));
    } else if (arguments[0] == "--threads") {
      // 0, also from a non-number, asks writeOurs for one worker per hardware thread.
      threads = static_cast<unsigned>(std::atoi(arguments[1].c_str()));
    }
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.size() < 2) {
    std::fprintf(stderr, "usage: %s [--runs N] [--threads N] [--ours-only] OUT_FOLDER CORPUS_FOLDER...\n",
                 argv[0]);
    return 2;
  }
  // Binds threads so that our writer has the same (path, files) signature that timeRun expects of
  // writeStorm.
  const auto writeOursWithThreads = [threads](const fs::path& path, const std::vector<CorpusFile>& files) {
    return writeOurs(path, files, threads);
  };
  const fs::path out = arguments[0];
  fs::create_directories(out);

  std::printf("%-8s %6s %9s | %9s %9s %8s %8s | %11s %11s %8s | %s\n", "corpus", "files", "MiB", "ours s",
              "storm s", "speedup", "(median)", "ours bytes", "storm bytes", "size", "read back");
  for (std::size_t c = 1; c < arguments.size(); ++c) {
    const fs::path corpus = arguments[c];
    const std::vector<CorpusFile> files = ferrule::bench::loadCorpus(corpus);
    const std::string name = corpus.filename().string();
    const fs::path ours = out / (name + "-ours.mpq");
    const fs::path storm = out / (name + "-storm.mpq");
    std::vector<double> ourTimes;
    std::vector<double> stormTimes;
    // This loop only runs with --ours-only; otherwise its condition is false at once.
    for (int run = 0; run < runs && oursOnly; ++run) {
      ourTimes.push_back(timeRun(writeOursWithThreads, ours, files));
    }
    if (oursOnly) {
      // Only our best time is printed: no StormLib run, size or read-back.
      std::printf("%-8s %6zu %9.1f | %9.2f\n", name.c_str(), files.size(),
                  static_cast<double>(ferrule::bench::totalBytes(files)) / (1 << 20), best(ourTimes));
      continue;
    }
    // Example with 3 runs: ours then StormLib, StormLib then ours, ours then StormLib.
    for (int run = 0; run < runs; ++run) {
      // Alternating, so that a change in the machine's load hits both writers alike.
      if (run % 2 == 0) {
        ourTimes.push_back(timeRun(writeOursWithThreads, ours, files));
        stormTimes.push_back(timeRun(writeStorm, storm, files));
      } else {
        stormTimes.push_back(timeRun(writeStorm, storm, files));
        ourTimes.push_back(timeRun(writeOursWithThreads, ours, files));
      }
    }
    const double ourTime = best(ourTimes);
    const double stormTime = best(stormTimes);
    // Both paths hold the last run's archives, since every run rewrites the same file.
    const auto ourSize = fs::file_size(ours);
    const auto stormSize = fs::file_size(storm);
    // Reading back happens after all timed runs, so it never counts in a time.
    const bool readBack = stormReadsBack(ours, files);
    std::printf("%-8s %6zu %9.1f | %9.2f %9.2f %7.2fx %7.2fx | %11llu %11llu %8.4f | %s\n", name.c_str(),
                files.size(), static_cast<double>(ferrule::bench::totalBytes(files)) / (1 << 20), ourTime,
                stormTime, stormTime / ourTime, median(stormTimes) / median(ourTimes),
                static_cast<unsigned long long>(ourSize), static_cast<unsigned long long>(stormSize),
                static_cast<double>(ourSize) / static_cast<double>(stormSize), readBack ? "ok" : "FAILED");
    // Each row appears before the next corpus is loaded, even when output is redirected.
    std::fflush(stdout);
    // Each corpus's archives are deleted once measured, so only one pair is on disk at a time.
    fs::remove(ours);
    fs::remove(storm);
  }
  std::printf(
      "times: best of %d alternating runs; speedup = StormLib's time / ours, from the best runs and from\n"
      "the medians (other load on the machine only ever slows a run); size = ours / StormLib's\n",
      runs);
  return 0;
}
