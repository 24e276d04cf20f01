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

// The temporary file's bytes, read from the file with every request rather than mapped: a file cut
// short by another program meanwhile fails the read instead of ending the process.
class FileBytes final : public ArchiveBytes {
 public:
  FileBytes(const platform::AtomicFile& file, std::uint64_t size) : m_file(file), m_size(size) {}
  std::uint64_t size() const override { return m_size; }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    return holdsRange(offset, out.size()) && m_file.readAt(offset, out);
  }

 private:
  const platform::AtomicFile& m_file;
  std::uint64_t m_size;
};

class FileSink final : public ArchiveSink {
 public:
  FileSink(std::unique_ptr<platform::AtomicFile> file, int* ownerNotKept, int* modeNotKept)
      : m_file(std::move(file)), m_ownerNotKept(ownerNotKept), m_modeNotKept(modeNotKept) {}

  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return m_file->writeAt(offset, bytes);
  }

  bool readBack(const std::function<void(const ArchiveBytes&)>& use) override {
    return m_file->readBack([&](std::uint64_t size) {
      const FileBytes bytes(*m_file, size);
      use(bytes);
    });
  }

  bool commit() override {
    if (!m_file->commit()) {
      return false;
    }
    if (m_file->ownerNotKept() != 0 && m_ownerNotKept != nullptr) {
      *m_ownerNotKept = m_file->ownerNotKept();
    }
    if (m_file->modeNotKept() != 0 && m_modeNotKept != nullptr) {
      *m_modeNotKept = m_file->modeNotKept();
    }
    return true;
  }

  bool cutAt(std::uint64_t size) override { return m_file->cutAt(size); }

  int systemError() const override { return m_file->error(); }

 private:
  std::unique_ptr<platform::AtomicFile> m_file;
  int* m_ownerNotKept;  // SinkOptions::ownerNotKept
  int* m_modeNotKept;   // SinkOptions::modeNotKept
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
    return std::make_unique<FileSink>(std::move(file), options.ownerNotKept, options.modeNotKept);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;  // the file, not handed on, is removed
    return nullptr;
  }
}

}  // namespace ferrule::mpq
