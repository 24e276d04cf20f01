#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "mpq/mpq_archive_bytes.h"
#include "platform/atomic_file.h"

// Where the MPQ writer puts an archive's bytes.
namespace ferrule::mpq {

// A seekable destination for one archive. The writer writes its data in rising order and goes back
// only to fill in the header and each file's sector offset table. A sink destroyed before commit()
// succeeded leaves nothing behind at its destination.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;

  // Writes every byte of `bytes` at `offset`. Returns false when they could not all be written.
  virtual bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;

  // Hands `use` every byte written so far, read back from where the sink keeps them (a file's from the
  // file itself, as they are asked for), before commit(): the archive as a reader of the destination
  // would find it. Returns false, without calling `use`, when they could not be read back (systemError()
  // tells why); the sink is then not written to again.
  virtual bool readBack(const std::function<void(const ArchiveBytes&)>& use) = 0;

  // Makes the archive complete at its destination. Returns false when it could not; the sink is not
  // written to afterwards.
  virtual bool commit() = 0;
  // Ends the archive at `size` bytes, dropping any written after: a file given up once its bytes were
  // written leaves none behind. False when the sink cannot, or its system refused (systemError()).
  virtual bool cutAt(std::uint64_t /*size*/) { return false; }

  // Why the first failed writeAt() or commit() failed: an errno value, platform::kNotRegularFile, or 0
  // when nothing failed or the failure was not the system's. EEXIST from commit() means a file stood at
  // the destination that the sink was not allowed to replace.
  virtual int systemError() const { return 0; }
};

// How a sink may treat what is at its destination.
struct SinkOptions {
  bool mayReplace = false;  // replace a regular file found there; never anything else
  // Where a sink whose archive took the place of a file tells, once commit() succeeded, that the archive
  // could not be given that file's owner and group: the errno value of the refusal (EPERM for a user
  // who may not give a file away). Left as it was when they were kept or nothing was replaced. Null:
  // told to no one. Must outlive the sink.
  int* ownerNotKept = nullptr;
  // The same for the mode: where a sink tells, once commit() succeeded, that the archive could not be
  // given the mode it should have (that of the file it replaced, or a new file's); it is then open to
  // its owner alone. Null: told to no one. Must outlive the sink.
  int* modeNotKept = nullptr;
  // How many bytes a file sink writes between two flushes to the disk on the side
  // (platform::AtomicFileOptions::syncEvery).
  std::uint64_t syncEvery = platform::kDefaultSyncEvery;
};

// Creates the sink for an archive at `path` (narrow-encoded), or returns null when no archive can be
// created there, with errno telling why as systemError() does.
using ArchiveSinkFactory =
    std::function<std::unique_ptr<ArchiveSink>(const char* path, const SinkOptions& options)>;

// The default sink: the archive as a platform::AtomicFile at `path`, written beside it under a temporary
// name and moved onto it by commit(), so a failed archive never takes the place of what was there.
// commit() writes the file to the disk before the move and the folder after it, gives the archive the
// mode, the owner and the group of the file it replaces (the owner and group where the system allows it,
// see SinkOptions::ownerNotKept), and moves it without replacing anything unless `options.mayReplace`.
// Returns null, with errno set as AtomicFile::open() tells it (ENOENT for a null path), when `path` names
// a folder, a pipe, a socket or a device, names a file that may not be replaced (EEXIST), is too long for
// its file system, or its folder is missing or takes no new file. The temporary file is removed when a
// signal ends the process (temporary_files.h).
std::unique_ptr<ArchiveSink> createFileSink(const char* path, const SinkOptions& options);

}  // namespace ferrule::mpq
