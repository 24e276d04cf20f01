// Writes the seed archives of mpq_reader_fuzzer into the folder given: one small archive of each kind our
// writer makes (stored, zlib, DCL with its mask byte, whole-sector implode, encrypted with the adjusted
// key), each with a "(listfile)", and one behind a 512-byte stub as a Warcraft III map has.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_sink.h"
#include "mpq/mpq_test_sinks.h"

namespace {

using ferrule::mpq::Compression;
using ferrule::mpq::FileOptions;

// Fills `size` bytes by stepping through the 34 characters of kWords, never reaching its
// terminating zero: byte i takes character (7i + i/13) mod 34, so i = 13 gives 91 + 1 = 92, mod 34
// = 24, the 'b' of "lumber". The words recur in a shifting pattern rather than as one byte over
// and over.
std::vector<std::uint8_t> text(std::size_t size) {
  static const char kWords[] = "footman peasant gold lumber tower ";
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(kWords[(i * 7 + i / 13) % 34]);
  return bytes;
}

// Builds one archive in memory, with `options` for both files and for "(listfile)", then writes
// its bytes to `path`. With `stub`, 512 'M' bytes come first, so a reader must look past them for
// the header. Returns false as soon as opening, either add or closing does not succeed, before
// anything reaches the disk.
bool write(const std::string& path, const FileOptions& options, bool stub) {
  const auto archive = std::make_shared<ferrule::testing::MemoryArchive>();
  ferrule::mpq::ArchiveBuilder builder;
  ferrule::mpq::ArchiveSettings settings;
  settings.hashTableSize = 4;
  settings.workerThreads = 1;
  settings.listFile = options;
  if (builder.open(std::make_unique<ferrule::testing::MemorySink>(archive), settings).result !=
      ferrule::mpq::OpenOutcome::Result::Opened) {
    return false;
  }
  // A 40-byte and a 5000-byte file, so each archive holds one tiny and one larger entry.
  const std::vector<std::uint8_t> small = text(40);
  const std::vector<std::uint8_t> large = text(5000);
  if (builder.add("a.txt", small, options).result != ferrule::mpq::AddResult::Added ||
      builder.add("data\\b.bin", large, options).result != ferrule::mpq::AddResult::Added ||
      builder.close().result != ferrule::mpq::CloseOutcome::Result::Completed) {
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  if (stub) out << std::string(512, 'M');
  const std::vector<std::uint8_t>& bytes = archive->bytes;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // False when the file could not be opened or a write to it failed.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mpq_seed_writer FOLDER\n");
    return 2;
  }
  using namespace ferrule::mpq;
  const std::string folder = argv[1];
  // The && chain stops at the first seed that fails, so the seeds after it are left unwritten.
  const bool written =
      write(folder + "/stored.mpq", {0, Compression::None, 9, 0}, false) &&
      write(folder + "/zlib.mpq", {kFileCompress, Compression::Zlib, 9, 0}, false) &&
      write(folder + "/pkware.mpq", {kFileCompress, Compression::Pkware, 9, 0}, false) &&
      write(folder + "/implode.mpq", {kFileImplode, Compression::Pkware, 9, 0}, false) &&
      write(folder + "/encrypted.mpq",
            {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 9, 0}, false) &&
      write(folder + "/implode-encrypted-stub.w3x",
            {kFileImplode | kFileEncrypted | kFileAdjustKey, Compression::Pkware, 9, 0}, true);
  if (!written) std::fprintf(stderr, "mpq_seed_writer: could not write the seeds into %s\n", folder.c_str());
  return written ? 0 : 1;
}
