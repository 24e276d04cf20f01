// The default sink: the archive as a platform::AtomicFile, which owns every step of putting it in place.
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "mpq/mpq_sink.h"
#include "platform/atomic_file.h"

namespace ferrule::mpq {
namespace {

class FileSink final : public ArchiveSink {
 public:
  FileSink(std::unique_ptr<platform::AtomicFile> file, int* ownerNotKept)
      : m_file(std::move(file)), m_ownerNotKept(ownerNotKept) {}

  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return m_file->writeAt(offset, bytes);
  }

  bool readBack(const std::function<void(std::span<const std::uint8_t>)>& use) override {
    return m_file->readBack(use);
  }

  bool commit() override {
    if (!m_file->commit()) {
      return false;
    }
    if (m_file->ownerNotKept() != 0 && m_ownerNotKept != nullptr) {
      *m_ownerNotKept = m_file->ownerNotKept();
    }
    return true;
  }

  int systemError() const override { return m_file->error(); }

 private:
  std::unique_ptr<platform::AtomicFile> m_file;
  int* m_ownerNotKept;  // SinkOptions::ownerNotKept
};

}  // namespace

std::unique_ptr<ArchiveSink> createFileSink(const char* path, const SinkOptions& options) {
  int error = ENOENT;
  std::unique_ptr<platform::AtomicFile> file;
  if (path != nullptr) {
    file = platform::AtomicFile::open(path, {options.mayReplace, options.syncEvery}, error);
  }
  if (!file) {
    errno = error;
    return nullptr;
  }
  try {
    return std::make_unique<FileSink>(std::move(file), options.ownerNotKept);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;  // the file, not handed on, is removed
    return nullptr;
  }
}

}  // namespace ferrule::mpq
