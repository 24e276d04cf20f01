/*
 * Reads every regular file below a folder into memory, skipping files whose own name starts with
 * '.', keyed by its relative path with '\' separators, and sorted byte-wise by that name, so the
 * order does not depend on directory iteration. totalBytes then sums what loadCorpus returned.
 */
#include "bench_corpus.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace ferrule::bench {

std::vector<CorpusFile> loadCorpus(const std::filesystem::path& folder) {
  std::vector<CorpusFile> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Only the file's own name is checked, so a plain file inside a dot-folder is still loaded.
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) {
      continue;
    }
    CorpusFile file;
    file.archivedName = std::filesystem::relative(entry.path(), folder).generic_string();
    // Example: "sub/a.txt" becomes "sub\a.txt"; generic_string first makes '/' the separator on
    // every platform.
    std::replace(file.archivedName.begin(), file.archivedName.end(), '/', '\\');
    // The size is taken before opening, so a file that shrinks in between makes the read fail and
    // throw.
    file.bytes.resize(entry.file_size());
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(file.bytes.data()),
                 static_cast<std::streamsize>(file.bytes.size()))) {
      throw std::runtime_error("cannot read " + entry.path().string());
    }
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.archivedName < b.archivedName; });
  return files;
}

std::uint64_t totalBytes(const std::vector<CorpusFile>& files) {
  std::uint64_t total = 0;
  for (const CorpusFile& file : files) {
    total += file.bytes.size();
  }
  return total;
}

}  // namespace ferrule::bench
