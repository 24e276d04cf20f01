#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// a folder of its own that it makes in the target's folder, open to this user alone (".ferrule-XXXXXXXX",
// mode 0700), under a temporary name there (".ferrule-XXXXXXXX.tmp"); commit() moves it onto the target.
// Destroyed without a commit that succeeded, it is removed with its folder, and so it is when a signal
// or std::terminate ends the process (temporary_files.h). So a failed file never takes the place of what
// was at the target, and no half-written one is left behind. The target's folder is the one its path
// named at the open, also when that path comes to name another folder meanwhile.
//
// What takes the target's name is the file written and read back here, never another: commit() checks
// that the temporary name still names the file this object holds open (its device and inode), and
// fails with kTemporaryFileReplaced from system_reason.h when another program put a file there.
//
// Only a regular file, or a symbolic link (to a regular file or to nothing), is ever replaced, and only
// with AtomicFileOptions::mayReplace: a folder, a pipe, a socket or a device is never touched, so that no
// caller can turn a device into a file. The target is checked when the file is opened and again just
// before it is moved into place. The file is created open to its owner alone (0600), and is given at the
// commit the mode, owner and group of the file it replaces, or the mode a new file gets in that folder
// (0666 less the umask, or what the folder's default ACL gives); so it is never more open to others than
// it should be, even where the system refuses a mode (see modeNotKept()).
//
// Writes are gathered in a buffer of its own and flushed to the disk on the side as the file grows. The
// first failure (an errno value, or kNotRegularFile or kTemporaryFileReplaced from system_reason.h) is
// kept: every write and commit() after it fails. Not safe to use from two threads.
class AtomicFile {
 public:
  // Opens a new temporary file beside `target` (narrow-encoded). Returns null, with `error` set, when
  // no file can be put at `target`: EISDIR for a folder or a path that names none (ending in "/", ".",
  // ".."), kNotRegularFile for a pipe, a socket or a device, EEXIST for a file that may not be replaced,
  // ENAMETOOLONG for a name too long for its file system or a path longer than PATH_MAX, ENOENT for an
  // empty path, ENOMEM when there is no memory for it, or the system's reason why the folder takes no
  // new file (ENOENT, ENOTDIR, EACCES, EROFS, ...).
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

  // Puts the file in place at the target: gives it the mode, the owner and the group of the regular
  // file at the target now (or a new file's mode), writes it to the disk, checks the target again and
  // that the temporary name still names this file, moves the file there (with mayReplace by a rename
  // that replaces, else by one that fails with EEXIST when anything appeared there meanwhile), removes
  // its folder, then writes the target's folder to the disk, so that the new name survives a crash.
  // Returns false when the file could not be put in place (see error()); the target is then as it was,
  // and the file is not written to again. Once it returned true, a second call returns true and does
  // nothing.
  bool commit();

  // Writes out what is buffered and hands `use` the file's length as it now stands on the file system,
  // before commit(); `use` reads its bytes with readAt(). Returns false, without calling `use`, when the
  // bytes could not be written out (see error()).
  bool readBack(const std::function<void(std::uint64_t size)>& use);

  // Writes out what is buffered, then ends the file at `size` bytes, before commit(). Returns false when
  // that failed (see error()).
  bool cutAt(std::uint64_t size);

  // Reads the out.size() bytes at `offset` from the file itself into `out` (the bytes written out by
  // readBack(), not those buffered since). Returns false when they could not all be read: a read error,
  // or a file cut short by another program. Records no failure, and is safe from several threads at
  // once, but not alongside a write.
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // Whether nothing has failed so far.
  bool succeeded() const { return m_error == 0; }

  // The first failure: an errno value, kNotRegularFile or kTemporaryFileReplaced; 0 while nothing
  // failed.
  int error() const { return m_error; }

  // After a commit() that succeeded in place of a file: 0 when that file's owner and group were kept,
  // else the errno value of the refusal (EPERM for a user who may not give a file away). 0 when nothing
  // was replaced.
  int ownerNotKept() const { return m_ownerNotKept; }

  // After a commit() that succeeded: 0 when the file got the mode it should have (that of the file it
  // replaced, or a new file's), else the errno value of the refusal; it is then open to its owner alone
  // (0600).
  int modeNotKept() const { return m_modeNotKept; }

  // The temporary name the file is written under, in its own folder in the target's folder.
  const std::string& temporaryPath() const { return m_temporary; }

 private:
  AtomicFile(std::string target, std::string name, const AtomicFileOptions& options);

  // Makes the file's own folder in `folder` (the target's, as a path), the temporary file in it, and
  // learns the mode a new file gets there. Returns 0, or the errno value of the step that failed; what
  // was made is then removed by the destructor.
  int place(const std::string& folder);
  // Whether the temporary name still names the file open at m_fd.
  bool stillNamesTheFileWritten() const;

  // Takes the outcome of one step, `error` (an errno value, 0 for none): a failure is recorded unless
  // one came before. Returns whether the step succeeded.
  bool check(int error);
  // Writes out the buffer. Returns whether nothing failed so far.
  bool flush();

  std::string m_target;
  std::string m_name;       // the target's name in its folder
  UniqueFd m_folderFd;      // the target's folder (O_PATH)
  std::string m_ownFolder;  // the file's own folder in it, ".ferrule-XXXXXXXX"
  UniqueFd m_ownFolderFd;   // that folder (O_PATH)
  std::string m_fileName;   // the file's name in that folder, ".ferrule-XXXXXXXX.tmp"
  std::string m_temporary;  // the whole path, for temporaryPath()
  dev_t m_device = 0;       // the file written, as the system tells it apart
  ino_t m_inode = 0;
  mode_t m_newFileMode = 0;  // what a new file gets in the target's folder
  UniqueFd m_fd;
  std::optional<BackgroundSync> m_sync;  // of m_fd once open; finished before m_fd is closed
  AtomicFileOptions m_options;
  std::unique_ptr<RemovedOnSignal> m_removal;  // released once the file has its name
  std::vector<std::uint8_t> m_buffer;          // bytes not yet written, starting at m_bufferStart
  std::uint64_t m_bufferStart = 0;
  std::uint64_t m_end = 0;       // just after the bytes of the last write
  std::uint64_t m_unsynced = 0;  // written since the last flush to the disk was asked for
  int m_error = 0;
  int m_ownerNotKept = 0;
  int m_modeNotKept = 0;
  bool m_committed = false;
};

}  // namespace ferrule::platform
