// The reference conversion, for comparison: minizip reads the ZIP and every file entry is
// found again by name (unzLocateFile, ignoring case), inflated whole, and handed to StormLib, which
// compresses it with zlib and encrypts it. StormLib writes its own "(listfile)".
//
//   reference_convert [--sequential] [--pkware] [--sample-lookups N] ZIP MPQ
//
// --pkware writes files as StarCraft reads them: compressed with StormLib's PKWARE DCL implode,
// encrypted with the fix key, in place of zlib.
// --sequential reaches each entry by walking the catalogue instead of by name: the same work without
// the name search, a lower bound for the reference conversion. --sample-lookups N only times N name searches
// spread evenly over the catalogue and prints their mean, so that the cost of searching for every
// entry can be estimated where running it would take hours.
#include <StormLib.h>
#include <unzip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  unz_file_pos position;
  unsigned long method;
  unsigned long size;
};

std::vector<Entry> listFileEntries(unzFile zip) {
  std::vector<Entry> entries;
  unz_global_info global{};
  if (unzGetGlobalInfo(zip, &global) != UNZ_OK) return entries;
  unzGoToFirstFile(zip);
  for (unsigned long i = 0; i < global.number_entry; ++i) {
    unz_file_info info{};
    char name[257] = {};
    if (unzGetCurrentFileInfo(zip, &info, name, 256, nullptr, 0, nullptr, 0) == UNZ_OK) {
      const std::size_t length = std::strlen(name);
      if (length == 0 || name[length - 1] != '/') {
        Entry entry{name, {}, info.compression_method, info.uncompressed_size};
        unzGetFilePos(zip, &entry.position);
        entries.push_back(std::move(entry));
      }
    }
    unzGoToNextFile(zip);
  }
  return entries;
}

int sampleLookups(unzFile zip, const std::vector<Entry>& entries, std::size_t samples) {
  if (entries.empty() || samples == 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < samples; ++k) {
    const Entry& entry = entries[(k * entries.size() + entries.size() / 2) / samples % entries.size()];
    if (unzLocateFile(zip, entry.name.c_str(), 2) != UNZ_OK) return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.9f\n", seconds / static_cast<double>(samples));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool sequential = false;
  bool pkware = false;
  std::size_t samples = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--sequential") == 0) {
      sequential = true;
    } else if (std::strcmp(argv[i], "--pkware") == 0) {
      pkware = true;
    } else if (std::strcmp(argv[i], "--sample-lookups") == 0 && i + 1 < argc) {
      samples = std::strtoul(argv[++i], nullptr, 10);
    } else {
      break;
    }
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: reference_convert [--sequential] [--pkware] [--sample-lookups N] ZIP MPQ\n");
    return 2;
  }
  const char* zipPath = argv[i];
  const char* mpqPath = argv[i + 1];

  unzFile zip = unzOpen(zipPath);
  if (zip == nullptr) return 1;
  const std::vector<Entry> entries = listFileEntries(zip);
  if (samples != 0) {
    const int status = sampleLookups(zip, entries, samples);
    unzClose(zip);
    return status;
  }

  std::remove(mpqPath);  // StormLib does not replace an existing file
  HANDLE archive = nullptr;
  if (!SFileCreateArchive(mpqPath, MPQ_CREATE_LISTFILE | MPQ_CREATE_ARCHIVE_V1,
                          static_cast<DWORD>(entries.size() + 1), &archive)) {
    unzClose(zip);
    return 1;
  }
  const DWORD fileFlags = pkware ? MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY
                                 : MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED;
  const DWORD compression = pkware ? MPQ_COMPRESSION_PKWARE : MPQ_COMPRESSION_ZLIB;
  int added = 0;
  std::vector<unsigned char> buffer;
  for (const Entry& entry : entries) {
    if (entry.method != 8 && entry.method != 0) continue;
    const int found = sequential ? unzGoToFilePos(zip, const_cast<unz_file_pos*>(&entry.position))
                                 : unzLocateFile(zip, entry.name.c_str(), 2);
    if (found != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) continue;
    buffer.resize(entry.size);
    const int got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(entry.size));
    unzCloseCurrentFile(zip);
    if (got < 0 || static_cast<unsigned long>(got) != entry.size) continue;

    std::string name = entry.name;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    HANDLE file = nullptr;
    if (!SFileCreateFile(archive, name.c_str(), 0, static_cast<DWORD>(entry.size), 0, fileFlags, &file)) {
      continue;
    }
    bool ok =
        entry.size == 0 || SFileWriteFile(file, buffer.data(), static_cast<DWORD>(entry.size), compression);
    ok = SFileFinishFile(file) && ok;
    if (ok) ++added;
  }
  const bool closed = SFileCloseArchive(archive);
  unzClose(zip);
  std::printf("%d\n", added);
  return closed ? 0 : 1;
}
