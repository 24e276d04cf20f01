// storm_listing ARCHIVE: an MPQ archive as StormLib reads it, for the Python tests. Prints the size of
// its hash table, then one line a file StormLib names: the name's bytes in hexadecimal, the block
// flags, the file size, the size in the archive (sector offset table and sectors) and the CRC-32 of the
// content StormLib reads, all in decimal. Exits 1 when the archive cannot be opened or a file read,
// 2 on wrong arguments.
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "storm/storm_oracle.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: storm_listing ARCHIVE\n");
    return 2;
  }
  const ferrule::testing::StormArchive archive(argv[1]);
  if (!archive.isOpen()) {
    std::fprintf(stderr, "storm_listing: %s: StormLib cannot open it (error %u)\n", argv[1],
                 archive.openError());
    return 1;
  }
  std::printf("hash-table %u\n", archive.hashTableSize());
  for (const std::string& name : archive.listNames()) {
    const std::optional<ferrule::testing::StormFileInfo> info = archive.fileInfo(name);
    const std::optional<std::vector<std::uint8_t>> content = archive.readFile(name);
    if (!info || !content) {
      std::fprintf(stderr, "storm_listing: %s: StormLib cannot read %s\n", argv[1], name.c_str());
      return 1;
    }
    for (const char c : name) std::printf("%02x", static_cast<unsigned char>(c));
    const uLong crc = crc32(crc32(0, nullptr, 0), content->data(), static_cast<uInt>(content->size()));
    std::printf(" %u %u %u %lu\n", info->flags, info->fileSize, info->compressedSize, crc);
  }
  return 0;
}
