#include "ferrule/mpq_archive.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "ferrule/mpq_sink.h"
#include "mpq/mpq_archive_options.h"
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

namespace {

// The open without errno: the handle, or 0 and the reason. Kept apart so that nothing run while the
// failed sink and writer are destroyed changes the errno the caller sees.
std::pair<MPQHANDLE, int> openArchive(const char* path, std::uint32_t flags, std::uint32_t hashTableSize,
                                      std::uint32_t attributes, const FileOptions& attributesFile) {
  if (path == nullptr || (flags != MOAU_CREATE_ALWAYS && flags != MOAU_CREATE_NEW) ||
      !isValidHashTableSize(hashTableSize)) {
    return {0, 0};
  }
  Archives& all = archives();
  try {
    ArchiveSinkFactory factory;
    WriterOptions options;
    options.attributes = attributes;
    options.attributesFile = attributesFile;
    {
      std::lock_guard lock(all.mutex);
      factory = all.sinkFactory ? all.sinkFactory : ArchiveSinkFactory(createFileSink);
      options.workerThreads = all.workerThreads == 0 ? defaultWorkerCount() : all.workerThreads;
    }
    std::unique_ptr<ArchiveSink> sink = factory(path, SinkOptions{flags == MOAU_CREATE_ALWAYS});
    if (!sink) {
      return {0, errno};
    }
    std::unique_ptr<ArchiveWriter> writer = ArchiveWriter::create(std::move(sink), hashTableSize, options);
    if (!writer) {
      return {0, 0};
    }
    std::lock_guard lock(all.mutex);
    const MPQHANDLE handle = ++all.lastHandle;
    all.open.emplace(handle, std::move(writer));
    return {handle, 0};
  } catch (const std::bad_alloc&) {
    return {0, ENOMEM};
  } catch (const std::system_error& error) {
    return {0, error.code().category() == std::generic_category() ? error.code().value() : 0};
  }
}

}  // namespace

MPQHANDLE MpqOpenArchiveWithAttributes(const char* path, std::uint32_t flags, std::uint32_t hashTableSize,
                                       std::uint32_t attributes, const FileOptions& attributesFile) {
  const auto [handle, error] = openArchive(path, flags, hashTableSize, attributes, attributesFile);
  if (handle == 0) {
    errno = error;
  }
  return handle;
}

MPQHANDLE MpqOpenArchiveForUpdate(const char* path, std::uint32_t flags, std::uint32_t hashTableSize) {
  return MpqOpenArchiveWithAttributes(path, flags, hashTableSize, 0, WriterOptions{}.attributesFile);
}

namespace {

// The facade's answer to a writer's result: 1 for an added file, else 0 with errno set.
std::int32_t addedOr0(ArchiveWriter& writer, AddResult result) {
  if (result == AddResult::Added) {
    return 1;
  }
  errno = result == AddResult::Failed ? writer.systemError() : result == AddResult::OutOfMemory ? ENOMEM : 0;
  return 0;
}

}  // namespace

std::int32_t MpqAddFileFromBufferEx(MPQHANDLE archive, const void* buffer, std::uint32_t length,
                                    const char* name, std::uint32_t flags, std::uint32_t compressionType,
                                    std::int32_t level) {
  ArchiveWriter* writer = findArchive(archive);
  if (writer == nullptr || name == nullptr) {
    errno = 0;
    return 0;
  }
  return addedOr0(*writer, writer->addFile(static_cast<const std::uint8_t*>(buffer), length, name, flags,
                                           compressionType, level));
}

std::int32_t MpqAddFileWithOptions(MPQHANDLE archive, const void* buffer, std::uint32_t length,
                                   const char* name, const FileOptions& options) {
  ArchiveWriter* writer = findArchive(archive);
  if (writer == nullptr || name == nullptr) {
    errno = 0;
    return 0;
  }
  return addedOr0(*writer, writer->addFile(static_cast<const std::uint8_t*>(buffer), length, name, options));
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
  int error = 0;
  {
    std::unique_ptr<ArchiveWriter> writer = releaseArchive(archive);
    if (!writer) {
      errno = 0;
      return 0;
    }
    try {
      if (writer->close()) {
        return 1;
      }
      error = writer->systemError();
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
  }
  // Set once the writer's threads have stopped and its sink has removed the temporary file.
  errno = error;
  return 0;
}

}  // namespace ferrule::mpq
