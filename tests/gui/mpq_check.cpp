// mpq_check ARCHIVE MANIFEST: reads ARCHIVE with StormLib and checks that it holds exactly the files the
// manifest lists, byte for byte, and a "(listfile)" naming each of them once. Each manifest line is
// the archived name's bytes in hexadecimal, a space, and the path of a file with the expected content.
// Exits 0 when everything matches, 1 with a line per difference otherwise, 2 on wrong arguments.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "storm/storm_oracle.h"

namespace {

struct Expected {
  std::string name;
  std::string content;
};

bool fromHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
    bytes.push_back(static_cast<char>(value));
  }
  return true;
}

bool readManifest(const char* path, std::vector<Expected>& files) {
  std::ifstream manifest(path);
  if (!manifest) return false;
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string hex, contentPath;
    Expected file;
    if (!(fields >> hex >> contentPath) || !fromHex(hex, file.name)) return false;
    std::ifstream content(contentPath, std::ios::binary);
    if (!content) return false;
    file.content.assign(std::istreambuf_iterator<char>(content), {});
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
  std::vector<Expected> files;
  if (!readManifest(argv[2], files)) {
    std::fprintf(stderr, "mpq_check: cannot read the manifest %s\n", argv[2]);
    return 2;
  }
  const ferrule::test::StormArchive archive(argv[1]);
  if (!archive.isOpen()) {
    std::printf("StormLib cannot open %s (error %u)\n", argv[1], archive.openError());
    return 1;
  }
  int differences = 0;
  const auto differ = [&](const std::string& what) {
    std::printf("%s\n", what.c_str());
    ++differences;
  };
  if (archive.defectFlags() != 0) differ("StormLib finds the archive damaged");

  std::set<std::string> expectedNames{"(listfile)"};
  for (const Expected& file : files) {
    expectedNames.insert(file.name);
    const auto data = archive.readFile(file.name);
    if (!data) {
      differ("missing: " + file.name);
    } else if (std::string(data->begin(), data->end()) != file.content) {
      differ("content differs: " + file.name);
    } else if (!archive.verifyFile(file.name)) {
      differ("fails StormLib's check: " + file.name);
    }
  }
  const std::vector<std::string> names = archive.listNames();
  const std::set<std::string> found(names.begin(), names.end());
  for (const std::string& name : found) {
    if (!expectedNames.contains(name)) differ("not expected: " + name);
  }

  std::multiset<std::string> listed;
  if (const auto listFile = archive.readFile("(listfile)")) {
    const std::string text(listFile->begin(), listFile->end());
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) {
        differ("(listfile) does not end its last line with CR LF");
        break;
      }
      listed.insert(text.substr(start, end - start));
      start = end + 2;
    }
  } else {
    differ("missing: (listfile)");
  }
  std::multiset<std::string> wanted;
  for (const Expected& file : files) wanted.insert(file.name);
  if (listed != wanted) differ("(listfile) does not name each archived file once");

  if (differences == 0) std::printf("%zu files and the (listfile) match\n", files.size());
  return differences == 0 ? 0 : 1;
}
