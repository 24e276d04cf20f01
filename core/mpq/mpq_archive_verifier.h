#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "mpq/mpq_archive_bytes.h"
#include "mpq/mpq_worker_pool.h"

// The read-back of a complete archive before it takes its name: every byte of every file read back,
// decrypted and decoded, and compared with what was meant to be in it.
namespace ferrule::mpq {

// One file as it was added: what its content read back must give.
struct ExpectedFile {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;  // of its content
};

// What an archive is meant to hold.
struct MeantContents {
  // The files added, in block order (the archive's own files not among them).
  std::span<const ExpectedFile> files;
  // The narrow name file `block` was added as, looked up as readers do; called from several threads at
  // once.
  std::function<std::string(std::size_t block)> nameOf;
  // The "(listfile)" text, when the archive has one; it follows the files in block order.
  std::optional<std::string_view> listFile;
  // The "(attributes)" bytes as they were given to be written, when the archive has them; last.
  std::optional<std::span<const std::uint8_t>> attributes;
};

struct VerifyOutcome {
  enum class Result {
    Passed,
    Header,       // no header could be read back, or not one a reader takes
    HashTable,    // the hash table lies outside the archive or could not be read
    BlockTable,   // the block table lies outside the archive, could not be read, or has more or fewer
                  // entries than the archive's files
    File,         // `file` is the first file (in block order) that did not read back as added
    ListFile,     // the "(listfile)" did not read back as its text
    Attributes,   // the "(attributes)" did not read back as its bytes
    Stopped,      // the stop was requested before every byte was read back
    OutOfMemory,  // there was no memory to read it back
  } result = Result::Passed;
  std::size_t file = 0;  // with File: its block
};

// Called with the bytes of the files read back so far: with 0 before anything is read, then as they
// grow; always on the thread that called verifyArchive.
using BytesChecked = std::function<void(std::uint64_t bytesDone)>;

// Reads `archive` back and compares it with `meant`: its header and both tables, each file found by its
// name with the size it was added with and every byte decoded giving its CRC-32, the "(listfile)" and
// the "(attributes)" byte for byte, in that order; the first difference found is the answer. The files
// are read back in stretches of whole sectors, shared among the calling thread and those of `pool`,
// which must be idle, and `bytesChecked` hears of them on the calling thread. Once `stop` is requested
// the reading ends within a stretch, as Stopped. Anything thrown but a lack of memory leaves it, from
// whichever thread threw it, once every task given to `pool` has ended.
VerifyOutcome verifyArchive(const ArchiveBytes& archive, const MeantContents& meant, WorkerPool& pool,
                            std::stop_token stop, const BytesChecked& bytesChecked = {});

}  // namespace ferrule::mpq
