#include "ferrule/mpq_archive.h"

#include <mutex>
#include <new>
#include <system_error>
#include <unordered_map>

#include "ferrule/mpq_sink.h"
#include "mpq/mpq_writer.h"

namespace ferrule::mpq {
namespace {

// Every open archive belongs to this table until it is closed; a handle is its key, so a stale or
// made-up handle finds nothing instead of memory.
struct Archives {
  std::mutex mutex;
  std::unordered_map<MPQHANDLE, std::unique_ptr<ArchiveWriter>> open;
  MPQHANDLE lastHandle = 0;
  ArchiveSinkFactory sinkFactory;
  unsigned workerThreads = 0;
};

Archives& archives() {
  static Archives instance;
  return instance;
}

ArchiveWriter* findArchive(MPQHANDLE handle) {
  Archives& all = archives();
  std::lock_guard lock(all.mutex);
  const auto found = all.open.find(handle);
  return found == all.open.end() ? nullptr : found->second.get();
}

}  // namespace

ArchiveSinkFactory setArchiveSinkFactory(ArchiveSinkFactory factory) {
  Archives& all = archives();
  std::lock_guard lock(all.mutex);
  std::swap(all.sinkFactory, factory);
  return factory;
}

void setWorkerThreadCount(unsigned count) {
  Archives& all = archives();
  std::lock_guard lock(all.mutex);
  all.workerThreads = count;
}

MPQHANDLE MpqOpenArchiveForUpdate(const char* path, std::uint32_t flags, std::uint32_t hashTableSize) {
  if (path == nullptr || flags != MOAU_CREATE_ALWAYS || !isValidHashTableSize(hashTableSize)) {
    return 0;
  }
  Archives& all = archives();
  try {
    ArchiveSinkFactory factory;
    WriterOptions options;
    {
      std::lock_guard lock(all.mutex);
      factory = all.sinkFactory ? all.sinkFactory : ArchiveSinkFactory(createFileSink);
      options.workerThreads = all.workerThreads == 0 ? defaultWorkerCount() : all.workerThreads;
    }
    std::unique_ptr<ArchiveWriter> writer = ArchiveWriter::create(factory(path), hashTableSize, options);
    if (!writer) {
      return 0;
    }
    std::lock_guard lock(all.mutex);
    const MPQHANDLE handle = ++all.lastHandle;
    all.open.emplace(handle, std::move(writer));
    return handle;
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::system_error&) {
    return 0;
  }
}

std::int32_t MpqAddFileFromBufferEx(MPQHANDLE archive, const void* buffer, std::uint32_t length,
                                    const char* name, std::uint32_t flags, std::uint32_t compressionType,
                                    std::int32_t level) {
  ArchiveWriter* writer = findArchive(archive);
  if (writer == nullptr || name == nullptr) {
    return 0;
  }
  return writer->addFile(static_cast<const std::uint8_t*>(buffer), length, name, flags, compressionType,
                         level) == AddResult::Added
             ? 1
             : 0;
}

namespace {

// Takes the archive out of the table of open ones; null when the handle names none.
std::unique_ptr<ArchiveWriter> releaseArchive(MPQHANDLE handle) {
  Archives& all = archives();
  std::lock_guard lock(all.mutex);
  const auto found = all.open.find(handle);
  if (found == all.open.end()) {
    return nullptr;
  }
  std::unique_ptr<ArchiveWriter> writer = std::move(found->second);
  all.open.erase(found);
  return writer;
}

}  // namespace

void MpqAbandonUpdatedArchive(MPQHANDLE archive) {
  // A writer destroyed before it closed leaves nothing behind at its path.
  releaseArchive(archive);
}

std::int32_t MpqCloseUpdatedArchive(MPQHANDLE archive, std::uint32_t /*reserved*/) {
  std::unique_ptr<ArchiveWriter> writer = releaseArchive(archive);
  if (!writer) {
    return 0;
  }
  try {
    return writer->close() ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace ferrule::mpq
