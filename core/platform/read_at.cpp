/*
 * Fills a buffer from a fixed offset with pread, looping until it is full, the file ends, or a
 * read fails.
 */
#include "platform/read_at.h"

#include <unistd.h>

#include <cerrno>

namespace ferrule::platform {

ReadAtResult readFullyAt(int fd, std::uint64_t offset, void* out, std::size_t length) {
  auto* into = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadAtResult::Failed;
    }
    // This holds even after some bytes were read, so a short file differs from a failure.
    if (got == 0) return ReadAtResult::EndOfFile;
    done += static_cast<std::size_t>(got);
  }
  return ReadAtResult::Read;
}

}  // namespace ferrule::platform
