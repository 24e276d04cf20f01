#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// Where the MPQ writer puts an archive's bytes, and the knobs of the writer behind the archive
// operations of mpq_archive.h.
namespace ferrule::mpq {

// A seekable destination for one archive. The writer writes its data in rising order and goes back
// only to fill in the header and each file's sector offset table. A sink destroyed before commit()
// succeeded leaves nothing behind at its destination.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;

  // Writes every byte of `bytes` at `offset`. Returns false when they could not all be written.
  virtual bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;

  // Makes the archive complete at its destination. Returns false when it could not; the sink is not
  // written to afterwards.
  virtual bool commit() = 0;
};

// Creates the sink for an archive at `path` (narrow-encoded), or returns null when no archive can be
// created there.
using ArchiveSinkFactory = std::function<std::unique_ptr<ArchiveSink>(const char* path)>;

// The default sink: a file written beside `path` under a temporary name and moved onto `path` by
// commit(), so a failed archive never takes the place of what was there. Returns null when `path`
// names a folder, its folder is missing or no file can be created in it.
std::unique_ptr<ArchiveSink> createFileSink(const char* path);

// Makes MpqOpenArchiveForUpdate create the sinks of archives opened from now on with `factory` (an
// empty function restores createFileSink), and returns the factory used until now. Tests use it to
// put the archive in memory or to make the disk fill up.
ArchiveSinkFactory setArchiveSinkFactory(ArchiveSinkFactory factory);

// Sets how many worker threads an archive opened from now on compresses and encrypts with; 0 restores
// the default, one per hardware thread.
void setWorkerThreadCount(unsigned count);

}  // namespace ferrule::mpq
