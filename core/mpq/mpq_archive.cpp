#include "mpq/mpq_archive.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>
#include <utility>

#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_sink.h"

namespace ferrule::mpq {
namespace {

// Every open archive belongs to this table until it is closed; a handle is its key, so a stale or
// made-up handle finds nothing instead of memory. The table is the contract of the handles; how an
// archive is written is the builder's.
struct Archives {
  std::mutex mutex;
  std::unordered_map<MPQHANDLE, std::unique_ptr<ArchiveBuilder>> open;
  MPQHANDLE lastHandle = 0;
};

Archives& archives() {
  static Archives instance;
  return instance;
}

ArchiveBuilder* findArchive(MPQHANDLE handle) {
  Archives& all = archives();
  std::lock_guard lock(all.mutex);
  const auto found = all.open.find(handle);
  return found == all.open.end() ? nullptr : found->second.get();
}

// Takes the archive out of the table of open ones; null when the handle names none.
std::unique_ptr<ArchiveBuilder> releaseArchive(MPQHANDLE handle) {
  Archives& all = archives();
  std::lock_guard lock(all.mutex);
  const auto found = all.open.find(handle);
  if (found == all.open.end()) {
    return nullptr;
  }
  std::unique_ptr<ArchiveBuilder> archive = std::move(found->second);
  all.open.erase(found);
  return archive;
}

// The open without errno: the handle, or 0 and the reason. Kept apart so that nothing run while the
// failed sink and writer are destroyed changes the errno the caller sees.
std::pair<MPQHANDLE, int> openArchive(const char* path, std::uint32_t flags, std::uint32_t hashTableSize) {
  if (path == nullptr || (flags != MOAU_CREATE_ALWAYS && flags != MOAU_CREATE_NEW) ||
      !isValidHashTableSize(hashTableSize)) {
    return {0, 0};
  }
  try {
    std::unique_ptr<ArchiveSink> sink = createFileSink(path, SinkOptions{flags == MOAU_CREATE_ALWAYS});
    if (!sink) {
      return {0, errno};
    }
    auto archive = std::make_unique<ArchiveBuilder>();
    ArchiveSettings settings;
    settings.hashTableSize = hashTableSize;
    const OpenOutcome opened = archive->open(std::move(sink), settings);
    switch (opened.result) {
      case OpenOutcome::Result::Opened:
        break;
      case OpenOutcome::Result::OutOfMemory:
        return {0, ENOMEM};
      case OpenOutcome::Result::InvalidSettings:
      case OpenOutcome::Result::Failed:
        return {0, opened.systemError};
    }
    Archives& all = archives();
    std::lock_guard lock(all.mutex);
    const MPQHANDLE handle = ++all.lastHandle;
    all.open.emplace(handle, std::move(archive));
    return {handle, 0};
  } catch (const std::bad_alloc&) {
    return {0, ENOMEM};
  }
}

}  // namespace

MPQHANDLE MpqOpenArchiveForUpdate(const char* path, std::uint32_t flags, std::uint32_t hashTableSize) {
  const auto [handle, error] = openArchive(path, flags, hashTableSize);
  if (handle == 0) {
    errno = error;
  }
  return handle;
}

std::int32_t MpqAddFileFromBufferEx(MPQHANDLE archive, const void* buffer, std::uint32_t length,
                                    const char* name, std::uint32_t flags, std::uint32_t compressionType,
                                    std::int32_t level) {
  ArchiveBuilder* builder = findArchive(archive);
  if (builder == nullptr || name == nullptr || (buffer == nullptr && length != 0)) {
    errno = 0;
    return 0;
  }
  // The classic call stores zlib-compressed files only, with the flags it has always taken.
  constexpr std::uint32_t kClassicFlags = MAFA_COMPRESS | MAFA_ENCRYPT | MAFA_MODCRYPTKEY;
  if (compressionType != static_cast<std::uint32_t>(MAFA_COMPRESS_DEFLATE) || (flags & ~kClassicFlags) != 0 ||
      (flags & MAFA_COMPRESS) == 0) {
    errno = 0;
    return 0;
  }
  const AddOutcome added = builder->add(name, std::span(static_cast<const std::uint8_t*>(buffer), length),
                                        FileOptions{flags, Compression::Zlib, level, 0});
  if (added.result == AddResult::Added) {
    return 1;
  }
  errno = added.result == AddResult::Failed        ? added.systemError
          : added.result == AddResult::OutOfMemory ? ENOMEM
                                                   : 0;
  return 0;
}

void MpqAbandonUpdatedArchive(MPQHANDLE archive) {
  // A builder destroyed before it closed leaves nothing behind at its path.
  releaseArchive(archive);
}

std::int32_t MpqCloseUpdatedArchive(MPQHANDLE archive, std::uint32_t /*reserved*/) {
  CloseOutcome closed;
  {
    std::unique_ptr<ArchiveBuilder> builder = releaseArchive(archive);
    if (!builder) {
      errno = 0;
      return 0;
    }
    closed = builder->close();
    if (closed.result == CloseOutcome::Result::Completed) {
      return 1;
    }
  }
  // Set once the writer's threads have stopped and its sink has removed the temporary file.
  errno = closed.result == CloseOutcome::Result::OutOfMemory ? ENOMEM : closed.systemError;
  return 0;
}

}  // namespace ferrule::mpq
