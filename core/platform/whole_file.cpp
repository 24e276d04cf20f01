/*
 * Writes a whole byte string to a UTF-16 path through AtomicFile, returning 0 or the error that
 * opening, writing or committing gave.
 */
#include "ferrule/whole_file.h"

#include <cstdint>
#include <memory>
#include <span>

#include "ferrule/narrow_text.h"
#include "platform/atomic_file.h"

namespace ferrule::platform {

int writeWholeFile(const std::u16string& path, std::string_view bytes, bool mayReplace) {
  int error = 0;
  AtomicFileOptions options;
  options.mayReplace = mayReplace;
  const std::unique_ptr<AtomicFile> file = AtomicFile::open(toNarrow(path), options, error);
  if (!file) return error;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The commit runs only after a full write, and the first failure's error is returned.
  if (!file->write(std::span<const std::uint8_t>(data, bytes.size())) || !file->commit())
    return file->error();
  return 0;
}

}  // namespace ferrule::platform
