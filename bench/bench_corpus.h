#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A benchmark corpus read into memory, so that reading it is never part of a measured time.
namespace ferrule::bench {

struct CorpusFile {
  std::string archivedName;  // path below the corpus folder, with '\' between folders
  std::vector<std::uint8_t> bytes;
};

// Every file below `folder`, in the order of their archived names. Throws on read errors.
std::vector<CorpusFile> loadCorpus(const std::filesystem::path& folder);

std::uint64_t totalBytes(const std::vector<CorpusFile>& files);

}  // namespace ferrule::bench
