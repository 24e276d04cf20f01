#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ferrule/temporary_files.h"
#include "platform/background_sync.h"
#include "platform/unique_fd.h"

namespace ferrule::platform {

// How much is written, by default, between two flushes to the disk on the side while a file is written.
inline constexpr std::uint64_t kDefaultSyncEvery = std::uint64_t{16} << 20;

// How an AtomicFile may treat what is at its target.
struct AtomicFileOptions {
  bool mayReplace = false;  // replace a regular file found there (or a link to nothing); never anything else
  // How many bytes are written between two flushes to the disk on the side (BackgroundSync), so that the
  // final fsync has only the last stretch to wait for. 0: none on the side; the final fsync does it all.
  std::uint64_t syncEvery = kDefaultSyncEvery;
};

// A file that takes its name only once it is complete, or never. It is written beside its target, in
// the same folder under a temporary name (".ferrule-XXXXXXXX.tmp"), and commit() moves it onto the
// target; destroyed without a commit that succeeded, it is removed, and so it is when a signal ends the
// process (temporary_files.h). So a failed file never takes the place of what was at the target, and
// no half-written one is left behind.
//
// Only a regular file, or a symbolic link (to a regular file or to nothing), is ever replaced, and only
// with AtomicFileOptions::mayReplace: a folder, a pipe, a socket or a device is never touched, so that no
// caller can turn a device into a file. The target is checked when the file is opened and again just
// before it is moved into place. The file is never more open to others than the file it replaces, and
// takes that file's mode, owner and group (the owner and group where the system allows it).
//
// Writes are gathered in a buffer of its own and flushed to the disk on the side as the file grows. The
// first failure (an errno value, or kNotRegularFile from system_reason.h for a target that is no
// regular file) is kept: every write and commit() after it fails. Not safe to use from two threads.
class AtomicFile {
 public:
  // Opens a new temporary file beside `target` (narrow-encoded). Returns null, with `error` set, when
  // no file can be put at `target`: EISDIR for a folder or a path that names none (ending in "/", ".",
  // ".."), kNotRegularFile for a pipe, a socket or a device, EEXIST for a file that may not be replaced,
  // ENAMETOOLONG for a name too long for its file system or a path longer than PATH_MAX, ENOENT for an
  // empty path, or the system's reason why the folder takes no new file (ENOENT, EACCES, EROFS, ...).
  static std::unique_ptr<AtomicFile> open(const std::string& target, const AtomicFileOptions& options,
                                          int& error);

  // Abandons the file unless commit() succeeded: the temporary file is removed and the target stays as
  // it was.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Writes every byte of `bytes` at `offset`. Returns false when they could not all be written (see
  // error()); a short write, such as a full disk's, counts as ENOSPC.
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);

  // Writes `bytes` right after the bytes of the last writeAt() or write(); at offset 0 before either.
  bool write(std::span<const std::uint8_t> bytes) { return writeAt(m_end, bytes); }

  // Puts the file in place at the target: writes it to the disk, gives it the mode, the owner and the
  // group of the regular file at the target now, checks the target again, moves the file there (with
  // mayReplace by a rename that replaces, else by one that fails with EEXIST when anything appeared
  // there meanwhile), then writes the folder to the disk, so that the new name survives a crash. Returns
  // false when the file could not be put in place (see error()); the target is then as it was, and the
  // file is not written to again. Once it returned true, a second call returns true and does nothing.
  bool commit();

  // Writes out what is buffered and hands `use` the file's length as it now stands on the file system,
  // before commit(); `use` reads its bytes with readAt(). Returns false, without calling `use`, when the
  // bytes could not be written out (see error()).
  bool readBack(const std::function<void(std::uint64_t size)>& use);

  // Reads the out.size() bytes at `offset` from the file itself into `out` (the bytes written out by
  // readBack(), not those buffered since). Returns false when they could not all be read: a read error,
  // or a file cut short by another program. Records no failure, and is safe from several threads at
  // once, but not alongside a write.
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // Whether nothing has failed so far.
  bool succeeded() const { return m_error == 0; }

  // The first failure: an errno value or kNotRegularFile; 0 while nothing failed.
  int error() const { return m_error; }

  // After a commit() that succeeded in place of a file: 0 when that file's owner and group were kept,
  // else the errno value of the refusal (EPERM for a user who may not give a file away). 0 when nothing
  // was replaced.
  int ownerNotKept() const { return m_ownerNotKept; }

  // The temporary name the file is written under, in the target's folder.
  const std::string& temporaryPath() const { return m_temporary; }

 private:
  AtomicFile(std::string target, std::string folder, std::string temporary, UniqueFd fd,
             const AtomicFileOptions& options);

  // Takes the outcome of one step, `error` (an errno value, 0 for none): a failure is recorded unless
  // one came before. Returns whether the step succeeded.
  bool check(int error);
  // Writes out the buffer. Returns whether nothing failed so far.
  bool flush();

  std::string m_target;
  std::string m_folder;
  std::string m_temporary;
  UniqueFd m_fd;
  BackgroundSync m_sync{m_fd};  // finished before m_fd is closed
  AtomicFileOptions m_options;
  std::unique_ptr<RemovedOnSignal> m_removal;  // released once the file has its name
  std::vector<std::uint8_t> m_buffer;          // bytes not yet written, starting at m_bufferStart
  std::uint64_t m_bufferStart = 0;
  std::uint64_t m_end = 0;       // just after the bytes of the last write
  std::uint64_t m_unsynced = 0;  // written since the last flush to the disk was asked for
  int m_error = 0;
  int m_ownerNotKept = 0;
  bool m_committed = false;
};

}  // namespace ferrule::platform
