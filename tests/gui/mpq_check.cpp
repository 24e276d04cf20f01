// mpq_check ARCHIVE MANIFEST: reads ARCHIVE with StormLib and checks that it holds exactly the files the
// manifest lists, byte for byte, and a "(listfile)" naming each of them once. Each manifest line is
// the archived name's bytes in hexadecimal, a space, and the path of a file with the expected content.
// Exits 0 when everything matches, 1 with a line per difference otherwise, 2 on wrong arguments.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "storm/archive_holds.h"

namespace {

bool fromHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
    bytes.push_back(static_cast<char>(value));
  }
  return true;
}

bool readManifest(const char* path, ferrule::testing::ArchivedFiles& files) {
  std::ifstream manifest(path);
  if (!manifest) return false;
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string hex, contentPath;
    std::pair<std::string, std::string> file;
    if (!(fields >> hex >> contentPath) || !fromHex(hex, file.first)) return false;
    std::ifstream content(contentPath, std::ios::binary);
    if (!content) return false;
    file.second.assign(std::istreambuf_iterator<char>(content), {});
    files.push_back(std::move(file));
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mpq_check ARCHIVE MANIFEST\n");
    return 2;
  }
  ferrule::testing::ArchivedFiles files;
  if (!readManifest(argv[2], files)) {
    std::fprintf(stderr, "mpq_check: cannot read the manifest %s\n", argv[2]);
    return 2;
  }
  const std::vector<std::string> differences = ferrule::testing::archiveDifferences(argv[1], files);
  for (const std::string& difference : differences) std::printf("%s\n", difference.c_str());
  if (differences.empty()) std::printf("%zu files and the (listfile) match\n", files.size());
  return differences.empty() ? 0 : 1;
}
